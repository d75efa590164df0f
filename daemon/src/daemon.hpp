#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"
#include "runtime.hpp"

#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

#include <chrono>
#include <optional>

namespace corv {

// The service from start-up to the end of its shut-down. `signals` holds
// SIGTERM and SIGINT (null when they could not be registered); it was made
// before the socket exists and must outlive the process's last wait.
// Returns the first start-up failure, nothing after a clean shut-down.
asio::awaitable<std::optional<ServiceError>> run_daemon(Runtime& runtime, asio::signal_set* signals);

// After run_daemon's clean return: waits up to `limit` for the item threads
// that have made their final update to return, then stops the torrent
// session. False when a task is stuck (it did not stop within the shut-down
// wait, or its thread did not return in time): the process must then end
// without running destructors under it.
bool wait_for_item_tasks(std::chrono::milliseconds limit);

}  // namespace corv
