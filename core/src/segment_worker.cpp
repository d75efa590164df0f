#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "corv/transfer.hpp"
#include "engine_log.hpp"

namespace corv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMinRequest = 512 * 1024;
constexpr std::uint64_t kMaxRequest = 256ull * 1024 * 1024;
// A request must move this much before its speed counts as the worker's own.
constexpr std::uint64_t kSpeedSampleBytes = 512 * 1024;
// libcurl hands a body over in pieces of at most 16 KiB. Writing each piece
// on its own cost a system call and a turn at the file's write lock per
// piece, and the eight connections then queued on that lock; gathering the
// pieces and writing them in one call per batch costs one copy in memory,
// far less than the calls it saves.
constexpr std::size_t kWriteBatch = 256 * 1024;
// A received byte is written, and counted, within this time even when the
// batch fills slowly (a low limit, a slow server): progress, the speed
// ticks and the tuner then see a steady flow instead of 256 KiB steps.
constexpr auto kMaxHold = std::chrono::milliseconds(200);

// "bytes 0-99/*": the complete length is unknown to the server.
bool total_unknown(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view total = content_range.substr(slash + 1);
  while (!total.empty() && (total.front() == ' ' || total.front() == '\t')) total.remove_prefix(1);
  while (!total.empty() && (total.back() == ' ' || total.back() == '\t')) total.remove_suffix(1);
  return total == "*";
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One ranged request of a segment: validates the answer and writes what it
// brings at its offset, stopping at the segment's end as it is now.
// Received bytes wait in `batch` until it fills, the connection has to wait
// for more, they have waited kMaxHold, or the request ends (see flush());
// only written bytes count as done, so a saved record never claims a byte
// that is still in memory.
class RangeRequest {
 public:
  RangeRequest(const WorkerContext& ctx, Segment& seg, const CancelToken& token, std::uint64_t pos,
               std::uint64_t request_end, std::span<char> batch)
      : ctx_(ctx), seg_(seg), token_(token), pos_(pos), request_end_(request_end), batch_(batch) {}

  Flow on_head(const ResponseHead& head) {
    if (head.status == 200) return reject(EngineError::range_ignored());
    if (head.status != 206) return reject(EngineError::http_status(head.status));
    const auto range = head.header_text("Content-Range");
    const auto start = range ? content_range_start(*range) : std::nullopt;
    if (!start || *start != pos_) return reject(EngineError::range_ignored());
    // A range of a file of another length is a part of another file. A
    // server may leave the total unsaid ("*"); only a stated one must match.
    if (!total_unknown(*range) && content_range_total(*range) != std::optional<std::uint64_t>(ctx_.size)) {
      return reject(EngineError::range_ignored());
    }
    // The file changed on the server since the probe: never mix versions.
    if (differs(ctx_.etag, head.header_text("ETag")) ||
        differs(ctx_.last_modified, head.header_text("Last-Modified"))) {
      return reject(EngineError::range_ignored());
    }
    window_start_ = Clock::now();
    window_pos_ = pos_;
    return Flow::Continue;
  }

  Flow on_chunk(std::span<const char> chunk) {
    // Under a limit the piece is let through in steps, each written as soon
    // as its turn comes, so a low limit still shows a steady flow.
    const std::uint64_t step = ctx_.throttle ? ctx_.throttle->step_bytes() : chunk.size();
    while (!chunk.empty()) {
      const auto piece = chunk.first(static_cast<std::size_t>(std::min<std::uint64_t>(step, chunk.size())));
      chunk = chunk.subspan(piece.size());
      if (ctx_.throttle && !wait_turn(piece.size())) return Flow::Stop;
      if (take(piece) == Flow::Stop) return Flow::Stop;
    }
    if (received() > request_end_) return Flow::Continue;  // the body ends here; see take()
    const auto now = Clock::now();
    if (batched_ > 0 && now - held_since_ >= kMaxHold && !flush()) return Flow::Stop;
    return slow_test(now);
  }

  // Writes the bytes gathered so far, up to the segment's end as it is now
  // (a split may have moved it below them since they arrived). Called when
  // the batch is full and once more when the request is over, however it
  // ended: bytes that arrived before a failure or a cancel are kept.
  // false: the write failed (error() holds why).
  bool flush() {
    if (batched_ == 0) return true;
    const std::uint64_t limit = std::min(seg_.end.load(), request_end_);
    const std::size_t n =
        pos_ > limit ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(limit - pos_ + 1, batched_));
    batched_ = 0;
    return write(batch_.data(), n);
  }

  std::uint64_t pos() const { return pos_; }
  std::optional<EngineError>& error() { return error_; }

 private:
  static bool differs(const std::optional<std::string>& planned, const std::optional<std::string>& seen) {
    return planned && seen && *planned != *seen;
  }

  Flow reject(EngineError e) {
    error_ = std::move(e);
    return Flow::Stop;
  }

  // Past the last byte received, written or still in the batch.
  std::uint64_t received() const { return pos_ + batched_; }

  // Waits for the limiter's turn for `bytes`. The wait is idle time: what
  // the batch holds is written first when it would grow old meanwhile.
  // false: cancelled, or that write failed.
  bool wait_turn(std::size_t bytes) {
    const auto turn = ctx_.throttle->reserve(bytes);
    if (turn <= Clock::now()) return true;
    if (batched_ > 0 && turn - held_since_ >= kMaxHold && !flush()) return false;
    return sleep_until_or_cancel(turn, token_);
  }

  // Keeps the part of a piece up to the segment's end as it is now
  // (another worker may have split the tail off).
  Flow take(std::span<const char> piece) {
    const std::uint64_t limit = std::min(seg_.end.load(), request_end_);
    if (received() > limit) {
      flush();
      return Flow::Stop;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - received() + 1, piece.size()));
    if (batched_ + n > batch_.size() && !flush()) return Flow::Stop;
    if (n > batch_.size()) {
      if (!write(piece.data(), n)) return Flow::Stop;
    } else {
      if (batched_ == 0) held_since_ = Clock::now();
      std::memcpy(batch_.data() + batched_, piece.data(), n);
      batched_ += n;
    }
    // More than was asked for: not the answer to this request.
    if (n < piece.size()) {
      flush();
      return Flow::Stop;
    }
    // Every byte asked for: the body ends here, and letting the client read
    // that end keeps the connection open for the worker's next request.
    if (received() > request_end_) return Flow::Continue;
    // A split cut this request short: the rest of its body is not ours.
    if (received() > seg_.end.load()) {
      flush();
      return Flow::Stop;
    }
    return Flow::Continue;
  }

  bool write(const char* data, std::size_t n) {
    if (n == 0) return true;
    if (auto st = ctx_.file->write_at(pos_, data, n); !st) {
      reject(std::move(st).error());
      return false;
    }
    pos_ += n;
    seg_.done.fetch_add(n);
    ctx_.progress->downloaded.fetch_add(n);
    return true;
  }

  // A connection far slower than the average is dropped; the next request
  // for the rest of the segment goes out on a new one at once.
  Flow slow_test(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - window_start_).count();
    if (std::floor(elapsed) <= 2.0) return Flow::Continue;
    const double window_speed = static_cast<double>(received() - window_pos_) / elapsed;
    const double average = static_cast<double>(ctx_.average_speed->load());
    if (average > 5.0 * window_speed && static_cast<double>(seg_.remaining()) > 3.0 * window_speed) {
      engine_log()->debug("slow connection replaced speed_kb_s={}", window_speed / 1000.0);
      return Flow::Stop;
    }
    window_start_ = now;
    window_pos_ = received();
    return Flow::Continue;
  }

  const WorkerContext& ctx_;
  Segment& seg_;
  const CancelToken& token_;
  std::uint64_t pos_;
  std::uint64_t request_end_;
  std::span<char> batch_;
  std::size_t batched_ = 0;
  Clock::time_point held_since_;  // when the oldest byte in the batch arrived
  Clock::time_point window_start_ = Clock::now();
  std::uint64_t window_pos_ = 0;
  std::optional<EngineError> error_;
};

