#include "corv/repeat_limiter.hpp"
#include "corv/repeat_log.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// The lines a RepeatLog wrote, kept for the test.
class Lines {
 public:
  RepeatLog::Sink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The occurrences the lines tell of: one for a plain line, N for one
  // with "(mais N vez(es) ...)".
  std::uint64_t occurrences() const {
    std::uint64_t n = 0;
    for (const auto& line : get()) {
      const auto at = line.rfind("(mais ");
      n += at == std::string::npos ? 1 : std::stoull(line.substr(at + 6));
    }
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The count of repeats held back is written once its interval is up, by
// the log's own timer, though the fault never comes again.
TEST(RepeatLog, HeldCountIsWrittenOnTimeWithoutANewOccurrence) {
  Lines lines;
  const auto start = std::chrono::steady_clock::now();
  RepeatLog log(lines.sink(), 300ms);
  log.note("disk/28", "sem espaço");
  log.note("disk/28", "sem espaço");
  log.note("disk/28", "sem espaço");
  log.note("net/1", "falha de rede");
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"sem espaço", "falha de rede"}));
  ASSERT_TRUE(test::eventually([&] { return lines.get().size() == 3; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(lines.get()[2], "sem espaço (mais 2 vezes nos últimos 0 s)");
  // Nothing more is owed: the next intervals pass without a line.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(lines.get().size(), 3u);
}

// Notes from many threads at once: every occurrence is told, in at most a
// first line and a few count lines.
TEST(RepeatLog, ManyThreadsLoseNoOccurrence) {
  Lines lines;
  {
    RepeatLog log(lines.sink(), 100ms);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log] {
        for (int i = 0; i < 2000; ++i) log.note("k", "m");
      });
    }
    threads.clear();
    ASSERT_TRUE(test::eventually([&] { return lines.occurrences() == 8000; }, 5s)) << lines.occurrences();
  }
  EXPECT_LE(lines.get().size(), 100u);
}

}  // namespace
}  // namespace corv
