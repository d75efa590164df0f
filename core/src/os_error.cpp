#include "corv/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace corv {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errnum);
}

}  // namespace corv
