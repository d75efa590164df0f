#include "corv/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace corv {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errnum);
}

bool is_passing_error(int errnum) {
  // EIO is a device that failed this read or write: trying it again every
  // few seconds would hide a failing disk behind an item that never ends.
  switch (errnum) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR: return true;
    default: return false;
  }
}

}  // namespace corv