class Worker {
 public:
  Worker(WorkerContext ctx, CancelToken token) : ctx_(std::move(ctx)), token_(std::move(token)), conn_(ctx_.client) {}

  // Runs one segment until it is finished, the token fires (both success)
  // or a request fails for good.
  VoidResult<EngineError> run_segment(Segment& seg) {
    std::uint32_t attempt = 0;
    for (;;) {
      if (seg.position() > seg.end.load() || token_.cancelled()) return Ok{};
      const std::uint64_t done_before = seg.done.load();
      const auto sent = Clock::now();
      const std::uint64_t pos = seg.start + done_before;
      const std::uint64_t end = seg.end.load();
      if (pos > end) return Ok{};
      std::uint64_t request_end = end;
      if (own_speed_) {
        const std::uint64_t size = request_size_for(*own_speed_);
        request_end = std::min(end, pos + (size - 1));
      }
      seg.in_flight_end.store(request_end + 1);

      auto result = fetch(seg, pos, request_end);

      seg.in_flight_end.store(0);
      const std::uint64_t now_done = seg.done.load();
      const std::uint64_t moved = now_done > done_before ? now_done - done_before : 0;
      const double secs = seconds_since(sent);
      if (moved >= kSpeedSampleBytes && secs > 0) own_speed_ = static_cast<double>(moved) / secs;

      if (result) continue;
      EngineError error = std::move(result).error();
      if (token_.cancelled()) return Ok{};
      if (!is_retryable(error)) return fail(std::move(error));
      if (moved > 0) attempt = 0;
      if (attempt >= ctx_.max_retries) return fail(std::move(error));
      engine_warn_repeating(repeat_kind("segment-retry", error), [&] {
        return fmt::format("Falha na parte que começa em {}, tentando de novo: {}", seg.start,
                           engine_error_text(error));
      });
      if (!sleep_or_cancel(backoff_delay(ctx_.retry_delay, attempt), token_)) return Ok{};
      ++attempt;
    }
  }

