#pragma once
// Waiting on a condition instead of a fixed sleep.
#include <chrono>
#include <thread>

namespace corv::test {

// Polls `cond` until it holds or `limit` passes. The limit only matters
// when a test is about to fail, so it is generous for loaded CI machines.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace corv::test
