#include "corv/socket_trust.hpp"

#include "corv/folder_trust.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

VoidResult<ServiceError> check_socket_folder(const std::string& folder) {
  return check_own_folder(folder, "Pasta do socket");
}

VoidResult<ServiceError> check_socket_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(ServiceError::io_errno(errno));
  // Exactly our own user. A root peer is refused as well: root needs no
  // trust from us to do harm, but a service running as root would leave
  // root-owned files in the user's folders, and a client running as root
  // has no business handing its requests to a service that any user runs.
  if (cred.uid != ::geteuid()) {
    return fail(ServiceError::message(fmt::format(
        "O socket do daemon pertence a outro usuário (uid {}); nada foi enviado.", static_cast<unsigned long>(cred.uid))));
  }
  return Ok{};
}

}  // namespace corv
