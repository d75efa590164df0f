/*
 * Pins down how a file is cut into byte ranges and how a SegmentTable shares them out among
 * workers. fresh_state makes the first ranges; next_work hands out untaken ones and, when none is
 * left, splits a taken one by lowering its owner's end. Owner and table thus share the fields of
 * one Segment, and the tests play the owner by writing them directly. snapshot_state turns the
 * table back into a State.
 */
#include "corv/segment_table.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace corv {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

std::vector<SegmentState> ranges(const State& s) { return s.segments; }

// Range ends are inclusive, and the length is size / n rounded up: 10 over 4 gives 3, 3, 3 and 1,
// but 9 over 4 is used up after three ranges. In the UINT64_MAX row, rounding up by adding n - 1
// first would wrap.
TEST(FreshState, Division) {
  struct Case {
    std::uint64_t size, n;
    std::vector<SegmentState> want;
  };
  const std::vector<Case> cases = {
      {0, 4, {}},
      {10, 0, {{0, 9, 0}}},
      {10, 4, {{0, 2, 0}, {3, 5, 0}, {6, 8, 0}, {9, 9, 0}}},
      {9, 4, {{0, 2, 0}, {3, 5, 0}, {6, 8, 0}}},
      {1, 8, {{0, 0, 0}}},
      {1'000'000, 4, {{0, 249'999, 0}, {250'000, 499'999, 0}, {500'000, 749'999, 0}, {750'000, 999'999, 0}}},
      {UINT64_MAX, 2, {{0, UINT64_MAX / 2, 0}, {UINT64_MAX / 2 + 1, UINT64_MAX - 1, 0}}},
  };
  for (const auto& c : cases) {
    const State s = fresh_state("http://h/f", c.size, "e", std::nullopt, c.n);
    EXPECT_EQ(ranges(s), c.want) << c.size << "/" << c.n;
    EXPECT_EQ(s.url, "http://h/f");
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.etag, std::optional<std::string>("e"));
    EXPECT_FALSE(s.last_modified);
  }
}

TEST(SegmentTable, HandsOutUntakenInOrderBeforeSplitting) {
  // The first range is already complete, so it is neither counted as untaken nor handed out.
  SegmentTable t({{0, 99, 100}, {100, 199, 0}, {200, 299, 10}});
  EXPECT_EQ(t.untaken_count(), 2u);
  auto a = t.next_work();
  auto b = t.next_work();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->start, 100u);
  EXPECT_EQ(b->start, 200u);
  EXPECT_EQ(t.untaken_count(), 0u);
  EXPECT_EQ(t.next_work(), nullptr);  // nothing with 2 MiB to split
  // Clearing taken is enough to hand a segment back; the same object comes out again with its 10
  // done bytes kept.
  b->taken = false;                   // handed back
  EXPECT_EQ(t.untaken_count(), 1u);
  EXPECT_EQ(t.next_work(), b);
  EXPECT_EQ(t.remaining_bytes(), 100u + 90u);
}

TEST(SegmentTable, StealingBoundaryIsTwoMiB) {
  struct Case {
    std::uint64_t remaining;
    bool splits;
  };
  for (const Case c : {Case{2 * MiB, true}, Case{2 * MiB - 1, false}, Case{2 * MiB + 1, true}}) {
    // done 7 bytes into the segment so the boundary counts remaining, not length.
    SegmentTable t({{0, c.remaining + 6, 7}});
    auto owner = t.next_work();
    ASSERT_TRUE(owner);
    EXPECT_EQ(t.has_more_work(), c.splits);
    auto piece = t.next_work();
    EXPECT_EQ(piece != nullptr, c.splits) << c.remaining;
    if (!piece) continue;
    // The owner keeps the rounded-down half: with 2 MiB + 1 remaining, the piece gets 1 MiB + 1
    // bytes.
    EXPECT_EQ(piece->start, 7 + c.remaining / 2);
    EXPECT_EQ(owner->end.load(), piece->start - 1);
    EXPECT_EQ(piece->end.load(), c.remaining + 6);
    EXPECT_TRUE(piece->taken.load());
    EXPECT_EQ(piece->done.load(), 0u);
    EXPECT_EQ(owner->remaining() + piece->remaining(), c.remaining);
  }
}

TEST(SegmentTable, TieSplitsTheLaterSegment) {
  // Both have 4 MiB left; splitting the earlier one would start the piece at 2 MiB.
  SegmentTable t({{0, 4 * MiB - 1, 0}, {4 * MiB, 8 * MiB - 1, 0}});
  t.next_work();
  t.next_work();
  auto piece = t.next_work();
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->start, 6 * MiB);
}

