#pragma once
// The service's runtime: one io_context served by a few threads, and a pool
// for blocking work (file writes, waits for item tasks, organizer runs).
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace corv {

struct Runtime {
  asio::io_context io;
  asio::thread_pool blocking{8};
};

}  // namespace corv
