/*
 * Lets the first message of a kind through at once and counts repeats inside the interval instead
 * of repeating the text. The count comes out either with the next note() after the interval or
 * through due(), whichever runs first, and both restart the interval. No lock is taken here;
 * RepeatLog calls it under its own mutex.
 */
#include "corv/repeat_limiter.hpp"

#include <fmt/format.h>

namespace corv {

RepeatLimiter::RepeatLimiter(std::chrono::milliseconds interval, Now now) : interval_(interval), now_(std::move(now)) {}

std::string RepeatLimiter::count_line(const Kind& k, Clock::time_point now) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - k.last_line).count();
  return fmt::format("{} (mais {} {} nos últimos {} s)", k.message, k.held, k.held == 1 ? "vez" : "vezes", seconds);
}

std::optional<std::string> RepeatLimiter::note(std::string_view kind, const std::function<std::string()>& message) {
  const auto now = now_();
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) {
    // Kinds that went quiet are forgotten, so the map holds only the
    // faults of the last interval however many kinds come and go.
    std::erase_if(kinds_, [&](const auto& entry) {
      // A kind with held repeats stays, since erasing it would lose a count not yet told.
      return entry.second.held == 0 && now - entry.second.last_line >= interval_;
    });
    std::string text = message();
    kinds_.emplace(std::string(kind), Kind{now, 0, text});
    return text;
  }
  Kind& k = it->second;
  if (now - k.last_line < interval_) {
    ++k.held;
    return std::nullopt;
  }
  k.message = message();
  if (k.held == 0) {
    k.last_line = now;
    return k.message;
  }
  // This occurrence is told together with the ones held back.
  ++k.held;
  // Built before last_line moves, as the seconds are measured from it: a line at 0 s, repeats at
  // 10 s and 20 s and this one at 65 s give 3 "vezes" in 65 s.
  std::string line = count_line(k, now);
  k.last_line = now;
  k.held = 0;
  return line;
}

std::vector<std::string> RepeatLimiter::due() {
  const auto now = now_();
  std::vector<std::string> lines;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& k = it->second;
    if (now - k.last_line < interval_) {
      ++it;
      continue;
    }
    if (k.held == 0) {
      it = kinds_.erase(it);
      continue;
    }
    lines.push_back(count_line(k, now));
    k.last_line = now;
    k.held = 0;
    ++it;
  }
  return lines;
}

std::optional<RepeatLimiter::Clock::time_point> RepeatLimiter::next_due() const {
  std::optional<Clock::time_point> first;
  for (const auto& [name, k] : kinds_) {
    // Nothing held means nothing to tell, so no deadline.
    if (k.held == 0) continue;
    const auto at = k.last_line + interval_;
    if (!first || at < *first) first = at;
  }
  return first;
}

}  // namespace corv
