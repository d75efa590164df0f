#pragma once
// Lookups of the per-user folders shared by the settings defaults and the
// service's paths.
#include <optional>
#include <string>

namespace corv::detail {

// The environment value `name` when it is set, non-empty and absolute. A
// relative value is ignored like an unset one: joined onto the working folder
// it would put the user's files wherever the program happens to run.
std::optional<std::string> env_dir(const char* name);

// HOME (when usable), else the home folder of the current user's entry in the
// user database (when non-empty and absolute).
std::optional<std::string> home_dir();

// XDG_CONFIG_HOME, else <home>/.config.
std::string config_base(const std::string& home);

// Joins with exactly one slash between the parts.
std::string join_path(const std::string& base, const std::string& name);

}  // namespace corv::detail
