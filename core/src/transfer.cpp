#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "corv/transfer.hpp"
#include "corv/tuner.hpp"
#include "engine_log.hpp"

#include <fmt/format.h>

namespace corv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(500);
constexpr std::uint64_t kPlanPiece = 256 * 1024;

// The worker threads of one transfer and the results they report.
class WorkerSet {
 public:
  explicit WorkerSet(CancelToken stop) : stop_(std::move(stop)) {}
  ~WorkerSet() {
    // Normally every worker has reported by now; should the controller
    // leave early (an exception), the workers are stopped, never left behind.
    stop_.cancel();
    for (auto& t : threads_) t.join();
  }

  void spawn(std::shared_ptr<SegmentTable> table, WorkerContext ctx, CancelToken token, SegmentPtr first,
             OptionalSlot slot) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    SegmentPtr given = first;
    try {
      start_thread(std::move(table), std::move(ctx), std::move(token), std::move(first), std::move(slot));
    } catch (const std::exception& e) {
      // No thread: its segment goes back, and the failure is reported at
      // once as that of a worker.
      if (given) given->taken.store(false);
      std::lock_guard lock(mutex_);
      --running_;
      finished_.push_back(fail(EngineError::disk_message(e.what())));
      cv_.notify_all();
    }
  }

  // Waits until a worker reports, none is running or the deadline passes;
  // returns the reports collected.
  std::deque<VoidResult<EngineError>> wait(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !finished_.empty() || running_ == 0; });
    return std::exchange(finished_, {});
  }

  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void start_thread(std::shared_ptr<SegmentTable> table, WorkerContext ctx, CancelToken token, SegmentPtr first,
                    OptionalSlot slot) {
    threads_.emplace_back([this, table = std::move(table), ctx = std::move(ctx), token = std::move(token),
                           first = std::move(first), slot = std::move(slot)]() mutable {
      // The worker's connection is closed when it returns; its slot goes
      // back before the worker is counted out, so that whoever waits for
      // one gets it at once.
      OptionalSlot held = std::move(slot);
      VoidResult<EngineError> result = Ok{};
      try {
        result = segment_worker(std::move(table), std::move(ctx), token, std::move(first));
      } catch (const std::exception& e) {
        result = fail(EngineError::disk_message(e.what()));
      } catch (...) {
        result = fail(EngineError::disk_message("worker failed"));
      }
      // An ended worker's token is cancelled too: the controller counts the
      // connections still running by the tokens not cancelled.
      token.cancel();
      held.reset();
      std::lock_guard lock(mutex_);
      --running_;
      finished_.push_back(std::move(result));
      cv_.notify_all();
    });
  }

  CancelToken stop_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  std::deque<VoidResult<EngineError>> finished_;
  std::list<std::thread> threads_;
};

std::uint64_t to_u64_saturating(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The segments must tile the file exactly, in order, each with no more done
// than its length: a damaged record could otherwise leave a hole of zeros in
// a file that is then reported complete.
bool tiles(const State& s) {
  std::uint64_t next = 0;
  for (const auto& seg : s.segments) {
    if (seg.start != next || seg.end < seg.start || seg.end >= s.size) return false;
    if (seg.done > seg.end - seg.start + 1) return false;
    next = seg.end + 1;
  }
  return next == s.size && !s.segments.empty();
}

// A record counts bytes of one data file only: beside another file of the
// same name (one planted there, or made anew since) its counts mean nothing.
bool reusable(const std::optional<State>& saved, const std::string& url, std::uint64_t size, const ProbeInfo& probe,
              std::uint64_t part_len, const PartIdentity& part) {
  return saved && saved->url == url && saved->size == size && saved->etag == probe.etag &&
         saved->last_modified == probe.last_modified && tiles(*saved) && part_len == size && saved->part == part;
}

// A slot beyond the first connection: only one that is free and that nobody
// waits for. Without a budget, always.
std::optional<OptionalSlot> spare_slot(const std::shared_ptr<ConnectionBudget>& budget) {
  if (!budget) return OptionalSlot();
  auto slot = budget->try_take();
  if (!slot) return std::nullopt;
  return OptionalSlot(std::move(slot));
}

}  // namespace

State plan_segments(const std::string& url, std::uint64_t size, const ProbeInfo& probe,
                    const DownloadOptions& options) {
  std::uint64_t count = 1;
  if (!options.adaptive) {
    const std::uint64_t pieces = size / kPlanPiece + (size % kPlanPiece != 0 ? 1 : 0);
    count = std::min<std::uint64_t>(pieces, std::max<std::size_t>(1, options.connections));
  }
  return fresh_state(url, size, probe.etag, probe.last_modified, count);
}

