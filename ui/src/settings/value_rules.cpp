/*
 * Turns typed text and mouse drags into values held within a row's bounds, and formats those
 * values for display. Typed text goes through parse_typed_number first, then through typed_whole
 * or typed_within, which also finish the two drag rules, so both kinds of input share the same
 * limits. The zoom paths, typed or from the rail, all end in snap_zoom. The functions keep no
 * state and can be called in any order.
 */
#include "settings/value_rules.hpp"

#include "text/text_case.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace corv {

std::optional<double> parse_typed_number(std::string_view text) {
  text = trim_white_space(text);
  // std::from_chars rejects a leading plus, so it is stripped here; a second sign is refused, or
  // "+-5" would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::string digits(text);
  std::replace(digits.begin(), digits.end(), ',', '.');
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Beyond a double: a huge number still means "as much as possible", a
    // tiny one is zero.
    const bool negative = digits.starts_with('-');
    const std::string_view body = std::string_view(digits).substr(negative ? 1 : 0);
    // "1e-400" is caught by its exponent sign; a long "0.00…1" by having only zeros before its
    // point.
    const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos ||
                      body.find_first_not_of('0') == body.find('.');
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // "12abc" stops before the end and is refused. "inf" passes, and the bounding functions turn it
  // into a limit.
  if (ec != std::errc() || ptr != end || std::isnan(value)) return std::nullopt;
  return value;
}

std::uint64_t typed_whole(double typed, std::uint64_t max) {
  // Written as a negation so that NaN also gives 0.
  if (!(typed > 0.0)) return 0;
  // Must precede the cast: converting a double too large for 64 bits is undefined.
  if (typed >= static_cast<double>(max)) return max;
  return static_cast<std::uint64_t>(std::trunc(typed));
}

double typed_within(double typed, double lo, double hi) {
  // std::clamp would hand NaN back, since its comparisons are all false.
  if (std::isnan(typed)) return lo;
  return std::clamp(typed, lo, hi);
}

std::uint32_t stepper_copy(std::uint64_t stored, std::uint32_t min, std::uint32_t max) {
  const std::uint64_t fitted = stored > std::numeric_limits<std::uint32_t>::max() ? 1 : stored;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fitted, min, max));
}

bool can_step_down(std::uint32_t value, std::uint32_t min) { return min < value; }
bool can_step_up(std::uint32_t value, std::uint32_t max) { return value < max; }

std::uint64_t dragged_whole(std::uint64_t start, double points, double per_point, std::uint64_t max) {
  // From 100, -20 points at 8 each gives -60, which typed_whole turns into 0.
  const double moved = std::round(static_cast<double>(start) + points * per_point);
  return typed_whole(moved, max);
}

double dragged_tenths(double start, double points, double lo, double hi) {
  const double moved = std::round((start + points * 0.1) * 10.0) / 10.0;
  return typed_within(moved, lo, hi);
}

std::uint64_t port_copy(std::uint16_t port) { return port; }

std::uint16_t port_store(std::uint64_t copy) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(copy, std::numeric_limits<std::uint16_t>::max()));
}

float snap_zoom(double value) {
  if (std::isnan(value)) return kZoomMin;
  // Steps count from the minimum: 1.13 lies 6.6 steps up, rounds to 7 and gives 1.15.
  const double steps = std::round((value - static_cast<double>(kZoomMin)) / kZoomStep);
  const auto snapped = static_cast<float>(static_cast<double>(kZoomMin) + steps * kZoomStep);
  return std::clamp(snapped, kZoomMin, kZoomMax);
}

float zoom_at(double fraction) {
  fraction = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  return snap_zoom(static_cast<double>(kZoomMin) + fraction * static_cast<double>(kZoomMax - kZoomMin));
}

double zoom_fraction(float zoom) {
  const double f = (static_cast<double>(zoom) - kZoomMin) / (static_cast<double>(kZoomMax) - kZoomMin);
  return std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0);
}

std::optional<float> parse_zoom_text(std::string_view text) {
  text = trim_white_space(text);
  // parse_typed_number trims again, so "115 %" works too. "300" becomes 3.0 and is held at the
  // maximum.
  if (text.ends_with('%')) text.remove_suffix(1);
  const std::optional<double> percent = parse_typed_number(text);
  if (!percent) return std::nullopt;
  return snap_zoom(*percent / 100.0);
}

std::string whole_text(std::uint64_t value, std::string_view suffix) { return fmt::format("{}{}", value, suffix); }

std::string tenths_text(double value) { return fmt::format("{:.1f}", value); }

std::string zoom_text(float zoom) { return fmt::format("{:.0f}%", static_cast<double>(zoom) * 100.0); }

// Without a precision, fmt writes the shortest text that reads back as the same double.
std::string plain_number_text(double value) { return fmt::format("{}", value); }

}  // namespace corv
