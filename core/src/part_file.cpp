#include "corv/part_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "corv/held_folder.hpp"
#include "work_file_trust.hpp"

namespace corv {

EngineError work_file_in_use(const std::filesystem::path& part_path) {
  return EngineError::disk_message(
      fmt::format("o arquivo {} já está sendo usado por outro download", part_path.string()));
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    write_mutex_ = std::move(other.write_mutex_);
    other.fd_ = -1;
  }
  return *this;
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<PartFile>, EngineError> PartFile::open(const std::filesystem::path& path, bool create) {
  auto folder = open_parent_folder(path);
  if (!folder) return fail(std::move(folder).error());
  return open(folder->fd(), path.filename().string(), path, create);
}

namespace {

// Opens `name` for reading and writing, made exclusively when missing and
// `create`; `made` tells whether this call made it.
int open_or_make(int dir_fd, const std::string& name, bool create, bool exclusive, bool& made) {
  made = false;
  for (;;) {
    if (create) {
      // 0644: created this way, the file is never one that others can write.
      const int fd = open_in_folder(dir_fd, name, O_RDWR | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        made = true;
        return fd;
      }
      if (errno != EEXIST || exclusive) return -1;
    }
    const int fd = open_in_folder(dir_fd, name, O_RDWR);
    // Removed between the two opens: made anew.
    if (fd >= 0 || !create || errno != ENOENT) return fd;
  }
}

// Whether the file system of the open file `fd` of this user's, which
// shows as writable by others, shows its modes as they are: asked by taking
// the write bits of group and others away. A FAT or NTFS disk as the
// desktop mounts it refuses that, or shows them all the same. Where the
// modes are kept the file was open to others indeed, and goes anyway.
bool keeps_modes(int fd, const struct stat& st) {
  if (::fchmod(fd, st.st_mode & 07755 & ~(S_IWGRP | S_IWOTH)) != 0) return false;
  struct stat now {};
  return ::fstat(fd, &now) == 0 && (now.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Result<std::optional<PartFile>, EngineError> PartFile::open(
    int dir_fd, const std::string& name, const std::filesystem::path& shown, bool create,
    const std::function<Result<bool, EngineError>(const PartIdentity&)>& vouched) {
  // A file that others could write to may have been changed behind our
  // back, and whoever opened it while it was open to them keeps writing
  // through that descriptor: its data is dropped with its name and a new
  // file made, at most once.
  for (bool replaced = false;; replaced = true) {
    bool made = false;
    const int fd = open_or_make(dir_fd, name, create, replaced, made);
    if (fd < 0) {
      if (!create && errno == ENOENT) return std::optional<PartFile>();
      // A link under the name is never followed: it is not the download's.
      return fail(work_file_open_error(errno, shown));
    }
    PartFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(EngineError::disk(errno));
    // Checked on the opened file, not by name, so nothing can be swapped in
    // between; a file that is not the download's own is never written to,
    // locked or removed.
    const WorkFileTrust trust = work_file_trust(st);
    if (treated_as_others(trust)) return fail(EngineError::disk_message(untrusted_work_file_text(trust, shown)));
    // flock belongs to the open file description: a second download in this
    // process conflicts as surely as one in another process, and a killed
    // process lets go of it.
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) {
        return fail(work_file_in_use(shown));
      }
      return fail(EngineError::disk(errno));
    }
    // A file made right now is the download's own whatever mode it shows:
    // a FAT or NTFS disk as the desktop mounts it shows every file as
    // writable by all, and makes no file otherwise. On such a disk so is
    // the file that the caller's record names by its identity (its birth
    // time too, where the file system keeps one).
    if (trust == WorkFileTrust::Own || made) return std::optional<PartFile>(std::move(file));
    if (vouched && !keeps_modes(fd, st)) {
      auto identity = part_identity(fd);
      if (!identity) return fail(std::move(identity).error());
      auto named = vouched(*identity);
      if (!named) return fail(std::move(named).error());
      if (*named) return std::optional<PartFile>(std::move(file));
    }
    if (replaced || !still_named(dir_fd, name, fd)) {
      return fail(EngineError::disk_message(untrusted_work_file_text(trust, shown)));
    }
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(EngineError::disk(errno));
    if (!create) return std::optional<PartFile>();
  }
}

bool still_named(int dir_fd, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

VoidResult<EngineError> PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size) const {
  // The kernel serialises buffered writes of one file on its inode lock,
  // and waiters spin there: eight connections writing at once burned about
  // half their CPU time spinning. Taking turns here lets a waiter sleep
  // instead; the writes are no slower, as they never ran in parallel anyway.
  std::lock_guard lock(*write_mutex_);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(EngineError::disk(errno));
    }
    if (n == 0) return fail(EngineError::disk_message("failed to write whole buffer"));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok{};
}

VoidResult<EngineError> PartFile::set_length(std::uint64_t length) const {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(EngineError::disk(errno));
  return Ok{};
}

Result<std::uint64_t, EngineError> PartFile::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(EngineError::disk(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

VoidResult<EngineError> PartFile::sync_data() const {
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(EngineError::disk(errno));
  return Ok{};
}

Result<PartFile, EngineError> open_part_file(const std::filesystem::path& path, std::uint64_t size) {
  auto opened = PartFile::open(path, true);
  if (!opened) return fail(std::move(opened).error());
  PartFile file = std::move(**opened);
  auto len = file.length();
  if (!len) return fail(std::move(len).error());
  if (*len != size) {
    if (auto st = file.set_length(size); !st) return fail(std::move(st).error());
  }
  // Giving the file its blocks (or tmpfs pages) in one call before the
  // transfer costs less than finding them one write at a time: about 15 %
  // of the CPU of a download to tmpfs at eight connections. Only an
  // optimisation: where it fails (no support, no room) the writes report
  // what matters. The system call, not posix_fallocate, whose fallback
  // would write the whole file once over.
  int rc;
  do {
    rc = ::fallocate(file.fd(), 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return file;
}

}  // namespace corv
