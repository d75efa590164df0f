/*
 * Keeps a folder open by descriptor, so that work goes on in the same folder even when its path is
 * renamed or replaced. HeldFolder owns the descriptor and closes it; the path is kept beside it,
 * and reached_by_path tells whether it still leads to the held folder. open_in_folder opens
 * entries relative to such a descriptor.
 */
#include "corv/held_folder.hpp"

#include "corv/make_folders.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    walk_ = other.walk_;
    // Ownership has moved: if the number stayed here too, it would be closed twice, the second
    // time perhaps on an unrelated file.
    other.fd_ = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldFolder::reached_by_path() const {
  const std::filesystem::path named = path_.empty() ? std::filesystem::path(".") : path_;
  int reached;
  if (walk_ != nullptr) {
    reached = walk_(named);
  } else {
    do {
      reached = ::open(named.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (reached < 0 && errno == EINTR);
  }
  if (reached < 0) return false;
  struct stat now {};
  struct stat held {};
  // It takes both numbers to identify a folder, since inode numbers repeat across file systems.
  const bool same = ::fstat(reached, &now) == 0 && ::fstat(fd_, &held) == 0 && now.st_dev == held.st_dev &&
                    now.st_ino == held.st_ino;
  ::close(reached);
  return same;
}

Result<HeldFolder, EngineError> open_folder_plainly(const std::filesystem::path& dir) {
  if (const int e = make_folders(dir, kSharedFolderMode); e != 0) return fail(EngineError::disk(e));
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(EngineError::disk(errno));
  return HeldFolder(fd, dir);
}

std::string folder_moved_text(const std::filesystem::path& dir) {
  return fmt::format(
      "a pasta {} não leva mais à pasta em que o download foi feito; os arquivos dele ficaram nessa pasta",
      dir.string());
}

int open_in_folder(int dir_fd, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    // O_NOFOLLOW refuses a symbolic link under the name, and O_NONBLOCK keeps a FIFO found there
    // from holding up a read-only open. The mode counts only when the flags ask for a file to be
    // made.
    fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<HeldFolder, EngineError> open_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(EngineError::disk(errno));
  return HeldFolder(fd, std::move(dir));
}

}  // namespace corv
