#include "corv/repeat_log.hpp"

#include <optional>
#include <vector>

namespace corv {

RepeatLog::RepeatLog(Sink sink, std::chrono::milliseconds interval)
    : sink_(std::move(sink)), limiter_(interval), timer_([this](std::stop_token stop) { run(std::move(stop)); }) {}

RepeatLog::~RepeatLog() { stop(); }

void RepeatLog::stop() {
  if (!timer_.joinable()) return;
  timer_.request_stop();
  timer_.join();
}

void RepeatLog::note(std::string_view kind, const std::function<std::string()>& message) {
  std::optional<std::string> line;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    const auto due_before = limiter_.next_due();
    line = limiter_.note(kind, message);
    held = !line && limiter_.next_due() != due_before;
  }
  // The timer learns of a new deadline only when this repeat set one.
  if (held) wake_.notify_all();
  if (line) sink_(*line);
}

void RepeatLog::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (const auto at = limiter_.next_due()) {
      wake_.wait_until(lock, stop, *at, [&] { return limiter_.next_due() != at; });
    } else {
      wake_.wait(lock, stop, [&] { return limiter_.next_due().has_value(); });
    }
    if (stop.stop_requested()) return;
    std::vector<std::string> lines = limiter_.due();
    if (lines.empty()) continue;
    // Written without the lock, so a sink that is slow never holds up the
    // threads that only count.
    lock.unlock();
    for (const auto& l : lines) sink_(l);
    lock.lock();
  }
}

}  // namespace corv
