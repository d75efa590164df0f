#pragma once
// Strict decimal readers for numeric command-line values. The argument parser's
// own conversion takes "0x10", octal "010" and leading spaces, wraps "-1" and
// saturates on overflow; none of that may pass here.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corv {

// An optional "+" and then decimal digits only; nothing else, no overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// An optional "+" or "-" and then decimal digits only; nothing else, no overflow.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// `--connections`: any unsigned 64-bit number, 0 included.
std::optional<std::uint64_t> parse_connections(std::string_view text);
// `--retries`: a signed 64-bit number in 0..=4294967295.
std::optional<std::uint32_t> parse_retries(std::string_view text);
// An item id: any unsigned 64-bit number.
std::optional<std::uint64_t> parse_id(std::string_view text);

}  // namespace corv
