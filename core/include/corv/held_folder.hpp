#pragma once
// The destination folder of one download, held open from the start of an
// attempt to its end: every name the download uses (the work name's choice,
// "{}.part", the record and its temporary copy, the final name) is made,
// opened, renamed and removed beneath this handle, never looked up by path,
// so a folder renamed or replaced by a link meanwhile does not redirect it.
// The path is kept for messages and for the path the caller is given.
#include "corv/engine_error.hpp"
#include "corv/folder_identity.hpp"
#include "corv/part_identity.hpp"
#include "corv/result.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace corv {

// How a folder's path is walked to the folder it leads to (the same walk
// that opened it, under the same rules about links): a new descriptor
// (O_PATH) of the folder reached, or -1 when the walk reaches none.
using FolderWalk = int (*)(const std::filesystem::path&);

class HeldFolder {
 public:
  HeldFolder() = default;
  // Takes the descriptor (O_PATH is enough) of the folder `path` names,
  // reached by `walk` (without one, by the system's own lookup).
  HeldFolder(int fd, std::filesystem::path path, FolderWalk walk = nullptr)
      : fd_(fd), path_(std::move(path)), walk_(walk) {}
  HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), walk_(other.walk_) {
    other.fd_ = -1;
  }
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, as the user knows the folder.
  std::filesystem::path path_of(const std::string& name) const { return path_ / name; }
  Result<FolderIdentity, EngineError> identity() const { return folder_identity(fd_); }
  // Whether the folder's path, walked as it was walked to open the folder,
  // still leads to this very folder.
  bool reached_by_path() const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  FolderWalk walk_ = nullptr;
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
