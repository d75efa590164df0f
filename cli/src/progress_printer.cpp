/*
 * Redraws the line from a thread of its own, which reads the shared counters until stop() or the
 * destructor ends it.
 */
#include "progress_printer.hpp"

#include "progress_line.hpp"

#include <fmt/format.h>

namespace corv {

// The thread starts here and uses the other members at once, so it must stay the last one
// declared.
ProgressPrinter::ProgressPrinter(const Progress& progress, std::FILE* out, std::chrono::milliseconds interval)
    : progress_(progress), out_(out), interval_(interval), thread_([this](std::stop_token st) { run(st); }) {}

ProgressPrinter::~ProgressPrinter() { stop(); }

void ProgressPrinter::stop() {
  // A joined thread is no longer joinable, so the destructor may follow an explicit stop().
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void ProgressPrinter::run(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto next = start;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const std::uint64_t downloaded = progress_.downloaded.load(std::memory_order_relaxed);
    const std::uint64_t total = progress_.total.load(std::memory_order_relaxed);
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    const std::string text = fmt::format("\r\x1b[2K{}", progress_line(downloaded, total, elapsed));
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // Ticks keep their schedule; a late tick is not made up for twice.
    next += interval_;
    if (next < clock::now()) next = clock::now();
    // The predicate is never true: only the deadline or a stop request ends the wait.
    wake_.wait_until(lock, stop, next, [] { return false; });
  }
}

}  // namespace corv
