/*
 * Pins down the JSON reader from both sides: broken texts must fail with an exact message and
 * position, and valid ones must give the expected kinds, values, key order and offsets. Broken
 * texts go through failure(), which turns a parse result into one comparable string. Valid texts
 * are checked on the Value itself, or walked by same() in step with the tree nlohmann builds from
 * the same text. The tests share no state, so their order does not matter.
 */
#include "corv/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace corv::json {
namespace {

// A text that parses after all gives "<parsed>", which matches no expected message, so an unwanted
// success shows up as an ordinary mismatch.
std::string failure(std::string_view text) {
  auto v = parse(text);
  if (v) return "<parsed>";
  return v.error().text();
}

struct SyntaxCase {
  // A std::string and not a char pointer, because a case may hold a NUL byte. The last entry
  // passes its length of 5 (quote, a, NUL, b, quote); without it the text would end at the NUL.
  std::string text;
  std::string error;
};

TEST(Reader, SyntaxFailuresGiveTheirTextAndPosition) {
  // Columns count bytes up to and including the one that settled the failure: in "[1 2]" that is
  // the 2, column 4. At the end of input the column is the number of bytes on the line, so "[1,2"
  // gives 4, and a line feed starts the next line at column 0. Bad UTF-8 inside a string is
  // reported at the closing quote, hence column 3 for a lone 0xff byte and column 5 for the
  // three-byte surrogate.
  const SyntaxCase cases[] = {
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n", "EOF while parsing a value at line 2 column 0"},
        SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1,x]", "expected value at line 1 column 4"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1ex", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"[\"a\n\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"[\n1,\n2 x]", "expected `,` or `]` at line 3 column 3"},
        // A NUL inside a text is refused where it enters.
        SyntaxCase{"\"a\\u0000b\"", "NUL character (\\u0000) found while parsing a string at line 1 column 8"},
        SyntaxCase{std::string("\"a\0b\"", 5),
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"}};
  for (const SyntaxCase& c : cases) EXPECT_EQ(failure(c.text), c.error) << "input: " << c.text;
}

TEST(Reader, NestingLimitIs127Levels) {
  // 127 open arrays are the deepest text accepted. One more is refused at the 128th bracket,
  // although the text is balanced.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 128");
  // Arrays and objects share one depth count. Each round adds six bytes and two levels, so level
  // 128 is reached at byte 64 * 6 = 384. Nothing is closed here, so the limit must be reported
  // before the end of input is noticed.
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  EXPECT_EQ(failure(mixed), "recursion limit exceeded at line 1 column 384");
}

// The spelling picks the kind: plain digits give U64, a minus sign gives I64 even for -0, and a
// fraction or exponent gives F64 even for a whole value such as 1e3. Integers that do not fit 64
// bits fall back to F64. Too small a number becomes 0.0, as 1e-400 does, while 1e400 is an error
// in the table above.
TEST(Reader, NumbersKeepTheirWrittenForm) {
  struct Case {
    std::string text;
    Value::Kind kind;
    // A double cannot tell 18446744073709551615 from 18446744073709551616, as both round to 2^64.
    // The kind tells those two cases apart.
    double as_double;
  };
  const Case cases[] = {
      {"0", Value::Kind::U64, 0},
      {"18446744073709551615", Value::Kind::U64, 18446744073709551615.0},
      {"18446744073709551616", Value::Kind::F64, 18446744073709551616.0},
      {"-1", Value::Kind::I64, -1},
      {"-0", Value::Kind::I64, 0},
      {"-9223372036854775808", Value::Kind::I64, -9223372036854775808.0},
      {"-9223372036854775809", Value::Kind::F64, -9223372036854775809.0},
      {"7.0", Value::Kind::F64, 7.0},
      {"1e3", Value::Kind::F64, 1000.0},
      {"1E+2", Value::Kind::F64, 100.0},
      {"2.5e-3", Value::Kind::F64, 0.0025},
      {"1e-400", Value::Kind::F64, 0.0},
      {"0.1", Value::Kind::F64, 0.1},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind, c.kind) << c.text;
    // Reads the field that belongs to the kind and widens it to double, so that one column of the
    // table serves all three kinds.
    double got = v->kind == Value::Kind::U64   ? static_cast<double>(v->u64)
                 : v->kind == Value::Kind::I64 ? static_cast<double>(v->i64)
                                               : v->f64;
    EXPECT_EQ(got, c.as_double) << c.text;
  }
  // Compared as an integer this time, since the table's comparison in double would miss an error
  // in the last digits.
  auto max = parse("18446744073709551615");
  EXPECT_EQ(max->u64, 18446744073709551615ULL);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  auto neg_zero = parse("-0.0");
  EXPECT_TRUE(std::signbit(neg_zero->f64));
}

TEST(Reader, StringsResolveEscapes) {
  auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->str, "a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  // The literal is cut after \xad because a hex escape takes as many hex digits as follow, and the
  // d and e of "deos" are hex digits.
  auto raw = parse("\"V\xc3\xad" "deos\"");
  EXPECT_EQ(raw->str, "V\xc3\xad" "deos");
}

TEST(Reader, ObjectsKeepOrderAndRepeatedKeys) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // A repeated key neither replaces the earlier member nor is refused: both "b" entries stay, in
  // written order, each with its own value.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(v->members[2].value.u64, 3u);
  // The offset just past the key's closing quote: in {"b" the brace is byte 0 and the quote byte
  // 3, so the end is 4.
  EXPECT_EQ(v->members[0].key_end, 4u);
}

