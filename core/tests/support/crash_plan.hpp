#pragma once
// Seeded kill moments for the crash tests. CORV_CRASH_SEED replays a run,
// CORV_CRASH_KILLS sets how many kills (default 5, the CI size); the seed
// is printed so that any failure can be run again exactly.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace corv::test {

class CrashPlan {
 public:
  explicit CrashPlan(const char* what) {
    if (const char* s = std::getenv("CORV_CRASH_SEED"); s && *s) seed_ = std::strtoull(s, nullptr, 10);
    else seed_ = std::random_device{}();
    if (const char* k = std::getenv("CORV_CRASH_KILLS"); k && *k) kills_ = std::atoi(k);
    rng_.seed(seed_);
    std::fprintf(stderr, "%s: CORV_CRASH_SEED=%llu CORV_CRASH_KILLS=%d\n", what,
                 static_cast<unsigned long long>(seed_), kills_);
  }
  int kills() const { return kills_; }
  std::uint64_t seed() const { return seed_; }
  std::string replay() const { return "CORV_CRASH_SEED=" + std::to_string(seed_); }
  // The next moment to kill at, counted from the start of a process.
  std::chrono::milliseconds next_delay(int low_ms, int high_ms) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(rng_));
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

 private:
  std::uint64_t seed_ = 0;
  int kills_ = 5;
  std::mt19937_64 rng_;
};

}  // namespace corv::test
