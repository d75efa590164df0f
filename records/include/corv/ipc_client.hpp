#pragma once
// The client half of the socket protocol: one connection to the service,
// request lines out, reply lines back. Shared by both client programs.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corv {

// The longest reply line a client takes, line feed included.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;
// Read through a buffer of this size; bytes past a line feed stay for the
// next reply.
inline constexpr std::size_t kReplyBufferBytes = 8192;

inline constexpr const char* kConnectionClosedText = "O daemon encerrou a conexão.";

// Why connect() made no connection.
struct ConnectFailure {
  // Nothing answered: the operating system's error number (ENAMETOOLONG or
  // EINVAL for a path that cannot name a socket).
  int os_error = 0;
  // Not empty: the socket's folder or the process behind the socket is not
  // this user's own (corv/socket_trust.hpp); the text to show. Nothing was
  // sent, and starting a service would not help.
  std::string refusal;

  bool refused() const { return !refusal.empty(); }
};

// One connected Unix stream socket, closed when the object goes.
class DaemonConnection {
 public:
  // Connects once, then checks the socket's folder and the peer's user
  // before anything can be written.
  static Result<DaemonConnection, ConnectFailure> connect(const std::string& socket_path);

  DaemonConnection(DaemonConnection&& other) noexcept;
  DaemonConnection& operator=(DaemonConnection&& other) noexcept;
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;
  ~DaemonConnection();

  // Writes all of `bytes` straight to the socket; a closed peer is an Io
  // error, never SIGPIPE.
  VoidResult<ServiceError> write_all(std::string_view bytes);

  // One reply line with its line feed, at most kMaxReplyBytes. A read error
  // or a line that is not UTF-8 is Io; nothing read or no line feed before
  // the end of the stream or the limit is UnexpectedReply with
  // kConnectionClosedText.
  Result<std::string, ServiceError> read_reply_line();

  // write_all(request_line), then read_reply_line(). When the write fails,
  // a line the service sent before it closed is the answer all the same.
  Result<std::string, ServiceError> exchange(std::string_view request_line);

 private:
  explicit DaemonConnection(int fd);
  void close_fd();

  int fd_ = -1;
  std::string buf_;       // bytes read but not yet handed out
  std::size_t pos_ = 0;   // first unread byte of buf_
};

}  // namespace corv
