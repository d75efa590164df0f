/*
 * Tells whether another process has a file open by comparing the descriptor links under /proc with
 * the file's resolved path. False also covers what could not be examined, such as an unresolvable
 * path or another user's process, so it means that no holder was seen.
 */
#include "corv/organizer.hpp"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace corv {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether any "fd" link of the process folder /proc/<pid> points at `target`.
bool process_holds(const std::string& pid_dir, const std::string& target) {
  const std::string fd_dir = pid_dir + "/fd";
  DIR* fds = ::opendir(fd_dir.c_str());
  if (fds == nullptr) return false;  // gone, or another user's process
  bool found = false;
  std::string link;
  char buf[PATH_MAX + 1];
  while (const dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    link = fd_dir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink cuts long targets silently, so a completely filled buffer may hold a shortened path
    // and is skipped.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) continue;
    if (std::string_view(buf, static_cast<std::size_t>(n)) == target) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

bool file_in_use(const std::filesystem::path& path) {
  // Descriptor links show absolute, resolved paths, so a relative path or symlink would not match
  // as given.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string target(resolved);
  std::free(resolved);

  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  char own[24];
  // to_chars writes no terminator, hence the length taken from its end pointer.
  const auto own_end = std::to_chars(own, own + sizeof own, static_cast<long>(::getpid())).ptr;
  const std::string_view own_pid(own, static_cast<std::size_t>(own_end - own));

  bool in_use = false;
  while (const dirent* e = ::readdir(proc)) {
    const std::string_view name = e->d_name;
    // Passes over entries such as "self", and this process, whose own descriptors must not count.
    if (!all_digits(name) || name == own_pid) continue;
    if (process_holds("/proc/" + std::string(name), target)) {
      in_use = true;
      break;
    }
  }
  ::closedir(proc);
  return in_use;
}

}  // namespace corv
