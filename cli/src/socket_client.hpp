#pragma once
// The command-line program's use of the service connection: one fresh
// connection per command, and its own text when nothing answers.
#include "corv/ipc_client.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <string>
#include <string_view>

namespace corv {

inline constexpr const char* kNoDaemonText =
    "Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)";

// Connects once; nothing answering (no socket, refused, a path that cannot
// name a socket) is Message with kNoDaemonText, a socket that is not this
// user's own is Message with the reason.
Result<DaemonConnection, ServiceError> open_service_connection(const std::string& socket_path);

// open_service_connection() and one exchange in one go.
Result<std::string, ServiceError> exchange_line(const std::string& socket_path, std::string_view request_line);

}  // namespace corv
