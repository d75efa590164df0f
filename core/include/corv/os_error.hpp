#pragma once
#include <string>

namespace corv {

// The text users see for an operating-system error: the system's message for
// the error number followed by " (os error N)", e.g.
// "No such file or directory (os error 2)". The process never calls
// setlocale, so the message is the C locale's English one.
std::string os_error_text(int errnum);

// True for the errors that tell of a passing shortage of the system (the
// open-files limits, memory, buffers, a resource busy for now, a call cut
// short by a signal) rather than of the file or folder at hand: worth
// another try later, never a verdict on the user's files. A failing device
// (EIO) is not passing: it is a real failure, told with its reason.
bool is_passing_error(int errnum);

}  // namespace corv
