#pragma once
// The "{}.part" data file of one download, held open and exclusively locked
// for the whole transfer so that two downloads of one folder and name never
// write into the same file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corv/engine_error.hpp"
#include "corv/part_identity.hpp"
#include "corv/result.hpp"

namespace corv {

class PartFile {
 public:
  PartFile() = default;
  PartFile(PartFile&& other) noexcept : fd_(other.fd_), write_mutex_(std::move(other.write_mutex_)) {
    other.fd_ = -1;
  }
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Opens `name` beneath the folder `dir_fd` for reading and writing (never
  // following a symbolic link, never waiting on a FIFO or a device) and
  // takes the lock; create: make the file when missing (mode 0644 before
  // the umask). Without create a missing file gives an absent result.
  // Another user's file, one with another name too (a hard link), or
  // anything but a regular file, is refused (Disk) and left as it is. An
  // own file that group or others may write is the download's only when
  // this call made it (exclusively), or where the file system shows every
  // file so, whatever mode is asked for (FAT, NTFS), when `vouched` says so
  // of its identity (the caller's record names it; asked with the lock
  // held; its error ends the open, with nothing removed); else it is
  // deleted, and then made anew (create) or reported missing. `shown`
  // names the file in messages.
  static Result<std::optional<PartFile>, EngineError> open(
      int dir_fd, const std::string& name, const std::filesystem::path& shown, bool create,
      const std::function<Result<bool, EngineError>(const PartIdentity&)>& vouched = {});
  // The same for a path, beneath the folder it names.
  static Result<std::optional<PartFile>, EngineError> open(const std::filesystem::path& path, bool create);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The whole buffer at offset, retrying short and interrupted writes. Any
  // thread may call it; writes of one file take turns (see the .cpp).
  VoidResult<EngineError> write_at(std::uint64_t offset, const char* data, std::size_t size) const;
  VoidResult<EngineError> set_length(std::uint64_t length) const;
  Result<std::uint64_t, EngineError> length() const;
  // Makes the written data durable before a record that counts it is saved.
  VoidResult<EngineError> sync_data() const;

 private:
  explicit PartFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::unique_ptr<std::mutex> write_mutex_ = std::make_unique<std::mutex>();
};

// The refusal of a "{}.part" that another download holds.
EngineError work_file_in_use(const std::filesystem::path& part_path);

// Opens (creating when missing, never truncating) and locks "{}.part", then
// sets its length to size when it differs and reserves its space where the
// file system can.
Result<PartFile, EngineError> open_part_file(const std::filesystem::path& path, std::uint64_t size);

// Whether the open file is still the one `name` beneath `dir_fd` leads to.
bool still_named(int dir_fd, const std::string& name, int fd);

}  // namespace corv