TEST(Reader, PositionCountsLinesAndBytes) {
  EXPECT_EQ(position_of("ab\ncd", 5).line, 2u);
  EXPECT_EQ(position_of("ab\ncd", 5).column, 2u);
  EXPECT_EQ(position_of("ab\n", 3).column, 0u);
  EXPECT_EQ(position_of("ab\n", 3).line, 2u);
}

// nlohmann's parser as an independent check of what a valid text holds.
bool same(const Value& v, const nlohmann::json& j) {
  // Kinds are compared as well as values, so a number read as a string or a null read as false
  // counts as a difference.
  switch (v.kind) {
    case Value::Kind::Null: return j.is_null();
    case Value::Kind::Bool: return j.is_boolean() && j.get<bool>() == v.boolean;
    case Value::Kind::U64: return j.is_number_unsigned() && j.get<std::uint64_t>() == v.u64;
    // nlohmann's is_number_integer() holds for its unsigned numbers too, so this case is looser
    // about the kind than the U64 one.
    case Value::Kind::I64: return j.is_number_integer() && j.get<std::int64_t>() == v.i64;
    case Value::Kind::F64: return j.is_number() && j.get<double>() == v.f64;
    case Value::Kind::String: return j.is_string() && j.get<std::string>() == v.str;
    case Value::Kind::Array:
      if (!j.is_array() || j.size() != v.items.size()) return false;
      for (std::size_t i = 0; i < v.items.size(); ++i)
        if (!same(v.items[i], j[i])) return false;
      return true;
    case Value::Kind::Object:
      // Equal sizes plus a match for each member mean equal objects as long as no key repeats.
      // nlohmann keeps one entry per key, so a text with repeated keys would fail here on size.
      // Order is not compared, because nlohmann::json does not keep the written order.
      if (!j.is_object() || j.size() != v.members.size()) return false;
      for (const Member& m : v.members)
        if (!j.contains(m.key) || !same(m.value, j[m.key])) return false;
      return true;
  }
  // Each case above returns, so only a kind without a case gets here, and it counts as a mismatch.
  return false;
}

TEST(Reader, AgreesWithAnIndependentParserOnValidTexts) {
  const char* texts[] = {
      R"({"type":"items","items":[{"id":1,"url":"http://x/é","headers":[["A","b"]],"n":null,"t":true,"f":false}]})",
      R"([0, -5, 1.5, 2.5e10, -0.001, 18446744073709551615, -9223372036854775808, "\u0041\n", {}, []])",
      " \t\r\n {\"nested\": {\"deeper\": [[[1]], {\"x\": \"y\"}]}} \n",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << t << ": " << v.error().text();
    EXPECT_TRUE(same(*v, nlohmann::json::parse(t))) << t;
  }
}

}  // namespace
}  // namespace corv::json
