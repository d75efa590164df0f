/*
 * Opens the connection to the service, turning a failed connect into a message fit to print, and
 * sends one request line over it.
 */
#include "socket_client.hpp"

namespace corv {

Result<DaemonConnection, ServiceError> open_service_connection(const std::string& socket_path) {
  auto conn = DaemonConnection::connect(socket_path);
  // Must come before the next check, which would replace the refusal's own reason with the generic
  // text.
  if (!conn && conn.error().refused()) return fail(ServiceError::message(conn.error().refusal));
  if (!conn) return fail(ServiceError::message(kNoDaemonText));
  return std::move(conn).value();
}

Result<std::string, ServiceError> exchange_line(const std::string& socket_path, std::string_view request_line) {
  auto conn = open_service_connection(socket_path);
  if (!conn) return fail(conn.error());
  return conn->exchange(request_line);
}

}  // namespace corv
