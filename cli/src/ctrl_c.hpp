#pragma once
// Ctrl-C during `corv get`: the first SIGINT cancels the download, later ones
// do nothing, so the pause line is always written once the engine stops.
#include "corv/cancel.hpp"

namespace corv {

// Must run before any other thread is started: SIGINT is blocked in the
// calling thread and so in every thread made afterwards, and one detached
// thread takes the first SIGINT with sigwait and cancels `token`. The signal
// stays blocked afterwards, so further ones stay pending and change nothing.
// Returns false when the signal could not be taken over; Ctrl-C then keeps
// its default effect of ending the process.
bool watch_ctrl_c(const CancelToken& token);

}  // namespace corv
