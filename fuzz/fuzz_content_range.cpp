// The header numbers of a server's answer: Content-Length and Content-Range.
// Each reader is checked against a plain reference reading of the same rule,
// so a size or offset is never taken from text that does not say it.
#include "corv/probe.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// An optional "+", then digits only, fitting 64 bits.
std::optional<std::uint64_t> reference_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (corv::parse_decimal(text) != reference_decimal(text)) __builtin_trap();

  const std::size_t slash = text.rfind('/');
  const std::string_view total_text = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (corv::content_range_total(text) != reference_decimal(trimmed(total_text))) __builtin_trap();

  std::optional<std::uint64_t> start;
  if (text.starts_with("bytes ")) {
    const std::string_view rest = text.substr(6);
    start = reference_decimal(trimmed(rest.substr(0, rest.find_first_of("-/"))));
  }
  if (corv::content_range_start(text) != start) __builtin_trap();
  return 0;
}
