#pragma once
// The destination folder of one download, held open from the start of an
// attempt to its end: every name the download uses (the work name's choice,
// "{}.part", the record and its temporary copy, the final name) is made,
// opened, renamed and removed beneath this handle, never looked up by path,
// so a folder renamed or replaced by a link meanwhile does not redirect it.
// The path is kept for messages and for the path the caller is given.
#include "corv/engine_error.hpp"
#include "corv/part_identity.hpp"
#include "corv/result.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace corv {

class HeldFolder {
 public:
  HeldFolder() = default;
  // Takes the descriptor (O_PATH is enough) of the folder `path` names.
  HeldFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, as the user knows the folder.
  std::filesystem::path path_of(const std::string& name) const { return path_ / name; }
  Result<PartIdentity, EngineError> identity() const { return part_identity(fd_); }
  // Whether the folder's path still leads to this very folder.
  bool reached_by_path() const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// How a download gets its destination folder: opened (made first, with any
// missing folder above it, when missing) under the caller's rules.
using FolderOpener = std::function<Result<HeldFolder, EngineError>(const std::filesystem::path&)>;

// Makes the folder when missing and opens it by its path, with no rule about
// links or owners on the way: for callers that have none of their own.
Result<HeldFolder, EngineError> open_folder_plainly(const std::filesystem::path& dir);

// The held folder's text of a path that no longer leads to it.
std::string folder_moved_text(const std::filesystem::path& dir);

// Opens the name `name` beneath the held folder `dir_fd` with `flags`, never
// following a link and never waiting (O_NONBLOCK: a FIFO or a device under
// the name does not block the open); -1 with errno on failure.
int open_in_folder(int dir_fd, const std::string& name, int flags, mode_t mode = 0);

// The folder that `path` lies in, opened by its path for a caller that was
// given only a path (tests, and looks at other items' folders).
Result<HeldFolder, EngineError> open_parent_folder(const std::filesystem::path& path);

}  // namespace corv
