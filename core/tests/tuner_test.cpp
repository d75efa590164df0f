#include "corv/tuner.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corv {
namespace {

// Runs the tuner through its two warm-up steps.
void warm_up(Tuner& t, double sample) {
  ASSERT_EQ(t.step(true, sample), TuneAction::hold());
  ASSERT_EQ(t.step(true, sample), TuneAction::hold());
}

TEST(Tuner, LimitsFromConnections) {
  struct Case {
    std::size_t connections, max, limit;
  };
  for (const Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{8, 8, 8}, Case{16, 16, 16}, Case{40, 40, 16}}) {
    Tuner t(c.connections);
    EXPECT_EQ(t.max(), c.max) << c.connections;
    EXPECT_EQ(t.limit(), c.limit) << c.connections;
  }
}

TEST(Tuner, NeverGrowsAtItsMax) {
  Tuner t(8);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t.step(true, 1e6 * i), TuneAction::hold());
}

TEST(Tuner, FirstStepHoldsWhateverTheSample) {
  Tuner t(40);
  EXPECT_EQ(t.step(true, 1e12), TuneAction::hold());
}

TEST(Tuner, DoublesUpToMaxWhileSpeedRises) {
  Tuner t(40);
  warm_up(t, 1e6);
  EXPECT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  EXPECT_EQ(t.limit(), 32u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.step(true, 2e6), TuneAction::hold());
  EXPECT_EQ(t.step(true, 2e6), TuneAction::hold());  // judged: kept
  EXPECT_EQ(t.step(true, 2e6), TuneAction::grow(8));
  EXPECT_EQ(t.limit(), 40u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.step(true, 4e6), TuneAction::hold());
  EXPECT_EQ(t.limit(), 40u);
}

TEST(Tuner, NotAllowedHoldsInSteady) {
  Tuner t(40);
  warm_up(t, 1e6);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.step(false, 1e6), TuneAction::hold());
  EXPECT_EQ(t.limit(), 16u);
  EXPECT_EQ(t.step(true, 1e6), TuneAction::grow(16));
}

TEST(Tuner, FifteenPercentThreshold) {
  struct Case {
    double after;
    TuneAction judged;
  };
  for (const Case c : {Case{11'500'000, TuneAction::hold()}, Case{11'499'999, TuneAction::shed(16)},
                       Case{5'000'000, TuneAction::shed(16)}}) {
    Tuner t(32);
    warm_up(t, 10'000'000);
    ASSERT_EQ(t.step(true, 10'000'000), TuneAction::grow(16));  // remembered mean 10 MB/s
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, c.after), TuneAction::hold());
    EXPECT_EQ(t.step(true, c.after), c.judged) << c.after;
    EXPECT_EQ(t.limit(), c.judged == TuneAction::hold() ? 32u : 16u);
  }
}

// Steps until the next Grow, returning how many steps held before it.
int steps_until_grow(Tuner& t, double sample) {
  for (int i = 0; i < 1000; ++i) {
    const TuneAction a = t.step(true, sample);
    if (a.kind == TuneAction::Kind::Grow) return i;
    EXPECT_EQ(a, TuneAction::hold());
  }
  return -1;
}

TEST(Tuner, CoolDownGrowsWithEachUndoneDoubling) {
  Tuner t(64);
  warm_up(t, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  const std::vector<int> cooldowns = {40, 80, 160, 320, 320};
  for (const int cooldown : cooldowns) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, 1e6), TuneAction::hold());
    ASSERT_EQ(t.step(true, 1e6), TuneAction::shed(16));
    // cool-down of N steps, then the following step is steady and grows.
    EXPECT_EQ(steps_until_grow(t, 1e6), cooldown);
  }
}

TEST(Tuner, PassedDoublingResetsReverts) {
  Tuner t(64);
  warm_up(t, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::grow(16));
  for (int i = 0; i < 3; ++i) t.step(true, 1e6);
  ASSERT_EQ(t.step(true, 1e6), TuneAction::shed(16));  // reverts 1
  ASSERT_EQ(steps_until_grow(t, 1e6), 40);
  for (int i = 0; i < 3; ++i) t.step(true, 5e6);
  ASSERT_EQ(t.step(true, 5e6), TuneAction::hold());  // passed: reverts 0
  ASSERT_EQ(t.step(true, 5e6), TuneAction::grow(32));
  for (int i = 0; i < 3; ++i) t.step(true, 5e6);
  ASSERT_EQ(t.step(true, 5e6), TuneAction::shed(32));
  EXPECT_EQ(steps_until_grow(t, 5e6), 40);  // back to the first cool-down
}

