#pragma once
#include "shared_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace corv {

// Item tasks that may run against one host at once.
std::uint64_t per_host_budget(std::uint64_t connections_per_download, std::uint64_t max_connections_per_host);

// Starts as many queued items as the limits allow, each on a thread of its
// own. Saves the queue when it started something.
void start_queued(const StateHandle& state);

// Rewrites "queue.json" from the current items; failures are only logged.
// Does nothing once save_queue_last has run.
void save_queue(SharedState& state);

// The shut-down's save: the last write of "queue.json" by this process.
void save_queue_last(SharedState& state);

// Whether an item task (of `id`, or any) has not made its final update yet.
bool task_running(SharedState& state, std::optional<std::uint64_t> id);

// Blocks until task_running is false or 10 s have passed, checking every
// 20 ms.
void wait_task_stopped(SharedState& state, std::optional<std::uint64_t> id);

// Blocks until every item thread has returned or `limit` has passed; true
// when they all returned.
bool join_item_threads(SharedState& state, std::chrono::milliseconds limit);

}  // namespace corv
