/*
 * Reads the /proc/self/exe link into a buffer that doubles from 256 to at most 65536 bytes.
 */
#include "picker/current_executable.hpp"

#include <unistd.h>

#include <vector>

namespace corv {

std::optional<std::string> current_executable() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink truncates silently, so only a result shorter than the buffer is surely whole.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (1u << 16)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace corv
