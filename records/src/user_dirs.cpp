/*
 * Finds the per-user folders, asking the environment first and falling back to the user database
 * or a fixed name. Only absolute paths are accepted from either source.
 */
#include "user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corv::detail {

std::optional<std::string> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_dir() {
  if (auto home = env_dir("HOME")) return home;
  // sysconf gives -1 when it has no limit to report; the buffer then starts at 1024 bytes.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // Doubles from 1024 up to 1 MiB in ten steps; an ERANGE at that size falls through to nullopt,
    // which bounds the loop.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
      return std::nullopt;
    // pw_dir points into buf, so the text is copied out before buf goes away.
    return std::string(found->pw_dir);
  }
}

std::string config_base(const std::string& home) {
  if (auto v = env_dir("XDG_CONFIG_HOME")) return *v;
  return join_path(home, ".config");
}

std::string join_path(const std::string& base, const std::string& name) {
  // Only the end of base is looked at, so name must come without a leading slash. An empty base
  // gives "/name".
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

}  // namespace corv::detail
