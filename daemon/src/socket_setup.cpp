#include "socket_setup.hpp"


#include "corv/folder_trust.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corv {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Result<sockaddr_un, ServiceError> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(addr.sun_path) || text.find('\0') != std::string::npos) {
    return fail(ServiceError::io_errno(ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool someone_answers(const sockaddr_un& addr) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

Result<int, ServiceError> open_service_socket(const std::filesystem::path& socket_path) {
  // Checked before the probe below: a stranger's socket in a shared folder
  // must neither be taken for a running service nor removed. In a shared
  // runtime folder the name may already be another user's folder: the
  // refusal names it and its owner.
  auto folder = make_own_folder(socket_path.parent_path().string(), "Pasta do socket");
  if (!folder) return fail(std::move(folder).error());
  auto addr = socket_address(socket_path);
  if (!addr) return fail(std::move(addr).error());

  // Two services starting at once take turns from the probe to the listen,
  // so neither can remove the socket the other has just bound.
  std::filesystem::path lock_path = socket_path;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(ServiceError::io_errno(errno));
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(ServiceError::io_errno(errno));

  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (someone_answers(*addr)) return fail(ServiceError::already_running());
    // Only a socket is ours to replace; any other file there is left alone
    // and the bind below reports the clash.
    if (S_ISSOCK(st.st_mode) && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
      return fail(ServiceError::io_errno(errno));
    }
  }

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(ServiceError::io_errno(errno));
  // The socket file is born with mode 0600: no moment where others could
  // connect before the chmod below.
  mode_t old_mask = ::umask(0177);
  rc = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return fail(ServiceError::io_errno(bind_errno));
  if (::chmod(socket_path.c_str(), 0600) != 0) return fail(ServiceError::io_errno(errno));
  if (::listen(listener.get(), SOMAXCONN) != 0) return fail(ServiceError::io_errno(errno));
  return listener.release();
}

}  // namespace corv
