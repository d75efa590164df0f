#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <optional>
#include <string>

namespace corv {

// Reads a whole file with plain POSIX calls, so a folder in its place is an
// error (EISDIR) rather than an empty text. Nothing when it does not exist.
Result<std::optional<std::string>, ServiceError> read_whole_file(const std::string& path);

}  // namespace corv
