#pragma once
// Which folder an HTTP item's work files lie in, as the item records it, so
// that a later start takes the folder its path leads to only when it is
// that very folder.
//
// The identity is the folder's device, inode number and owner, with its
// birth time where the file system keeps one. Nobody can make a folder that
// is another user's, so a folder removed and made again by someone else (on
// a file system without birth times, where the inode number comes back) is
// told apart by its owner. Two things that file systems do change the
// identity of the very same folder: an overlay (a container image) copies a
// folder of its lower layer up when the first file is made in it, which
// gives it a new birth time, and a disk mounted again may get another device
// number. A folder therefore also counts as the item's while it holds the
// item's own ".part" (this user's, with one link) whose identity the record
// beside it names: only someone who could already rename the item's files
// in their folder could move them into another one.
#include "corv/engine_error.hpp"
#include "corv/result.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::optional<std::uint64_t> birth_ns;  // nanoseconds since 1970, where kept
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The identity of an open folder; Disk when its metadata cannot be read.
Result<FolderIdentity, EngineError> folder_identity(int fd);

// The recorded form: "{device}:{inode}:{owner}:{birth}", "-" for no birth
// time. Items recorded by earlier versions hold "{inode}" or
// "{inode}:{birth}".
std::string folder_identity_text(const FolderIdentity& id);

// Whether `recorded` names the folder of identity `now`. An earlier form
// names it by its inode and birth time; by its inode alone only when the
// folder is `me`'s own (anyone else could have made it anew).
bool names_folder(std::string_view recorded, const FolderIdentity& now, uid_t me);

// Whether the folder `dir_fd` holds "{work_name}.part", `me`'s own regular
// file with one link, whose identity the record "{work_name}.part.json"
// beside it names. `shown` is the folder's path for the record's messages.
bool holds_own_part(int dir_fd, const std::string& work_name, const std::filesystem::path& shown, uid_t me);

}  // namespace corv
