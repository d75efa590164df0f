#pragma once
// The client half of one exchange with the service: one request line out,
// one reply line back, on a fresh Unix-socket connection.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corv {

// The longest reply line a client takes, line feed included.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;

inline constexpr const char* kNoDaemonText =
    "Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)";
inline constexpr const char* kConnectionClosedText = "O daemon encerrou a conexão.";

// One connection to the service, closed when the object goes.
class ServiceConnection {
 public:
  // Connects once; any failure (no socket, refused, a path that cannot name
  // a socket) is Message with kNoDaemonText.
  static Result<ServiceConnection, ServiceError> open(const std::string& socket_path);

  ServiceConnection(ServiceConnection&& other) noexcept;
  ServiceConnection& operator=(ServiceConnection&&) = delete;
  ~ServiceConnection();

  // Writes `request_line` whole (it must end with a line feed) and returns
  // the reply line with its line feed. Failures: write/read error or a reply
  // that is not UTF-8 -> Io; nothing or no whole line -> UnexpectedReply.
  Result<std::string, ServiceError> exchange(std::string_view request_line);

 private:
  explicit ServiceConnection(int fd) : fd_(fd) {}
  int fd_;
};

// open() and exchange() in one go.
Result<std::string, ServiceError> exchange_line(const std::string& socket_path, std::string_view request_line);

}  // namespace corv
