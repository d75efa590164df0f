#pragma once
#include <optional>
#include <string>

namespace corv {

// The path of the running program as the system reports it (the target of
// /proc/self/exe, raw bytes); none when it cannot be read.
std::optional<std::string> current_executable();

}  // namespace corv