 private:
  VoidResult<EngineError> fetch(Segment& seg, std::uint64_t pos, std::uint64_t request_end) {
    RangeRequest req(ctx_, seg, token_, pos, request_end, batch_);
    HttpRequest request{ctx_.url, ctx_.headers.get(),
                    {{"Range", fmt::format("bytes={}-{}", pos, request_end)}, {"Accept-Encoding", "identity"}}};
    StreamHandlers handlers{[&](const ResponseHead& h) { return req.on_head(h); },
                            [&](std::span<const char> c) { return req.on_chunk(c); },
                            [&] { return req.flush() ? Flow::Continue : Flow::Stop; }};
    auto ending = conn_.get(request, handlers, &token_);
    if (!req.error()) req.flush();
    if (req.error()) return fail(std::move(*req.error()));
    if (!ending) return fail(std::move(ending).error());
    // A body that ended before the bytes asked for (and before the
    // segment's current end) was cut short.
    if (*ending == Ending::Complete && req.pos() <= std::min(request_end, seg.end.load())) {
      return fail(EngineError::connection_closed());
    }
    return Ok{};
  }

  WorkerContext ctx_;
  CancelToken token_;
  Connection conn_;
  std::optional<double> own_speed_;
  std::vector<char> batch_ = std::vector<char>(kWriteBatch);
};

}  // namespace

std::uint64_t request_size_for(double own_speed) {
  const double want = std::floor(4.0 * own_speed);
  std::uint64_t size;
  if (!(want > 0)) size = 0;  // negative or NaN
  else if (want >= 18446744073709551615.0) size = std::numeric_limits<std::uint64_t>::max();
  else size = static_cast<std::uint64_t>(want);
  return std::clamp(size, kMinRequest, kMaxRequest);
}

VoidResult<EngineError> segment_worker(std::shared_ptr<SegmentTable> table, WorkerContext ctx, CancelToken token,
                                   SegmentPtr first) {
  Worker worker(std::move(ctx), token);
  bool first_pass = true;
  for (;;) {
    if (token.cancelled()) {
      if (first_pass && first) first->taken.store(false);
      return Ok{};
    }
    SegmentPtr seg;
    if (first_pass && first) seg = first;
    else seg = table->next_work();
    first_pass = false;
    if (!seg) return Ok{};
    auto result = worker.run_segment(*seg);
    // An unfinished segment goes back to the table for another worker or
    // a later run.
    if (!seg->finished()) seg->taken.store(false);
    if (!result) return result;
  }
}

}  // namespace corv
