#pragma once
// Hands the allocator's free memory back to the system. Without it, the
// buffers of a burst of clients (long request lines, large replies) stay
// resident for the rest of the service's life.

namespace corv {

// Starts one trim on a short-lived thread of its own, so that no I/O thread
// waits for it and nothing of the runtime needs to outlive the caller; a
// call made while a trim is still pending is covered by that one.
void trim_memory_soon();

}  // namespace corv
