/*
 * Checks by wall-clock time that a byte-rate throttle hands out consecutive time slots, and that
 * cancelling cuts a wait short. A call to acquire() waits only for slots reserved before it, so
 * its own bytes delay the callers after it. Lower time bounds show that a wait really happened;
 * the looser upper ones leave room for thread scheduling. The last tests cover the saturating rate
 * conversion, the cancellable sleep and the capped backoff.
 */
#include "corv/throttle.hpp"
#include "corv/download_options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace corv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(Throttle, UnlimitedNeverWaitsNorLooksAtTheToken) {
  Throttle t(0);
  CancelToken token;
  token.cancel();
  const auto t0 = Clock::now();
  // The token is cancelled beforehand, so a call that consulted it would return false.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(t.acquire(1 << 30, token));
  EXPECT_LT(seconds_since(t0), 0.5);
}

TEST(Throttle, FourCallersGetConsecutiveSlots) {
  // 1 MiB/s and four quarter-MiB requests at once: slots at 0, .25, .5, .75 s.
  Throttle t(1'048'576);
  CancelToken token;
  std::array<double, 4> ends{};
  const auto t0 = Clock::now();
  std::array<std::thread, 4> threads;
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] {
      EXPECT_TRUE(t.acquire(262'144, token));
      ends[i] = seconds_since(t0);
    });
  for (auto& th : threads) th.join();
  // Threads reach acquire() in any order, so only the sorted end times can be matched to slots:
  // for i = 3, between 0.73 and 1.15 s.
  std::sort(ends.begin(), ends.end());
  EXPECT_LT(ends[0], 0.15);
  for (int i = 1; i < 4; ++i) {
    EXPECT_GE(ends[i], 0.25 * i - 0.02) << i;
    EXPECT_LT(ends[i], 0.25 * i + 0.4) << i;
  }
}

TEST(Throttle, PassesAtOnceAfterAPause) {
  Throttle t(1'000'000);
  CancelToken token;
  EXPECT_TRUE(t.acquire(100'000, token));  // slot ends 0.1 s from now
  // Outlasts the 0.1 s slot, so the next call has nothing left to wait for.
  std::this_thread::sleep_for(150ms);
  const auto t0 = Clock::now();
  EXPECT_TRUE(t.acquire(100'000, token));
  EXPECT_LT(seconds_since(t0), 0.05);
}

TEST(Throttle, CancelEndsTheWaitAndKeepsTheSlot) {
  Throttle t(1'000'000);
  CancelToken first;
  EXPECT_TRUE(t.acquire(300'000, first));  // next free at +0.3 s
  CancelToken waiter;
  const auto t0 = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    waiter.cancel();
  });
  EXPECT_FALSE(t.acquire(300'000, waiter));  // its slot runs to +0.6 s
  canceller.join();
  EXPECT_LT(seconds_since(t0), 0.45) << "the wait ends at the cancel, well before its slot";
  CancelToken next;
  EXPECT_TRUE(t.acquire(1, next));
  // Had the cancelled slot been given back, this call would pass at about 0.3 s instead of 0.6 s.
  EXPECT_GE(seconds_since(t0), 0.55) << "the cancelled caller's slot stays reserved";
}

TEST(Throttle, RateZeroLetsLaterCallsThrough) {
  Throttle t(1000);
  CancelToken token;
  EXPECT_TRUE(t.acquire(10'000, token));  // reserves 10 s
  // Without dropping the earlier reservation, the next call would wait about 10 s.
  t.set_rate(0);
  const auto t0 = Clock::now();
  EXPECT_TRUE(t.acquire(10'000, token));
  EXPECT_LT(seconds_since(t0), 0.05);
}

TEST(Throttle, RateFromKibSaturates) {
  EXPECT_EQ(rate_from_kib(0), 0u);
  EXPECT_EQ(rate_from_kib(1024), 1'048'576u);
  // 2^54 * 1024 is 2^64, one more than 64 bits hold; one KiB less still fits exactly.
  EXPECT_EQ(rate_from_kib(std::uint64_t{1} << 54), UINT64_MAX);
  EXPECT_EQ(rate_from_kib((std::uint64_t{1} << 54) - 1), ((std::uint64_t{1} << 54) - 1) * 1024);
  Throttle t(rate_from_kib(std::uint64_t{1} << 60));
  CancelToken token;
  const auto t0 = Clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(t.acquire(1 << 30, token));
  EXPECT_LT(seconds_since(t0), 0.5);
}

TEST(SleepOrCancel, ElapsesCancelsAndZero) {
  CancelToken token;
  auto t0 = Clock::now();
  EXPECT_TRUE(sleep_or_cancel(30ms, token));
  EXPECT_GE(seconds_since(t0), 0.029);

  EXPECT_TRUE(sleep_or_cancel(0ms, token));

  t0 = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    token.cancel();
  });
  // The token stays cancelled from here on, so the sleeps that must elapse come first.
  EXPECT_FALSE(sleep_or_cancel(10s, token));
  canceller.join();
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_FALSE(sleep_or_cancel(1s, token)) << "already cancelled";
}

TEST(Backoff, DoublesUpToThirtySeconds) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds base;
    std::uint32_t attempt;
    nanoseconds want;
  };
  // Expected is base * 2^attempt, capped at 30 s: 5 ms at attempt 3 gives 40 ms. Large attempts
  // and bases must not overflow, and at attempt 32 the factor is 2^32 - 1.
  const Case cases[] = {
      {1s, 0, 1s},     {1s, 1, 2s},      {1s, 2, 4s},       {1s, 4, 16s},
      {1s, 5, 30s},    {1s, 31, 30s},    {1s, 32, 30s},     {1s, 1000, 30s},
      {10s, 0, 10s},   {10s, 1, 20s},    {10s, 2, 30s},     {10s, 4, 30s},
      {5ms, 3, 40ms},  {1ns, 32, nanoseconds(4'294'967'295)}, {0s, 3, 0s},
      {nanoseconds(INT64_MAX), 0, 30s}, {nanoseconds(INT64_MAX), 40, 30s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backoff_delay(c.base, c.attempt), c.want) << c.base.count() << " " << c.attempt;
}

}  // namespace
}  // namespace corv
