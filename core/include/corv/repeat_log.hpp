#pragma once
// A RepeatLimiter that writes its own lines, for a fault met on any thread:
// the first occurrence of a kind goes out at once, and the count of the
// repeats held back goes out by a timer of the log's own as soon as its
// interval is up, whether or not the fault comes again.
#include "corv/repeat_limiter.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace corv {

class RepeatLog {
 public:
  // Receives every line, on the caller's thread or on the timer's.
  using Sink = std::function<void(const std::string&)>;

  explicit RepeatLog(Sink sink, std::chrono::milliseconds interval = RepeatLimiter::kInterval);
  // Stops the timer; counts not yet due are dropped.
  ~RepeatLog();
  RepeatLog(const RepeatLog&) = delete;
  RepeatLog& operator=(const RepeatLog&) = delete;

  // One occurrence of `kind` (see RepeatLimiter::note); its line, if one is
  // due now, goes to the sink before this returns.
  void note(std::string_view kind, const std::function<std::string()>& message);
  void note(std::string_view kind, std::string_view message) {
    note(kind, [message] { return std::string(message); });
  }

  // Ends the timer; later notes still write their first lines.
  void stop();

 private:
  void run(std::stop_token stop);

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  RepeatLimiter limiter_;
  std::jthread timer_;  // last: started once the rest is ready, ended first
};

}  // namespace corv
