#include "corv/paths.hpp"

#include "corv/make_folders.hpp"
#include "user_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace corv {
namespace {

constexpr const char* kAppFolder = "corvane";

std::string data_base(const std::string& home) {
  if (auto v = detail::env_dir("XDG_DATA_HOME")) return *v;
  return detail::join_path(home, ".local/share");
}

// One mutex per temporary path, alive while some write uses it. Keyed by the
// temporary path rather than the target because that is the file overlapping
// writes would fight over ("queue.json" and "queue.toml" share "queue.tmp").
class TempLock {
 public:
  explicit TempLock(std::string key) : key_(std::move(key)) {
    {
      std::lock_guard g(table_mutex());
      auto& slot = table()[key_];
      if (!slot) slot = std::make_shared<Slot>();
      ++slot->users;
      slot_ = slot;
    }
    slot_->m.lock();
  }
  ~TempLock() {
    slot_->m.unlock();
    std::lock_guard g(table_mutex());
    if (--slot_->users == 0) table().erase(key_);
  }
  TempLock(const TempLock&) = delete;
  TempLock& operator=(const TempLock&) = delete;

 private:
  struct Slot {
    std::mutex m;
    int users = 0;
  };
  static std::mutex& table_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::shared_ptr<Slot>>& table() {
    static std::map<std::string, std::shared_ptr<Slot>> t;
    return t;
  }
  std::string key_;
  std::shared_ptr<Slot> slot_;
};

ServiceError io(int e) { return ServiceError::io_errno(e); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);  // the result of the close is of no use here
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string, ServiceError> socket_path() {
  auto home = detail::home_dir();
  if (!home) return fail(ServiceError::no_home());
  std::string base = detail::env_dir("XDG_RUNTIME_DIR").value_or(data_base(*home));
  return detail::join_path(detail::join_path(base, kAppFolder), "daemon.sock");
}

std::optional<std::string> user_config_dir() {
  if (auto v = detail::env_dir("XDG_CONFIG_HOME")) return v;
  auto home = detail::home_dir();
  if (!home) return std::nullopt;
  return detail::config_base(*home);
}

Result<Paths, ServiceError> resolve_paths() {
  auto home = detail::home_dir();
  if (!home) return fail(ServiceError::no_home());
  auto socket = socket_path();
  if (!socket) return fail(std::move(socket).error());
  Paths p;
  p.config_file = detail::join_path(detail::join_path(detail::config_base(*home), kAppFolder), "config.toml");
  p.queue_file = detail::join_path(detail::join_path(data_base(*home), kAppFolder), "queue.json");
  p.socket = std::move(*socket);
  return p;
}

VoidResult<ServiceError> atomic_write(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);

  // The folder is made the user's alone: the service refuses a data or
  // settings folder that others may write into.
  if (target.has_parent_path() && target.has_filename()) {
    if (const int e = make_folders(target.parent_path(), kOwnFolderMode); e != 0) return fail(io(e));
  }

  fs::path tmp_path = target;
  tmp_path.replace_extension("tmp");
  const std::string tmp = tmp_path.string();
  std::error_code abs_ec;
  const fs::path tmp_abs = fs::absolute(tmp_path, abs_ec);
  TempLock lock((abs_ec ? tmp_path : tmp_abs).lexically_normal().string());

  // A leftover temporary file may be anything: no symlink is followed, a FIFO
  // cannot block the open, and only a regular file of ours is reused, with its
  // mode reset to 0600 and its old content dropped.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return fail(io(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io(errno));
  if (!S_ISREG(st.st_mode)) return fail(io(EINVAL));
  if (st.st_uid != ::geteuid()) return fail(io(EPERM));
  if (::fchmod(fd.get(), 0600) != 0) return fail(io(errno));
  if (::ftruncate(fd.get(), 0) != 0) return fail(io(errno));

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io(errno));
    }
    if (n == 0) return fail(ServiceError::io_error(IoError::message("failed to write whole buffer")));
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail(io(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(io(errno));
  return Ok{};
}

}  // namespace corv
