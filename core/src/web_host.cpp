#include "web_host.hpp"

#include "corv/finalize.hpp"
#include "hex_digit.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace corv {

namespace {

// Every "%XX" becomes its byte; a "%" without two hex digits stays as it is
// (and is then refused as a host character).
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool has_ace_label(std::string_view domain) {
  for (const auto label : split_dots(domain)) {
    if (ascii_lowercase(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

// UTS #46 as the URL rules set it: no hyphen or DNS length checks, no STD3
// rules, the bidi and joiner rules on, non-transitional. The object is
// immutable and may be shared by every thread.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &err);
    return U_SUCCESS(err) ? made : nullptr;
  }();
  return idna;
}

// The errors that only the checks left off above would raise.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

Result<std::string, EngineError> domain_to_ascii(const std::string& domain) {
  const auto bad = [] { return fail(EngineError::invalid_url("invalid international domain name")); };
  // A plain ASCII name without punycode labels only needs its letters lowered.
  if (is_ascii(domain) && !has_ace_label(domain)) return ascii_lowercase(domain);
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return bad();
  std::string out(domain.size() * 4 + 64, '\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && round == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err) || (info.errors & ~kIgnoredIdnaErrors) != 0 || n <= 0) return bad();
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return bad();
}

// Forbidden domain code points of the URL rules, once the name is ASCII.
bool forbidden_in_domain(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos;
}

// An IPv4 part: decimal, "0x" hexadecimal or "0" octal; empty is nothing.
// Values above 2^32 are kept as 2^32 + 1, which every limit refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (const char c : s) {
    const int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string, EngineError> ipv4_address(std::string_view domain) {
  const auto bad = [] { return fail(EngineError::invalid_url("invalid IPv4 address")); };
  auto parts = split_dots(domain);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return bad();
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return bad();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return bad();
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return bad();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

}  // namespace

Result<std::string, EngineError> read_web_host(std::string_view raw) {
  if (raw.empty()) return fail(EngineError::invalid_url("empty host"));
  auto ascii = domain_to_ascii(percent_decode(raw));
  if (!ascii) return ascii;
  if (ascii->empty()) return fail(EngineError::invalid_url("empty host"));
  for (const char c : *ascii)
    if (forbidden_in_domain(c)) return fail(EngineError::invalid_url("invalid domain character"));
  if (ends_in_a_number(*ascii)) return ipv4_address(*ascii);
  return ascii;
}

}  // namespace corv
