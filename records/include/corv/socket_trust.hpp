#pragma once
// Whom the service and its clients trust at the socket: only this user.
// Another local user who can write into the socket's folder could put a
// socket of their own there and read every request (URLs with their tokens
// included); the checks below refuse that before anything is bound or sent.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <string>

namespace corv {

// The socket's folder must be this user's alone: check_own_folder
// (corv/folder_trust.hpp) with "Pasta do socket".
VoidResult<ServiceError> check_socket_folder(const std::string& folder);

// The process at the other end of the connected Unix socket `fd` runs as
// the effective user; root is no exception either way (see the .cpp).
VoidResult<ServiceError> check_socket_peer(int fd);

}  // namespace corv
