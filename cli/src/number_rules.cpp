#include "number_rules.hpp"

#include <charconv>
#include <limits>

namespace corv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only from here on: std::from_chars would take a "-" for signed
// types, so the sign is dealt with by the callers.
template <class T>
std::optional<T> parse_digits(std::string_view digits) {
  if (digits.empty() || !is_digit(digits.front())) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits<std::uint64_t>(text);
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!negative) return parse_digits<std::int64_t>(text);
  // The magnitude of the most negative value does not fit the positive range,
  // so read it unsigned and negate.
  auto magnitude = parse_digits<std::uint64_t>(text);
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (!magnitude || *magnitude > limit) return std::nullopt;
  if (*magnitude == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_connections(std::string_view text) { return parse_decimal_u64(text); }

std::optional<std::uint32_t> parse_retries(std::string_view text) {
  auto value = parse_decimal_i64(text);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_id(std::string_view text) { return parse_decimal_u64(text); }

}  // namespace corv
