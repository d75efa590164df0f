/*
 * Checks the number parsers against tables of text and expected result, where an empty optional
 * means refusal. The connections, retries and id tests each run their own rows first and then the
 * shared malformed texts, so those three parsers have to agree on what is not a number. The last
 * test covers the signed 64-bit parser at its two limits.
 */
#include "number_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

template <class T>
struct Case {
  std::string text;
  std::optional<T> expected;  // nullopt: refused
};

using U64 = std::optional<std::uint64_t>;
using U32 = std::optional<std::uint32_t>;

// Forms the argument parser's own conversion gets wrong must all be refused.
const std::vector<std::string> kAlwaysRefused = {
    "", " ", "+", "-", "abc", "8x", "x8", " 8", "8 ", "\t8", "0x10", "1e3", "1.0", "++1", "+-1", "-+1", "1_000",
};

TEST(NumberRules, ConnectionsTable) {
  const std::vector<Case<std::uint64_t>> cases = {
      {"0", 0},
      {"8", 8},
      {"+40", 40},
      {"010", 10},  // decimal, never octal
      {"18446744073709551615", UINT64_MAX},
      {"018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // no saturation
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},  // no wrap-around
      {"-0", std::nullopt},
  };
  // The quotes in the failure message make leading and trailing blanks visible, as in ' 8'.
  for (const auto& c : cases) EXPECT_EQ(parse_connections(c.text), c.expected) << "'" << c.text << "'";
  // U64() holds no value, so a parser that turned bad text into 0 would fail here.
  for (const auto& t : kAlwaysRefused) EXPECT_EQ(parse_connections(t), U64()) << "'" << t << "'";
}

TEST(NumberRules, RetriesTable) {
  const std::vector<Case<std::uint32_t>> cases = {
      {"0", 0u},
      {"5", 5u},
      {"+7", 7u},
      {"-0", 0u},  // read as a signed number first
      {"010", 10u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retries(c.text), c.expected) << "'" << c.text << "'";
  for (const auto& t : kAlwaysRefused) EXPECT_EQ(parse_retries(t), U32()) << "'" << t << "'";
}

TEST(NumberRules, IdTable) {
  const std::vector<Case<std::uint64_t>> cases = {
      {"0", 0},
      {"7", 7},
      {"+3", 3},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_id(c.text), c.expected) << "'" << c.text << "'";
  for (const auto& t : kAlwaysRefused) EXPECT_EQ(parse_id(t), U64()) << "'" << t << "'";
}

TEST(NumberRules, SignedLimits) {
  // The magnitude here is one more than INT64_MAX, so parsing the digits as a positive signed
  // number and negating afterwards would overflow.
  EXPECT_EQ(parse_decimal_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_decimal_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_decimal_i64("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("9223372036854775808"), std::nullopt);
}

}  // namespace
}  // namespace corv
