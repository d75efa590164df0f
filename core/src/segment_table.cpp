#include "corv/segment_table.hpp"

#include <algorithm>

namespace corv {

SegmentTable::SegmentTable(const std::vector<SegmentState>& segments) {
  list_.reserve(segments.size());
  for (const auto& s : segments) list_.push_back(std::make_shared<Segment>(s.start, s.end, s.done, false));
}

SegmentPtr SegmentTable::next_work() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& seg : list_) {
      if (!seg->taken.load() && !seg->finished()) {
        seg->taken.store(true);
        return seg;
      }
    }
  }
  return split_largest();
}

SegmentPtr SegmentTable::split_largest() {
  std::lock_guard lock(mutex_);
  SegmentPtr best;
  std::uint64_t best_remaining = 0;
  for (const auto& seg : list_) {
    const std::uint64_t r = seg->remaining();
    if (!best || r >= best_remaining) {
      best = seg;
      best_remaining = r;
    }
  }
  if (!best || best_remaining < kMinSplitRemaining) return nullptr;

  // One view of the segment: the owner keeps writing while we decide, so
  // every value below comes from these reads and nothing is re-read halfway.
  const std::uint64_t done = best->done.load();
  const std::uint64_t end = best->end.load();
  const std::uint64_t in_flight_end = best->in_flight_end.load();
  const std::uint64_t remaining = Segment::remaining_of(best->start, end, done);
  if (remaining < kMinSplitRemaining) return nullptr;

  const std::uint64_t position = best->start + done;  // <= end: remaining > 0
  std::uint64_t split = position + remaining / 2;     // in (position, end]
  if (in_flight_end > split && in_flight_end <= end &&
      end - in_flight_end >= kMinTailAfterRequest - 1) {
    split = in_flight_end;
  }

  // Should the owner have read its limit just before this store and already
  // written past the split (it would need to move 1 MiB in this window), it
  // wrote the same bytes the new piece will fetch: the file stays right and
  // its done count saturates at the new length.
  best->end.store(split - 1);
  auto piece = std::make_shared<Segment>(split, end, 0, true);
  list_.push_back(piece);
  return piece;
}

std::size_t SegmentTable::untaken_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(list_.begin(), list_.end(), [](const SegmentPtr& s) {
    return !s->taken.load() && !s->finished();
  }));
}

bool SegmentTable::has_more_work() const {
  if (untaken_count() > 0) return true;
  std::lock_guard lock(mutex_);
  return std::any_of(list_.begin(), list_.end(),
                     [](const SegmentPtr& s) { return s->remaining() >= kMinSplitRemaining; });
}

std::uint64_t SegmentTable::remaining_bytes() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  for (const auto& s : list_) sum += s->remaining();
  return sum;
}

State SegmentTable::snapshot_state(const State& base) const {
  std::vector<SegmentState> copies;
  {
    std::lock_guard lock(mutex_);
    copies.reserve(list_.size());
    for (const auto& s : list_) {
      // done never exceeds the length on record, even when a split landed
      // under the owner's last write.
      const std::uint64_t end = s->end.load();
      const std::uint64_t length = end >= s->start ? end - s->start + 1 : 0;
      copies.push_back(SegmentState{s->start, end, std::min(s->done.load(), length)});
    }
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const SegmentState& a, const SegmentState& b) { return a.start < b.start; });
  State out;
  out.url = base.url;
  out.size = base.size;
  out.etag = base.etag;
  out.last_modified = base.last_modified;
  out.segments = std::move(copies);
  out.part = base.part;
  return out;
}

std::vector<SegmentPtr> SegmentTable::segments() const {
  std::lock_guard lock(mutex_);
  return list_;
}

State fresh_state(std::string url, std::uint64_t size, std::optional<std::string> etag,
                  std::optional<std::string> last_modified, std::uint64_t n) {
  State state;
  state.url = std::move(url);
  state.size = size;
  state.etag = std::move(etag);
  state.last_modified = std::move(last_modified);
  if (size == 0) return state;
  const std::uint64_t count = n == 0 ? 1 : n;
  const std::uint64_t chunk = size / count + (size % count != 0 ? 1 : 0);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::uint64_t end = std::min(offset + (chunk - 1), size - 1);
    state.segments.push_back(SegmentState{offset, end, 0});
    offset = end + 1;
  }
  return state;
}

}  // namespace corv
