#include "corv/socket_trust.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

namespace {

ServiceError unsafe(const std::string& folder, std::string_view why) {
  return ServiceError::message(fmt::format("Pasta do socket insegura ({}): {}", folder, why));
}

}  // namespace

VoidResult<ServiceError> check_socket_folder(const std::string& folder) {
  const uid_t me = ::geteuid();
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) return fail(ServiceError::io_errno(errno));
  // The kernel's protected_symlinks rule: a link is followed only when it is
  // ours; someone else's may point anywhere they like.
  if (S_ISLNK(link.st_mode) && link.st_uid != me) return fail(unsafe(folder, "é um link de outro usuário."));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(ServiceError::io_errno(errno));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe(folder, "não é uma pasta."));
  if (st.st_uid != me) {
    return fail(unsafe(folder, fmt::format("pertence a outro usuário (uid {}).", static_cast<unsigned long>(st.st_uid))));
  }
  // The sticky bit does not help: whoever creates the socket name first
  // owns it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(unsafe(folder, fmt::format("outros usuários podem escrever nela (modo {:o}).",
                                           static_cast<unsigned>(st.st_mode & 07777))));
  }
  return Ok{};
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
