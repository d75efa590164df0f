#pragma once
// Keeps a fault that repeats from flooding the log: the first occurrence of a
// kind is written as it is, later ones within the interval are only counted,
// and at most one line per interval and kind names how many were held back.
// A kind is what stays the same from one occurrence to the next (an error and
// the operation that met it), not the whole text, which may name a varying
// address or port.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds kInterval{10};

  explicit RepeatLimiter(std::chrono::milliseconds interval = kInterval, Now now = &Clock::now);

  // One occurrence of `kind`; the line to write now, if any: the message
  // itself, or the message with the count of repeats held back since the
  // kind's last line. `message` is asked for only when a line is written,
  // so a flood of held-back repeats costs no formatting.
  std::optional<std::string> note(std::string_view kind, const std::function<std::string()>& message);
  std::optional<std::string> note(std::string_view kind, std::string_view message) {
    return note(kind, [message] { return std::string(message); });
  }

  // The count lines of kinds whose repeats were held back and whose interval
  // has passed with no new occurrence to carry them: a fault that stopped
  // still has its repeats told. Call it now and then, or at next_due().
  std::vector<std::string> due();

  // When the first held-back count comes due; nothing while none is held.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Kind {
    Clock::time_point last_line;
    std::uint64_t held = 0;
    std::string message;  // of the kind's last line
  };

  std::string count_line(const Kind& k, Clock::time_point now) const;

  std::chrono::milliseconds interval_;
  Now now_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace corv
