#pragma once
// Whether anyone but us may write to a file or folder through its group
// bits: its group, and the extra users and groups of an access control list
// (whose mask is what the group bits then show).
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace corv {

// The account name of `uid`, where the accounts say.
std::optional<std::string> account_name(uid_t uid);

// True when an account other than `me` has `gid` as its primary group, or
// when the accounts could not all be read. A read cut short by a passing
// shortage (EMFILE, ENOMEM...) puts its error number in `passing`: the
// answer is then no verdict, only a reason to try again.
bool another_account_has_primary_group(gid_t gid, uid_t me, int& passing);

// True when `gid` has no member but `me`: no account other than `me` has
// it as its primary group and its member list names nobody else. Where
// the accounts cannot be read, the group counts as shared.
bool group_is_private(gid_t gid, uid_t me);

// True when the group bits of `st` let someone other than `me` (and root)
// write: a shared group, or an access control list entry for another user
// or a shared group. `fd` is the file itself (O_PATH is enough) for reading
// its access control list.
bool group_lets_others_write(int fd, const struct stat& st, uid_t me);
// The same, telling a passing shortage apart: when the accounts or the list
// could not be read for one (EMFILE, ENOMEM...), `passing` gets its error
// number and the answer is no verdict; else `passing` is 0.
bool group_lets_others_write(int fd, const struct stat& st, uid_t me, int& passing);

}  // namespace corv