// Where a shared bound leaves the download fewer connections than it asked
// for, the tuner counts the ones that really run.
TEST(Tuner, CountsTheConnectionsReallyRunning) {
  struct Case {
    const char* what;
    std::size_t running_after;  // after a Grow(16) from 16
    double after;               // speed after it; 10 MB/s before
    TuneAction judged;
    std::size_t limit;
  };
  for (const Case c : {
           // None came: nothing to judge, nothing to remove.
           Case{"none added, speed flat", 16, 10'000'000, TuneAction::hold(), 16},
           // Some came: only those go when the speed did not rise enough...
           Case{"one added, speed flat", 17, 10'000'000, TuneAction::shed(1), 16},
           Case{"eight added, up 7 %", 24, 10'700'000, TuneAction::shed(8), 16},
           // ...and their share of 15 % is enough to keep the doubling.
           Case{"eight added, up 8 %", 24, 10'800'000, TuneAction::hold(), 32},
           // Every one came: the full 15 % as ever.
           Case{"all added, up 14 %", 32, 11'400'000, TuneAction::shed(16), 16},
           Case{"all added, up 15 %", 32, 11'500'000, TuneAction::hold(), 32},
       }) {
    Tuner t(32);
    warm_up(t, 10'000'000);
    ASSERT_EQ(t.step(true, 10'000'000, 16), TuneAction::grow(16)) << c.what;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, c.after, c.running_after), TuneAction::hold()) << c.what;
    EXPECT_EQ(t.step(true, c.after, c.running_after), c.judged) << c.what;
    EXPECT_EQ(t.limit(), c.limit) << c.what;
  }
}

// A doubling that got no connection costs no cool-down: the next step may
// try again, and one that then gets its connections is judged as usual.
TEST(Tuner, DoublingThatGotNothingIsTriedAgainAtOnce) {
  Tuner t(32);
  warm_up(t, 1e6);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(t.step(true, 1e6, 16), TuneAction::grow(16)) << round;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(t.step(true, 1e6, 16), TuneAction::hold()) << round;
    EXPECT_EQ(t.limit(), 16u);
  }
  ASSERT_EQ(t.step(true, 1e6, 16), TuneAction::grow(16));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, 1e6, 32), TuneAction::hold());
  EXPECT_EQ(t.step(true, 1e6, 32), TuneAction::shed(16));
  EXPECT_EQ(steps_until_grow(t, 1e6), 40);
}

// A download that has not got the connections it already may run (others
// hold the rest, or it gave some back) does not double: it would measure
// nothing and ask for still more.
TEST(Tuner, NoDoublingBelowItsLimit) {
  Tuner t(32);
  warm_up(t, 1e6);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.step(true, 1e6, 15), TuneAction::hold());
  EXPECT_EQ(t.limit(), 16u);
  EXPECT_EQ(t.step(true, 1e6, 16), TuneAction::grow(16));
}

// A doubling undone removes only what runs beyond the old limit, never the
// connections the download had before it: some of the added ones may have
// been given back meanwhile.
TEST(Tuner, UndoingKeepsTheConnectionsItHadBefore) {
  Tuner t(32);
  warm_up(t, 1e6);
  ASSERT_EQ(t.step(true, 1e6, 16), TuneAction::grow(16));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.step(true, 1e6, 30), TuneAction::hold());
  EXPECT_EQ(t.step(true, 1e6, 20), TuneAction::shed(4));
  EXPECT_EQ(t.limit(), 16u);
}

TEST(Tuner, ActionText) {
  EXPECT_EQ(tune_action_text(TuneAction::hold()), "Hold");
  EXPECT_EQ(tune_action_text(TuneAction::grow(16)), "Grow(16)");
  EXPECT_EQ(tune_action_text(TuneAction::shed(3)), "Shed(3)");
}

}  // namespace
}  // namespace corv
