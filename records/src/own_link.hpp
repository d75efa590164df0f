#pragma once
// Settings kept with the user's other dotfiles: "config.toml" is then often
// a symbolic link of the user's own to a file in a dotfiles folder. Such a
// link is followed, one link at a time, when it is the user's own (or
// root's), and only into a folder that passes the folder rule for files of
// fixed names (FolderUse::Own): nobody else may add, rename or remove an
// entry there, so neither the file found nor the temporary file that
// replaces it can be someone else's. The file itself is then judged as any
// file of ours (read_own_file). A rewrite replaces that file in its own
// folder; the link stays.
#include "corv/folder_fd.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <optional>
#include <string>

namespace corv {

struct LinkedFile {
  std::string path;  // reaches the file: the path asked, or one through `folder`
  FolderFd folder;   // the folder a link led to, held while `path` is used
};

enum class LinkUse {
  Read,   // a link into a folder that does not exist leads to no file
  Write,  // that folder is made (mode 0700), as atomic_write makes its own
};

// Where the file that `path` names lies: `path` itself when its entry is
// not a symbolic link (or is missing); else where the user's own links
// lead. Nothing when, for Read, a link leads into a folder that does not
// exist. Io naming the link (by the path the user knows) when a link is
// another user's or leads into a folder that fails the rule.
Result<std::optional<LinkedFile>, ServiceError> follow_own_link(const std::string& path, LinkUse use);

}  // namespace corv
