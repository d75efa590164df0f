#include "corv/ipc_client.hpp"

#include "corv/json.hpp"
#include "corv/socket_trust.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corv {

namespace {

int fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return 0;
}

// A folder or peer that cannot be looked at counts as nothing answering; one
// that is looked at and found foreign is a refusal.
ConnectFailure connect_failure(const ServiceError& e) {
  if (e.kind == ServiceError::Kind::Io) return ConnectFailure{e.io.errnum != 0 ? e.io.errnum : EACCES, {}};
  return ConnectFailure{0, service_error_text(e)};
}

}  // namespace

DaemonConnection::DaemonConnection(int fd) : fd_(fd) { buf_.reserve(kReplyBufferBytes); }

Result<DaemonConnection, ConnectFailure> DaemonConnection::connect(const std::string& socket_path) {
  sockaddr_un addr;
  if (int e = fill_address(socket_path, addr); e != 0) return fail(ConnectFailure{e, {}});
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ConnectFailure{errno, {}});
  DaemonConnection conn(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  const auto slash = socket_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : socket_path.substr(0, slash);
  if (rc != 0) {
    const int e = errno;
    // Nothing answers, which is just "no service"; but a folder we may not
    // even enter is someone else's (another user made it first in a shared
    // runtime folder, say), and the refusal that names it says more.
    if (e == EACCES || e == EPERM) {
      if (auto trusted = check_socket_folder(folder); !trusted && trusted.error().kind == ServiceError::Kind::Message) {
        return fail(connect_failure(trusted.error()));
      }
    }
    return fail(ConnectFailure{e, {}});
  }
  // Checked again once something answers, before the first byte goes out.
  if (auto trusted = check_socket_folder(folder); !trusted) {
    return fail(connect_failure(trusted.error()));
  }
  if (auto peer = check_socket_peer(fd); !peer) {
    return fail(connect_failure(peer.error()));
  }
  return conn;
}

DaemonConnection::DaemonConnection(DaemonConnection&& other) noexcept
    : fd_(other.fd_), buf_(std::move(other.buf_)), pos_(other.pos_) {
  other.fd_ = -1;
  other.pos_ = 0;
}

DaemonConnection& DaemonConnection::operator=(DaemonConnection&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = other.fd_;
    buf_ = std::move(other.buf_);
    pos_ = other.pos_;
    other.fd_ = -1;
    other.pos_ = 0;
  }
  return *this;
}

DaemonConnection::~DaemonConnection() { close_fd(); }

void DaemonConnection::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

VoidResult<ServiceError> DaemonConnection::write_all(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a service that went away must be an error, not SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ServiceError::io_errno(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  return Ok{};
}

Result<std::string, ServiceError> DaemonConnection::read_reply_line() {
  std::string line;
  bool have_line = false;
  while (!have_line && line.size() < kMaxReplyBytes) {
    if (pos_ == buf_.size()) {
      buf_.resize(kReplyBufferBytes);
      pos_ = 0;
      ssize_t n;
      do {
        n = ::read(fd_, buf_.data(), buf_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        const int e = errno;
        buf_.clear();
        return fail(ServiceError::io_errno(e));
      }
      buf_.resize(static_cast<std::size_t>(n));
      if (n == 0) break;
    }
    const std::size_t avail = std::min(buf_.size() - pos_, kMaxReplyBytes - line.size());
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl + 1 - start) : avail;
    line.append(start, take);
    pos_ += take;
    have_line = nl != nullptr;
  }
  if (!json::is_utf8(line)) {
    return fail(ServiceError::io_error(IoError::message("stream did not contain valid UTF-8")));
  }
  if (!have_line) return fail(ServiceError::unexpected_reply(kConnectionClosedText));
  return line;
}

Result<std::string, ServiceError> DaemonConnection::exchange(std::string_view request_line) {
  if (auto w = write_all(request_line); !w) {
    // A service that turns a client away (too many clients) answers and
    // closes before the request arrives: its reply says why, and is worth
    // more than the broken pipe.
    if (auto told = read_reply_line()) return told;
    return fail(std::move(w).error());
  }
  return read_reply_line();
}

}  // namespace corv