Result<TransferEnd, EngineError> run_transfer(const TransferInputs& in) {
  const DownloadOptions& options = *in.options;
  constexpr const char* kDiscarded = "Estado salvo descartado: o arquivo remoto mudou ou o estado é inválido";

  // The data file is opened and locked first: it must be this user's own
  // (see PartFile::open) before its record is even read, and while the lock
  // is held no other download of this name reads or replaces the record.
  // One that shows as writable by others (every file of a FAT or NTFS disk
  // as the desktop mounts it does) is the download's own while its record
  // names it; such a record is read only for such a file.
  const int dir = in.folder->fd();
  const std::filesystem::path state_shown = in.folder->path_of(in.state_name);
  std::optional<Result<std::optional<State>, EngineError>> loaded;
  const auto names_it = [&](const PartIdentity& id) -> Result<bool, EngineError> {
    loaded = load_state(dir, in.state_name, state_shown, true);
    // A passing shortage says nothing about the record: the file stays.
    if (!*loaded && is_passing_failure(loaded->error())) return fail(loaded->error());
    return *loaded && **loaded && (**loaded)->part == id;
  };
  auto opened = PartFile::open(dir, in.part_name, in.folder->path_of(in.part_name), true, names_it);
  if (!opened) return fail(std::move(opened).error());
  auto file = std::make_shared<const PartFile>(std::move(**opened));
  auto part_len = file->length();
  if (!part_len) return fail(std::move(part_len).error());
  auto identity = part_identity(file->fd());
  if (!identity) return fail(std::move(identity).error());

  // Resume only a record of this very file whose data file is intact.
  State state;
  if (!loaded || !*loaded || !**loaded || (**loaded)->part != *identity) {
    loaded = load_state(dir, in.state_name, state_shown);
  }
  // A record that could not be read for want of a descriptor, of memory or
  // of a working device says nothing about the record: it is kept, and the
  // attempt fails with the system's reason.
  if (!*loaded && is_passing_failure(loaded->error())) return fail(std::move(*loaded).error());
  if (!*loaded) {
    engine_log()->warn(kDiscarded);
    state = plan_segments(in.url, in.size, in.probe, options);
  } else if (!**loaded) {
    state = plan_segments(in.url, in.size, in.probe, options);
  } else if (reusable(**loaded, in.url, in.size, in.probe, *part_len, *identity)) {
    state = std::move(***loaded);
  } else {
    engine_log()->warn(kDiscarded);
    state = plan_segments(in.url, in.size, in.probe, options);
  }
  state.part = *identity;

  if (*part_len != in.size) {
    if (auto sized = file->set_length(in.size); !sized) return fail(std::move(sized).error());
  }
  if (in.held_file) *in.held_file = file;

  auto table = segment_table_from(state.segments);
  std::uint64_t already = 0;
  for (const auto& s : state.segments) already += s.done;
  in.progress->downloaded.store(already);

  // Crash consistency: a record never counts bytes the disk may not hold.
  auto save = [&]() -> VoidResult<EngineError> {
    State snapshot = table->snapshot_state(state);
    return save_state(dir, in.state_name, state_shown, snapshot, [&] { return file->sync_data(); });
  };

  const CancelToken transfer_token = in.token.child();
  WorkerContext ctx;
  ctx.url = in.url;
  ctx.headers = in.headers;
  ctx.retry_delay = options.retry_delay;
  ctx.client = in.client;
  ctx.file = file;
  ctx.progress = in.progress;
  ctx.average_speed = std::make_shared<std::atomic<std::uint64_t>>(0);
  ctx.throttle = options.throttle;
  ctx.max_retries = options.max_retries;
  ctx.size = in.size;
  ctx.etag = in.probe.etag;
  ctx.last_modified = in.probe.last_modified;

  std::optional<Tuner> tuner;
  std::size_t initial = std::max<std::size_t>(1, options.connections);
  if (options.adaptive) {
    tuner.emplace(options.connections);
    initial = tuner->limit();
  }

  // The tokens of the workers still running and not asked to stop, oldest
  // first.
  std::vector<CancelToken> worker_tokens;
  std::optional<EngineError> first_error;
  {
    WorkerSet workers(transfer_token);
    auto start_worker = [&](SegmentPtr first, OptionalSlot slot) {
      CancelToken t = transfer_token.child();
      worker_tokens.push_back(t);
      workers.spawn(table, ctx, t, std::move(first), std::move(slot));
    };
    auto running_workers = [&] {
      std::erase_if(worker_tokens, [](const CancelToken& t) { return t.cancelled(); });
      return worker_tokens.size();
    };
    // The newest connection stops; the one left is always kept.
    auto stop_newest = [&] {
      if (running_workers() <= 1) return;
      worker_tokens.back().cancel();
      worker_tokens.pop_back();
    };
    // Connections beyond the first: while slots are free and nobody else
    // waits for one. The slot is taken before the segment, so that no
    // segment is split off for a worker that cannot start.
    auto start_more = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        auto slot = spare_slot(options.connection_budget);
        if (!slot) break;
        SegmentPtr seg = table->next_work();
        if (!seg) break;
        start_worker(std::move(seg), std::move(*slot));
      }
    };
    // A transfer without a worker waits for a slot, however long: it never
    // fails for want of one. Nothing when it was stopped meanwhile.
    auto start_waiting = [&](SegmentPtr first) {
      std::optional<OptionalSlot> slot;
      if (in.first_slot && in.first_slot->has_value()) {
        slot = std::exchange(*in.first_slot, std::nullopt);
      } else {
        slot = take_connection_slot(options.connection_budget, transfer_token);
      }
      if (!slot) {
        if (first) first->taken.store(false);
        return;
      }
      start_worker(std::move(first), std::move(*slot));
    };
    auto save_progress = [&] {
      if (auto st = save(); !st) {
        engine_warn_repeating(repeat_kind("progress-save", st.error()), [&] {
          return fmt::format("Não foi possível salvar o progresso: {}", engine_error_text(st.error()));
        });
      }
    };
    // A record before the first byte: a disk the connections fill before
    // the first tick would otherwise keep data that nothing describes, and
    // a resume would start it over.
    save_progress();
    if (SegmentPtr seg = table->next_work()) {
      start_waiting(std::move(seg));
      start_more(initial - 1);
    }

    std::uint64_t last_bytes = in.progress->downloaded.load();
    Clock::time_point last_instant = Clock::now();
    Clock::time_point next_speed = last_instant + kTick;
    Clock::time_point next_save = last_instant + kTick;

    for (;;) {
      const auto now = Clock::now();
      if (now >= next_save) {
        save_progress();
        next_save += kTick;
        // A controller held up for long saves once, not once per tick missed.
        if (next_save < now) next_save = now + kTick;
      }
      if (now >= next_speed) {
        const std::uint64_t bytes = in.progress->downloaded.load();
        const std::uint64_t delta = bytes > last_bytes ? bytes - last_bytes : 0;
        const auto t = Clock::now();
        const double elapsed = std::max(0.001, std::chrono::duration<double>(t - last_instant).count());
        last_bytes = bytes;
        last_instant = t;
        const double speed = static_cast<double>(delta) / elapsed;
        const std::size_t running = workers.running();
        ctx.average_speed->store(to_u64_saturating(speed / static_cast<double>(std::max<std::size_t>(1, running))));
        const auto& budget = options.connection_budget;
        if (tuner) {
          const bool allowed = table->has_more_work() && 5.0 * std::max(speed, 1.0) < static_cast<double>(table->remaining_bytes());
          const TuneAction action = tuner->step(allowed, speed, running_workers());
          engine_log()->debug("ramp speed_mb_s={} connections={} action={}", speed / 1'000'000.0, running,
                              tune_action_text(action));
          if (action.kind == TuneAction::Kind::Shed) {
            for (std::size_t i = 0; i < action.count; ++i) stop_newest();
          }
        }
        if (budget && budget->wanted()) {
          // Another download waits for its first connection: this one
          // gives its newest back, one per tick, down to the one it keeps.
          if (running > 1) stop_newest();
        } else if (!transfer_token.cancelled()) {
          // Below what it wants (its tuner's limit, else its connections),
          // it takes the slots others have given back meanwhile. Connections
          // still winding down hold their slots and count.
          const std::size_t want = tuner ? tuner->limit() : std::max<std::size_t>(1, options.connections);
          const std::size_t held = workers.running();
          if (held < want && table->has_more_work()) start_more(want - held);
        }
        next_speed = t + kTick;
      }

      for (auto& report : workers.wait(std::min(next_save, next_speed))) {
        if (!report && !first_error) {
          first_error = std::move(report).error();
          transfer_token.cancel();
        }
      }
      if (workers.running() == 0) {
        if (first_error || transfer_token.cancelled() || table->untaken_count() == 0) break;
        start_waiting(nullptr);
      }
    }
  }

  const bool completed = !first_error && !in.token.cancelled();
  if (auto st = save(); !st) {
    // Every byte is in: the record is only wanted should the finish fail,
    // and the last one saved counts no byte the file lacks.
    if (!completed) return fail(std::move(st).error());
    engine_log()->warn("Não foi possível salvar o progresso: {}", engine_error_text(st.error()));
  }
  if (first_error) return fail(std::move(*first_error));
  return completed ? TransferEnd::Completed : TransferEnd::Cancelled;
}

}  // namespace corv
