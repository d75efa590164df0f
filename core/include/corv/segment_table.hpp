#pragma once
// The shared list of byte ranges of one segmented transfer. Workers take
// untouched segments first; when none is left, the segment with the most
// bytes left is split in two and its second half handed out (work stealing).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corv/resume_state.hpp"

namespace corv {

// A piece this small is never split: both halves would be under 1 MiB.
inline constexpr std::uint64_t kMinSplitRemaining = 2 * 1024 * 1024;
// A split moves to the owner's request end only when this much lies after it.
inline constexpr std::uint64_t kMinTailAfterRequest = 1024 * 1024;

struct Segment {
  Segment(std::uint64_t start, std::uint64_t end, std::uint64_t done, bool taken)
      : start(start), end(end), done(done), taken(taken) {}

  const std::uint64_t start;
  std::atomic<std::uint64_t> end;    // inclusive; only ever lowered, by a split
  std::atomic<std::uint64_t> done;   // bytes written from start; owner only
  std::atomic<std::uint64_t> in_flight_end{0};  // exclusive; 0 when no request
  std::atomic<bool> taken;

  // Saturating: a segment whose end fell below its write position is simply
  // finished, never a wrapped huge length.
  static std::uint64_t remaining_of(std::uint64_t start, std::uint64_t end, std::uint64_t done) {
    if (end < start) return 0;
    const std::uint64_t span = end - start;  // length - 1, which never wraps
    return done > span ? 0 : span - done + 1;
  }
  std::uint64_t remaining() const { return remaining_of(start, end.load(), done.load()); }
  bool finished() const { return remaining() == 0; }
  std::uint64_t position() const { return start + done.load(); }
};

using SegmentPtr = std::shared_ptr<Segment>;

class SegmentTable {
 public:
  explicit SegmentTable(const std::vector<SegmentState>& segments);

  // The first unfinished untaken segment, now owned by the caller; else the
  // second half of the segment with most bytes left (at least 2 MiB); else
  // nothing.
  SegmentPtr next_work();

  std::size_t untaken_count() const;
  bool has_more_work() const;
  std::uint64_t remaining_bytes() const;
  // The table as a resume record: the given state's identity with the
  // segments sorted by start.
  State snapshot_state(const State& base) const;

  // Every segment in creation order (tests and diagnostics).
  std::vector<SegmentPtr> segments() const;

 private:
  SegmentPtr split_largest();

  mutable std::mutex mutex_;
  std::vector<SegmentPtr> list_;
};

// The initial division into n (0 counts as 1) pieces of ceil(size / n) bytes,
// the last one holding the rest.
State fresh_state(std::string url, std::uint64_t size, std::optional<std::string> etag,
                  std::optional<std::string> last_modified, std::uint64_t n);

inline std::shared_ptr<SegmentTable> segment_table_from(const std::vector<SegmentState>& segments) {
  return std::make_shared<SegmentTable>(segments);
}

}  // namespace corv
