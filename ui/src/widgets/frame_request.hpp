#pragma once
// A painter that changes on its own (a busy text, a moving progress sweep)
// asks for the next frame here; the main loop waits for input no longer than
// the earliest request. UI thread only.
#include <optional>

namespace corv {

// Another frame is wanted no later than `seconds` from now (0: at once).
void request_frame_within(double seconds);

// The shortest wait asked for since the last call, and forgets it; none when
// nothing asked.
std::optional<double> take_frame_request();

}  // namespace corv
