#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <filesystem>

namespace corv {

// Creates the socket's folder (0700) when missing, refuses one that is not
// the user's own alone, makes sure no other service answers on the socket, replaces a stale socket file, binds and
// listens. Returns the listening descriptor.
Result<int, ServiceError> open_service_socket(const std::filesystem::path& socket);

}  // namespace corv
