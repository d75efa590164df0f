// corv-daemon: the download service. Takes no arguments.
#include "corv/logging.hpp"
#include "daemon.hpp"
#include "open_files.hpp"
#include "torrent.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fmt/core.h>
#include <optional>
#include <thread>
#include <vector>

int main() {
  // A peer that hangs up makes writes fail with EPIPE instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
  corv::raise_open_files_limit();
  corv::install_logging(corv::log_settings_from_env(corv::LogStream::Stdout));

  corv::Runtime runtime;
  // Made before the socket exists and kept to the end, so a stop signal can
  // never meet the default action (which would leave the socket behind).
  std::optional<asio::signal_set> signals;
  try {
    signals.emplace(runtime.io);
    signals->add(SIGTERM);
    signals->add(SIGINT);
  } catch (const std::exception&) {
    signals.reset();
  }

  asio::co_spawn(asio::make_strand(runtime.io), corv::run_daemon(runtime, signals ? &*signals : nullptr),
                 [&](std::exception_ptr error, std::optional<corv::ServiceError> failure) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       failure = corv::ServiceError::message(e.what());
                     }
                   }
                   if (failure) {
                     fmt::print(stderr, "Erro: {}\n", corv::service_error_text(*failure));
                     std::fflush(stderr);
                     std::fflush(stdout);
                     std::_Exit(1);
                   }
                   runtime.io.stop();
                 });

  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&] { runtime.io.run(); });
  runtime.io.run();
  for (auto& t : threads) t.join();

  // The item tasks normally returned within the shut-down's wait; one that
  // did not is left behind with the rest of the process (its end would no
  // longer be saved), rather than holding the exit up without bound.
  if (!corv::wait_for_item_tasks(std::chrono::seconds(2))) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  runtime.blocking.join();
  std::fflush(stdout);
  return 0;
}