// in_flight_end is one past the last requested byte, so a split there lets the running request
// finish whole. It must lie past the midpoint and leave at least 1 MiB: 8 MiB leaves 2 MiB and is
// used, 9.5 MiB leaves half of one, so the midpoint, 5 MiB, is used.
TEST(SegmentTable, SplitFollowsTheOwnersRequestEnd) {
  struct Case {
    std::uint64_t in_flight_end, split;
  };
  for (const Case c : {Case{0, 5'242'880}, Case{8'388'608, 8'388'608}, Case{9'961'472, 5'242'880},
                       Case{9'437'184, 9'437'184},  // exactly 1 MiB after it
                       Case{4'000'000, 5'242'880},  // before the middle
                       Case{20'000'000, 5'242'880}}) {  // stale value past the end
    SegmentTable t({{0, 10'485'759, 0}});
    auto owner = t.next_work();
    owner->in_flight_end = c.in_flight_end;
    auto piece = t.next_work();
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->start, c.split) << c.in_flight_end;
    EXPECT_EQ(owner->end.load(), c.split - 1);
    EXPECT_EQ(piece->end.load(), 10'485'759u);
  }
}

TEST(SegmentTable, HasMoreWorkWhileAnySegmentHasTwoMiB) {
  // The second range holds only 1 MiB + 1 bytes, so the answer hangs on the first, which one done
  // byte takes below the limit.
  SegmentTable t({{0, 2 * MiB - 1, 0}, {2 * MiB, 3 * MiB, 0}});
  t.next_work();
  t.next_work();
  EXPECT_EQ(t.untaken_count(), 0u);
  EXPECT_TRUE(t.has_more_work());
  t.segments()[0]->done = 1;
  EXPECT_FALSE(t.has_more_work());
}

TEST(SegmentTable, SnapshotSortsByStart) {
  SegmentTable t({{0, 8 * MiB - 1, 0}});
  auto owner = t.next_work();
  owner->done = 1000;
  auto piece = t.next_work();
  piece->done = 5;
  auto third = t.next_work();  // splits the piece (larger remaining)
  ASSERT_TRUE(third);
  State base = fresh_state("u", 8 * MiB, std::nullopt, "lm", 1);
  const State snap = t.snapshot_state(base);
  EXPECT_EQ(snap.url, "u");
  EXPECT_EQ(snap.size, 8 * MiB);
  EXPECT_EQ(snap.last_modified, std::optional<std::string>("lm"));
  ASSERT_EQ(snap.segments.size(), 3u);
  EXPECT_LT(snap.segments[0].start, snap.segments[1].start);
  EXPECT_LT(snap.segments[1].start, snap.segments[2].start);
  EXPECT_EQ(snap.segments[0].done, 1000u);
  // Pieces tile the file with no gap or overlap.
  std::uint64_t next = 0;
  for (const auto& s : snap.segments) {
    EXPECT_EQ(s.start, next);
    next = s.end + 1;
  }
  EXPECT_EQ(next, 8 * MiB);
}

TEST(SegmentTable, RemainingSaturatesWhenDonePassesEnd) {
  // The range holds 100 bytes, so an unsigned 100 - 150 would wrap to a huge count.
  Segment s(100, 199, 150, true);
  EXPECT_EQ(s.remaining(), 0u);
  EXPECT_TRUE(s.finished());
  SegmentTable t({{100, 199, 150}});
  EXPECT_EQ(t.remaining_bytes(), 0u);
  EXPECT_EQ(t.snapshot_state(State{}).segments[0].done, 100u);
}

// Owners race the splitter: whatever interleaving, pieces stay ordered,
// non-empty and tile the file.
TEST(SegmentTable, RacingOwnersNeverCorruptTheTable) {
  constexpr std::uint64_t size = 64 * MiB;
  SegmentTable t(fresh_state("u", size, std::nullopt, std::nullopt, 1).segments);
  std::vector<std::thread> workers;
  std::atomic<std::uint64_t> written{0};
  // Releases all eight workers together on a single segment, so seven of them can get work only
  // through splits.
  std::latch start(8);
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      start.arrive_and_wait();
      while (auto seg = t.next_work()) {
        for (;;) {
          const std::uint64_t pos = seg->start + seg->done.load();
          const std::uint64_t end = seg->end.load();
          if (pos > end) break;
          const std::uint64_t n = std::min<std::uint64_t>(64 * 1024, end - pos + 1);
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          // The request is taken to reach the segment's end, which leaves nothing behind it, so
          // splits fall at the midpoint.
          seg->in_flight_end = end + 1;
          seg->done += n;
          written += n;
        }
        seg->in_flight_end = 0;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(written.load(), size);
  const State snap = t.snapshot_state(State{});
  std::uint64_t next = 0;
  for (const auto& s : snap.segments) {
    EXPECT_EQ(s.start, next);
    EXPECT_LE(s.start, s.end);
    EXPECT_EQ(s.done, s.end - s.start + 1);
    next = s.end + 1;
  }
  EXPECT_EQ(next, size);
  // Without this, one worker fetching everything unsplit would pass too.
  EXPECT_GT(snap.segments.size(), 1u);
}

}  // namespace
}  // namespace corv
