#include "corv/repeat_limiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  RepeatLimiter::Clock::time_point now{};
  RepeatLimiter make(std::chrono::milliseconds interval = 10s) {
    return RepeatLimiter(interval, [this] { return now; });
  }
};

// One step of a run: the clock moves on by `after`, then `kind` occurs with
// `message`, and the limiter's answer must be `line` (nullptr: nothing).
struct Step {
  std::chrono::milliseconds after;
  const char* kind;
  const char* message;
  const char* line;
};

struct RunCase {
  const char* name;
  std::vector<Step> steps;
};

class RepeatLimiterRuns : public testing::TestWithParam<RunCase> {};

TEST_P(RepeatLimiterRuns, WritesFirstThenOneCountPerInterval) {
  ManualClock clock;
  RepeatLimiter limiter = clock.make();
  int i = 0;
  for (const Step& s : GetParam().steps) {
    clock.now += s.after;
    const std::optional<std::string> line = limiter.note(s.kind, s.message);
    if (s.line == nullptr) {
      EXPECT_FALSE(line) << "step " << i << ": " << *line;
    } else {
      EXPECT_EQ(line, std::optional<std::string>(s.line)) << "step " << i;
    }
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatLimiterRuns,
    testing::Values(
        RunCase{"Flood",
                {{0ms, "accept/24", "falhou em :1", "falhou em :1"},
                 {1ms, "accept/24", "falhou em :2", nullptr},
                 {1ms, "accept/24", "falhou em :3", nullptr},
                 {9997ms, "accept/24", "falhou em :4", nullptr},
                 // the interval since the first line has passed: the
                 // latest text, with every occurrence since that line
                 {1ms, "accept/24", "falhou em :5", "falhou em :5 (mais 4 vezes nos últimos 10 s)"},
                 {5s, "accept/24", "falhou em :6", nullptr},
                 {5s, "accept/24", "falhou em :7", "falhou em :7 (mais 2 vezes nos últimos 10 s)"}}},
        RunCase{"OneRepeat",
                {{0ms, "k", "m", "m"}, {1s, "k", "m", nullptr}, {20s, "k", "m", "m (mais 2 vezes nos últimos 21 s)"}}},
        RunCase{"KindsApart",
                {{0ms, "a", "A", "A"},
                 {1ms, "b", "B", "B"},  // another kind is never held back by the first
                 {1ms, "a", "A", nullptr},
                 {1ms, "b", "B", nullptr}}},
        RunCase{"QuietThenAgain",
                // a fault that stays away a whole interval starts afresh
                {{0ms, "k", "m", "m"}, {10s, "k", "m", "m"}, {30s, "k", "m2", "m2"}}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Repeats held back when the fault stops are told once their interval is up,
// without waiting for another occurrence, and only once.
TEST(RepeatLimiter, HeldRepeatsComeDueWithoutANewOccurrence) {
  ManualClock clock;
  RepeatLimiter limiter = clock.make();
  ASSERT_TRUE(limiter.note("k", "m"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limiter.note("k", "m"));
  clock.now += 9s;
  EXPECT_TRUE(limiter.due().empty());
  clock.now += 1s;
  EXPECT_EQ(limiter.due(), std::vector<std::string>{"m (mais 1000 vezes nos últimos 10 s)"});
  EXPECT_TRUE(limiter.due().empty());
  // Within the interval after a count line, a repeat is still only counted.
  clock.now += 1s;
  EXPECT_FALSE(limiter.note("k", "m"));
  clock.now += 10s;
  EXPECT_EQ(limiter.due(), std::vector<std::string>{"m (mais 1 vez nos últimos 11 s)"});
  clock.now += 10s;
  EXPECT_TRUE(limiter.due().empty());
  EXPECT_EQ(limiter.note("k", "m"), std::optional<std::string>("m"));
}

}  // namespace
}  // namespace corv
