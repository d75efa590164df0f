// Who else a group write bit lets in. Systems with user private groups give
// every user a group of their own and a umask of 002, so their folders are
// 0775: the group write bit there lets nobody else in, and refusing such
// folders would refuse every ordinary folder of theirs.
#include "other_writers.hpp"

#include "corv/os_error.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corv {

namespace {

// getpwent walks one enumeration shared by the whole process.
std::mutex& accounts_mutex() {
  static std::mutex m;
  return m;
}

// Whether an entry that `next` reads (0 for an entry, ENOENT at the end,
// else why it could not) is an account other than `me` with `gid` as its
// primary group. An entry longer than the buffer or a read that failed may
// be anyone's, so it counts as one.
template <class Next>
bool any_other_with_primary_group(Next&& next, gid_t gid, uid_t me, int& passing) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  for (;;) {
    const int rc = next(pw, buf, found);
    if (rc == ENOENT) return false;
    if (rc != 0 || found == nullptr) {
      if (is_passing_error(rc)) passing = rc;
      return true;
    }
    if (pw.pw_gid == gid && pw.pw_uid != me) return true;
  }
}

// The local accounts, read on a descriptor of our own: the library's
// enumeration reports the end of the list where it could not open the file
// at all, so a shortage there would pass for an answer.
bool local_account_has_primary_group(gid_t gid, uid_t me, int& passing) {
  const int fd = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return false;  // no local accounts: the other sources tell
    if (is_passing_error(err)) passing = err;
    return true;
  }
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    if (is_passing_error(err)) passing = err;
    return true;
  }
  const bool other = any_other_with_primary_group(
      [file](passwd& pw, std::vector<char>& buf, passwd*& found) {
        const int rc = ::fgetpwent_r(file, &pw, buf.data(), buf.size(), &found);
        // Only the end of the file ends the list, never a failed read.
        return rc == ENOENT && std::ferror(file) != 0 ? EIO : rc;
      },
      gid, me, passing);
  std::fclose(file);
  return other;
}

}  // namespace

bool another_account_has_primary_group(gid_t gid, uid_t me, int& passing) {
  if (local_account_has_primary_group(gid, me, passing)) return true;
  // The other sources of accounts (a directory service, the system's own
  // dynamic users) only through the library's enumeration, which reads the
  // local file once more.
  std::lock_guard lock(accounts_mutex());
  ::setpwent();
  const bool other = any_other_with_primary_group(
      [](passwd& pw, std::vector<char>& buf, passwd*& found) {
        return ::getpwent_r(&pw, buf.data(), buf.size(), &found);
      },
      gid, me, passing);
  ::endpwent();
  return other;
}

namespace {

// The account name of `uid`; `passing` gets the error number of a passing
// shortage that kept the accounts from being read.
std::optional<std::string> account_name(uid_t uid, int& passing) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 && is_passing_error(rc)) passing = rc;
  if (rc != 0 || found == nullptr) return std::nullopt;
  return std::string(pw.pw_name);
}

bool group_is_private(gid_t gid, uid_t me, int& passing) {
  const auto my_name = account_name(me, passing);
  if (!my_name) return false;
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(65536);
  const int rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
  if (rc != 0 && is_passing_error(rc)) passing = rc;
  if (rc != 0 || found == nullptr) return false;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (*my_name != *member) return false;
  }
  return !another_account_has_primary_group(gid, me, passing);
}

// The access control list in its stored form: a version, then entries of a
// tag, permissions and an id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;

std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Nothing when the object has no list of its own (its group bits are the
// group's); else whether the list lets another user write.
std::optional<bool> acl_lets_others_write(int fd, const struct stat& st, uid_t me, int& passing) {
  // An O_PATH descriptor cannot be asked for its attributes directly; its
  // entry in /proc can, and still names exactly this object.
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  std::vector<unsigned char> acl(4 + 8 * 64);
  ssize_t n = -1;
  for (int tries = 0; tries < 4; ++tries) {
    n = ::getxattr(self.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (n >= 0 || errno != ERANGE) break;
    acl.resize(acl.size() * 4);
  }
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
    if (is_passing_error(errno)) passing = errno;
    return true;  // unknown: counted as shared
  }
  const auto size = static_cast<std::size_t>(n);
  if (size < 4 || (size - 4) % 8 != 0 || le(acl.data(), 4) != kAclVersion) return true;
  std::uint16_t mask = 0x7;
  for (std::size_t at = 4; at < size; at += 8) {
    if (le(&acl[at], 2) == kAclMask) mask = static_cast<std::uint16_t>(le(&acl[at + 2], 2));
  }
  for (std::size_t at = 4; at < size; at += 8) {
    const auto tag = static_cast<std::uint16_t>(le(&acl[at], 2));
    const auto perm = static_cast<std::uint16_t>(le(&acl[at + 2], 2));
    const std::uint32_t id = le(&acl[at + 4], 4);
    if ((perm & mask & kAclWrite) == 0) continue;
    if (tag == kAclUser && id != me && id != 0) return true;
    if (tag == kAclGroupObj && !group_is_private(st.st_gid, me, passing)) return true;
    if (tag == kAclGroup && !group_is_private(static_cast<gid_t>(id), me, passing)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> account_name(uid_t uid) {
  int passing = 0;
  return account_name(uid, passing);
}

bool group_is_private(gid_t gid, uid_t me) {
  int passing = 0;
  return group_is_private(gid, me, passing);
}

bool group_lets_others_write(int fd, const struct stat& st, uid_t me) {
  int passing = 0;
  return group_lets_others_write(fd, st, me, passing);
}

bool group_lets_others_write(int fd, const struct stat& st, uid_t me, int& passing) {
  passing = 0;
  // With an access control list the group bits are its mask, which bounds
  // every extra entry: without the write bit there, nobody writes through
  // the group or the list.
  if ((st.st_mode & S_IWGRP) == 0) return false;
  if (const auto acl = acl_lets_others_write(fd, st, me, passing)) return *acl;
  return !group_is_private(st.st_gid, me, passing);
}

}  // namespace corv
