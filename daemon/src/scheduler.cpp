/*
 * Moves queued items into running tasks and writes the queue to disk. start_queued picks items and
 * records them as running under queue_mutex, then saves and starts their threads with that lock
 * released. Every save takes save_mutex first and queue_mutex second, so a caller of save_queue
 * must hold neither. At shut-down save_queue_last closes the file to later saves, while
 * wait_task_stopped and join_item_threads wait for a bounded time only.
 */
#include "scheduler.hpp"

#include "corv/logging.hpp"
#include "item_task.hpp"
#include "url_host.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corv {

std::uint64_t per_host_budget(std::uint64_t connections_per_download, std::uint64_t max_connections_per_host) {
  // Both max calls keep the result at 1 or more, and this one also rules out a division by zero.
  // With 8 connections per download and 20 per host, 20 / 8 allows 2 downloads; with 32 and 20,
  // per_item is 20 and the budget 1.
  std::uint64_t per_item = std::max<std::uint64_t>(1, std::min(connections_per_download, max_connections_per_host));
  return std::max<std::uint64_t>(1, max_connections_per_host / per_item);
}

namespace {

struct Started {
  std::uint64_t id;
  CancelToken token;
  std::shared_ptr<Progress> progress;
};

void spawn_item_thread(const StateHandle& state, Started s) {
  {
    std::lock_guard lock(state->threads_mutex);
    // Counted before the thread exists, so join_item_threads cannot see 0 while a start is under
    // way.
    ++state->live_threads;
  }
  try {
    std::thread([state, s = std::move(s)]() mutable {
      run_item(state, s.id, s.token, s.progress);
      std::lock_guard lock(state->threads_mutex);
      --state->live_threads;
      state->threads_done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread could be made: the item fails now rather than staying
    // recorded as downloading with nobody working on it.
    {
      std::lock_guard lock(state->threads_mutex);
      --state->live_threads;
    }
    // Only the id is read after the move: it is a plain integer and keeps its value.
    finish_item_without_task(state, s.id, e.what());
  }
}

}  // namespace

void start_queued(const StateHandle& state) {
  Config config = state->config_copy();
  std::uint64_t budget = per_host_budget(config.connections_per_download, config.max_connections_per_host);

  std::vector<Started> started;
  {
    std::lock_guard lock(state->queue_mutex);
    if (state->stopping) return;
    for (auto& item : state->items) {
      if (state->running.size() >= config.max_concurrent_downloads) break;
      if (item.status != Status::Queued) continue;
      // A queued item may still have the entry of an earlier task that has not finished; a second
      // start would put two tasks on one item.
      if (state->running.count(item.id) != 0) continue;
      // Torrents get an empty host, which exempts them from the per-host budget.
      std::string host = item.kind == ItemKind::Torrent ? std::string{} : url_host(item.url);
      if (!host.empty()) {
        auto same_host = std::count_if(state->running.begin(), state->running.end(),
                                       [&](const auto& entry) { return entry.second.host == host; });
        // Skips this item but goes on looking: a later one on another host may still start.
        if (static_cast<std::uint64_t>(same_host) >= budget) continue;
      }
      item.status = Status::Downloading;
      Started s{item.id, CancelToken{}, std::make_shared<Progress>()};
      // Until the download has looked at its own record, the stored count is
      // the best one known: listings, a pause, a failure at the probe and
      // every save of the queue go on showing it instead of a 0 that would
      // lower it for good.
      s.progress->downloaded.store(item.downloaded);
      // The entry shares the Progress object with the task, which is how item_snapshot sees live
      // counts.
      state->running.emplace(item.id, RunningTask{std::move(host), s.token, s.progress});
      started.push_back(std::move(s));
    }
  }
  if (started.empty()) return;
  save_queue(*state);
  for (auto& s : started) spawn_item_thread(state, std::move(s));
}

namespace {

// Caller holds save_mutex.
void write_queue_file(SharedState& state) {
  std::vector<Item> snapshots;
  {
    std::lock_guard lock(state.queue_mutex);
    snapshots.reserve(state.items.size());
    // Copies are taken under the lock; encoding and disk work follow after its release, so they do
    // not hold up the queue.
    for (const auto& item : state.items) snapshots.push_back(item_snapshot(item, state.running));
  }
  auto text = write_queue(snapshots);
  if (!text) {
    log_target(kTargetQueue)->error("Não foi possível salvar a fila: {}", service_error_text(text.error()));
    return;
  }
  auto written = atomic_write(state.paths.queue_file, *text);
  if (!written) {
    log_target(kTargetQueue)->error("Não foi possível salvar a fila: {}", service_error_text(written.error()));
  }
}

}  // namespace

void save_queue(SharedState& state) {
  std::lock_guard save_lock(state.save_mutex);
  if (state.queue_closed) return;
  write_queue_file(state);
}

void save_queue_last(SharedState& state) {
  std::lock_guard save_lock(state.save_mutex);
  if (state.queue_closed) return;
  write_queue_file(state);
  // Set even when the write failed, since write_queue_file only logs that.
  state.queue_closed = true;
}

bool task_running(SharedState& state, std::optional<std::uint64_t> id) {
  std::lock_guard lock(state.queue_mutex);
  return id ? state.running.count(*id) != 0 : !state.running.empty();
}

void wait_task_stopped(SharedState& state, std::optional<std::uint64_t> id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Running out of time is not reported; a caller that needs to know asks task_running again.
  while (task_running(state, id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool join_item_threads(SharedState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.threads_mutex);
  return state.threads_done.wait_for(lock, limit, [&] { return state.live_threads == 0; });
}

}  // namespace corv
