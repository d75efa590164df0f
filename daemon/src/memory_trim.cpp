#include "memory_trim.hpp"

#include <atomic>
#include <malloc.h>
#include <system_error>
#include <thread>

namespace corv {
namespace {

std::atomic<bool> g_trim_pending{false};

}  // namespace

void trim_memory_soon() {
  if (g_trim_pending.exchange(true)) return;
  try {
    std::thread([] {
      // Cleared first: memory freed while this trim runs gets a trim of its own.
      g_trim_pending.store(false);
      ::malloc_trim(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the memory stays with the allocator this time.
    g_trim_pending.store(false);
  }
}

}  // namespace corv
