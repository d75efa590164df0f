#include "app/frame_pacer.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

// Drives a pacer the way the window loop does: wait, then draw when told to,
// with frames that take no time. Counts frames over a span of clock time.
struct Loop {
  FramePacer pacer;
  double now = 100.0;
  int frames = 0;
  int turns = 0;
  bool animating = false;  // a painter asks for the next frame at once

  void run_until(double end) {
    while (now < end) {
      ++turns;
      const double wait = pacer.wait(now);
      ASSERT_GE(wait, 0.0);
      ASSERT_LE(wait, FramePacer::kIdleWait);
      // A loop that neither waits nor draws would spin a core.
      now += wait;
      if (!pacer.should_draw(now, false)) {
        ASSERT_GT(wait, 0.0) << "a turn that neither waited nor drew";
        continue;
      }
      ++frames;
      pacer.drew(now, now, animating ? std::optional<double>(0.0) : std::nullopt);
    }
  }
};

TEST(FramePacer, ContinuousAnimationIsHeldToSixtyFramesASecond) {
  Loop loop;
  loop.animating = true;
  loop.run_until(loop.now + 10.0);
  EXPECT_GE(loop.frames, 590);
  EXPECT_LE(loop.frames, 605);
}

TEST(FramePacer, InputDrawsThroughTheAnimationTailThenSleeps) {
  Loop loop;
  loop.run_until(loop.now + 1.0);  // the first frames of the window
  loop.frames = 0;
  loop.pacer.input(loop.now);
  loop.run_until(loop.now + 2.0);
  // About 0.35 s of frames at 60 a second, then nothing.
  EXPECT_GE(loop.frames, 19);
  EXPECT_LE(loop.frames, 23);
  EXPECT_EQ(loop.pacer.wait(loop.now), FramePacer::kIdleWait);
}

TEST(FramePacer, RepaintRequestDrawsTwoFrames) {
  Loop loop;
  loop.run_until(loop.now + 1.0);
  loop.frames = 0;
  loop.pacer.repaint();
  loop.run_until(loop.now + 1.0);
  EXPECT_EQ(loop.frames, FramePacer::kFramesPerRepaint);
}

TEST(FramePacer, PaintersWishSetsTheNextFrame) {
  FramePacer p;
  double t = 10.0;
  for (int i = 0; i < 3; ++i) p.drew(t, t, std::nullopt);
  p.drew(t, t, 0.25);
  EXPECT_NEAR(p.wait(t), 0.25, 1e-9);
  EXPECT_FALSE(p.should_draw(t + 0.2, false));
  EXPECT_TRUE(p.should_draw(t + 0.25, false));
}

TEST(FramePacer, MinimisedWindowOnlyWaitsForEventsWhateverIsPending) {
  Loop loop;
  loop.animating = true;
  loop.run_until(loop.now + 0.5);
  loop.pacer.set_minimised(true);
  loop.frames = 0;
  loop.turns = 0;
  // The backend asks for a repaint at every tick, input keeps coming.
  for (int i = 0; i < 20; ++i) {
    loop.pacer.repaint();
    loop.pacer.input(loop.now);
    EXPECT_EQ(loop.pacer.wait(loop.now), FramePacer::kIdleWait);
    EXPECT_FALSE(loop.pacer.should_draw(loop.now, true));
    loop.now += FramePacer::kIdleWait;
  }
  // Restored: what was owed is drawn at once.
  loop.pacer.set_minimised(false);
  EXPECT_EQ(loop.pacer.wait(loop.now), 0.0);
  EXPECT_TRUE(loop.pacer.should_draw(loop.now, false));
}

TEST(FramePacer, HeldWidgetRedrawsOnEveryWakeUpButNotFasterThanTheCap) {
  FramePacer p;
  double t = 50.0;
  for (int i = 0; i < 3; ++i) p.drew(t, t, std::nullopt);
  EXPECT_EQ(p.wait(t), FramePacer::kIdleWait);
  EXPECT_FALSE(p.should_draw(t + 0.005, true));
  EXPECT_TRUE(p.should_draw(t + FramePacer::kMinFrameInterval, true));
}

// A burst of key events outlasting the input tail: the window takes one
// change of each key per frame, so 40 taps need 80 frames, longer than the
// 0.35 s the input alone keeps frames coming.
TEST(FramePacer, PendingInputIsDrawnWithoutWaitingForMoreEvents) {
  Loop loop;
  loop.run_until(loop.now + 1.0);
  int queued = 80;
  loop.pacer.input(loop.now);
  loop.pacer.set_input_pending(true);
  const double start = loop.now;
  int idle_waits = 0;
  while (queued > 0 && loop.now < start + 10.0) {
    const double wait = loop.pacer.wait(loop.now);
    EXPECT_LE(wait, FramePacer::kMinFrameInterval + 1e-9);
    if (wait >= FramePacer::kIdleWait) ++idle_waits;
    loop.now += wait;
    if (!loop.pacer.should_draw(loop.now, false)) continue;
    --queued;  // the frame takes one event
    loop.pacer.drew(loop.now, loop.now, std::nullopt);
    loop.pacer.set_input_pending(queued > 0);
  }
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(idle_waits, 0);
  EXPECT_LE(loop.now - start, 80 * FramePacer::kMinFrameInterval + 0.01);
  // Drained, the loop goes back to sleep once the tail is over.
  loop.run_until(loop.now + 1.0);
  EXPECT_EQ(loop.pacer.wait(loop.now), FramePacer::kIdleWait);
}

TEST(FramePacer, MinimisedWindowWaitsEvenWithPendingInput) {
  FramePacer p;
  double t = 20.0;
  for (int i = 0; i < 3; ++i) p.drew(t, t, std::nullopt);
  p.set_input_pending(true);
  p.set_minimised(true);
  EXPECT_EQ(p.wait(t + 1.0), FramePacer::kIdleWait);
  EXPECT_FALSE(p.should_draw(t + 1.0, false));
  p.set_minimised(false);
  EXPECT_EQ(p.wait(t + 1.0), 0.0);
  EXPECT_TRUE(p.should_draw(t + 1.0, false));
}

}  // namespace
}  // namespace corv
