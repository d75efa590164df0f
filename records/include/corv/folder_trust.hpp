#pragma once
// Which folders the programs rely on. Another local user who can replace an
// entry in a folder we use can steer what we read or where our files go:
// a queue.json whose items download into the autostart folder, an
// organizer.log whose undo moves their file over one of ours, a category
// folder or torrent destination swapped for a link to anywhere. One rule
// decides every such case, for the whole way from "/" down to the folder:
// - each folder on the way is ours or root's, and each symbolic link on the
//   way is ours or root's (a link is followed one step at a time, its
//   target judged like the rest);
// - none lets another user replace its entries: not writable by others
//   unless sticky, and not writable by its group unless sticky or the
//   group has no member but us (a user private group; umask 002 makes
//   such folders 0775). Extra users and groups of an access control list
//   count like the group.
// The folder is then used through the descriptor that the walk opened.
#include "corv/folder_fd.hpp"
#include "corv/paths.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace corv {

enum class FolderUse {
  // Files go in under names chosen when they are put there (a free name, a
  // new link that never replaces one): in a sticky folder nobody else may
  // rename or remove them, so sticky is enough.
  Shared,
  // Files with fixed, known names ("queue.json", "daemon.sock"): nobody else
  // may make an entry in the folder at all, sticky or not, or they could
  // make ours before we do.
  Own,
  // Only the way counts: folders are taken whoever owns them and whoever
  // may write into them (a download's destination, whose every name is then
  // used beneath the folder's handle), and a link is followed only where
  // nobody else can have put it: ours or root's, in a folder that lets no
  // other user make or rename entries (as for Own), below folders that let
  // no other user rename theirs (as for Shared). In a group's 2775 folder
  // she could move a link of ours in place of a folder; in a sticky one
  // (/tmp) she may still move one of ours in from any folder where she can
  // rename it.
  Reached,
};

struct FolderRefusal {
  enum class Why { Missing, Unexaminable, NotAFolder, LinkOfAnotherUser, OtherOwner, OthersMayWrite, LinkInOpenFolder };
  Why why = Why::Unexaminable;
  std::string place;     // the folder or link on the way that was refused
  std::string through;   // LinkInOpenFolder: the folder where others could have put the link
  bool at_end = false;   // `place` is the folder asked for, not one on the way
  uid_t owner = 0;
  mode_t mode = 0;
  int errnum = 0;        // Missing and Unexaminable
};

// Opens `folder` (O_PATH) under the rule above, judging the folder itself
// for `use` and those on the way for Shared. `me` is whose folders they
// must be (the effective user unless a test says otherwise).
Result<FolderFd, FolderRefusal> open_trusted_folder(const std::filesystem::path& folder, FolderUse use);
Result<FolderFd, FolderRefusal> open_trusted_folder(const std::filesystem::path& folder, FolderUse use, uid_t me);

// The refusal as the end of a sentence about the folder asked for:
// "pertence a outro usuário (uid 1001, ana).", "a pasta /srv no caminho até
// ela pertence a outro usuário (uid 1001, ana)." and so on.
std::string folder_refusal_reason(const FolderRefusal& refusal);

// A folder of the service's own (FolderUse::Own), as "{what} insegura
// ({folder}): {reason}", or Io with the system error when it cannot be
// looked at (ENOENT when it or a folder on the way does not exist).
Result<FolderFd, ServiceError> open_own_folder(const std::string& folder, std::string_view what);
VoidResult<ServiceError> check_own_folder(const std::string& folder, std::string_view what);

// The error of open_own_folder that means the folder is not there (yet).
bool no_such_folder(const ServiceError& error);

// open_own_folder, creating the folder first (mode 0700, with any missing
// folder above it) when it is missing and the folders above it pass.
Result<FolderFd, ServiceError> make_own_folder(const std::string& folder, std::string_view what);

// The folders of "queue.json" (with organizer.log, the torrent folder and,
// without a runtime folder, the socket) and of "config.toml".
std::string data_folder(const Paths& paths);
std::string config_folder(const Paths& paths);

// check_own_folder on each of them; a folder that does not exist yet holds
// nothing to distrust and passes, once the folders above it do.
VoidResult<ServiceError> check_data_folder(const Paths& paths);
VoidResult<ServiceError> check_config_folder(const Paths& paths);

// A path that reaches `name` inside the opened folder through the
// descriptor, whatever the folder's own name leads to by then; `known`
// (the folder's own name joined with `name`) when the process cannot see
// its descriptors in /proc.
std::string path_through(const FolderFd& folder, std::string_view name, const std::string& known);

// The path as the user knows it, for messages: one that path_through made,
// or one below it, names the folder by the name it was known by again
// (without "." and ".." parts), as long as the descriptor still holds that
// folder; any other path as it is.
std::string shown_path(const std::string& path);

}  // namespace corv
