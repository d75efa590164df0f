#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"
#include "runtime.hpp"

#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

#include <optional>

namespace corv {

// The service from start-up to the end of its shut-down. `signals` holds
// SIGTERM and SIGINT (null when they could not be registered); it was made
// before the socket exists and must outlive the process's last wait.
// Returns the first start-up failure, nothing after a clean shut-down.
asio::awaitable<std::optional<ServiceError>> run_daemon(Runtime& runtime, asio::signal_set* signals);

// Blocks until every item task that outlived the shut-down wait has made its
// final update, so no finished file is left recorded as downloading.
void wait_for_item_tasks();

}  // namespace corv
