#include "socket_client.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corv {

namespace {

ServiceError no_daemon() { return ServiceError::message(kNoDaemonText); }

// A path that does not fit sun_path (or holds a NUL) cannot name a socket; it
// is treated like any other failure to connect.
bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

Result<ServiceConnection, ServiceError> ServiceConnection::open(const std::string& socket_path) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return fail(no_daemon());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(no_daemon());
  ServiceConnection conn(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(no_daemon());
  return conn;
}

ServiceConnection::ServiceConnection(ServiceConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ServiceConnection::~ServiceConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, ServiceError> ServiceConnection::exchange(std::string_view request_line) {
  std::size_t sent = 0;
  while (sent < request_line.size()) {
    // MSG_NOSIGNAL: a service that went away must be an error, not SIGPIPE.
    ssize_t n = ::send(fd_, request_line.data() + sent, request_line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ServiceError::io_errno(errno));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[8192];
  bool have_line = false;
  while (!have_line && reply.size() < kMaxReplyBytes) {
    const std::size_t want = std::min(sizeof buf, kMaxReplyBytes - reply.size());
    ssize_t n = ::read(fd_, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ServiceError::io_errno(errno));
    }
    if (n == 0) break;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
    if (nl != nullptr) {
      reply.append(buf, static_cast<std::size_t>(nl + 1 - buf));
      have_line = true;
    } else {
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!is_valid_utf8(reply)) {
    return fail(ServiceError::io_error(IoError::message("stream did not contain valid UTF-8")));
  }
  if (!have_line) return fail(ServiceError::unexpected_reply(kConnectionClosedText));
  return reply;
}

Result<std::string, ServiceError> exchange_line(const std::string& socket_path, std::string_view request_line) {
  auto conn = ServiceConnection::open(socket_path);
  if (!conn) return fail(conn.error());
  return conn->exchange(request_line);
}

}  // namespace corv
