/*
 * Checks how JSON is written: the text chosen for floats, the punctuation and indentation the
 * Writer adds around values, string escapes, and the UTF-8 and narrowing helpers. A Writer appends
 * to a string the test owns, so each test makes its calls and then compares that string. Some
 * results are also read back with parse() or nlohmann to show that nothing was lost.
 */
#include "corv/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace corv::json {
namespace {

TEST(FloatForm, DoublePrecision) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole values keep ".0", so they read back as floats and not as integers. In these cases 1e-5
  // and 1e15 are still written out, while 1e-6 and 1e16 take an exponent, with a plus sign when it
  // is positive. NaN and the infinities have no JSON form and become null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {1.5, "1.5"},
      {12.34, "12.34"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {-3.25, "-3.25"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64(value), text) << text;
}

TEST(FloatForm, SinglePrecisionUsesItsOwnShortestDigits) {
  // Widened to double, 0.8f would print as 0.8000000119 and more digits, so the digits must be
  // found at float precision. The switch to an exponent differs too: 1e-6 is written out here but
  // not as a double, and 1e13 already has an exponent.
  const std::pair<float, const char*> cases[] = {
      {0.8f, "0.8"},
      {1.0f, "1.0"},
      {1.25f, "1.25"},
      {1.6f, "1.6"},
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f32(value), text) << text;
}

TEST(Writer, CompactFormHasNoWhiteSpace) {
  std::string out;
  // Callers give only values and keys; commas and colons come from the Writer, which must know
  // whether a value is the first in its container.
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(18446744073709551615ULL);
  w.u64(0);
  w.boolean(true);
  w.null();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[18446744073709551615,0,true,null],"b":{},"c":[]})");
}

TEST(Writer, IndentedFormUsesTwoSpaces) {
  std::string out;
  // The second argument turns indentation on. An empty array stays "[]" on one line even then.
  Writer w(out, true);
  w.begin_array();
  w.begin_object();
  w.key("h");
  w.begin_array();
  w.begin_array();
  w.string("a");
  w.string("b");
  w.end_array();
  w.end_array();
  w.key("e");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  EXPECT_EQ(out, "[\n  {\n    \"h\": [\n      [\n        \"a\",\n        \"b\"\n      ]\n    ],\n    \"e\": []\n  }\n]");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  Writer w(out);
  w.string("q\"b\\n\nt\tr\rb\bf\f\x01\x1b\x1f\x7f/V\xc3\xad" "deos");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\nt\\tr\\rb\\bf\\f\\u0001\\u001b\\u001f\x7f/V\xc3\xad" "deos\"");
  // What is written reads back to the same text, here and elsewhere.
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), "q\"b\\n\nt\tr\rb\bf\f\x01\x1b\x1f\x7f/V\xc3\xad" "deos");
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->str, "q\"b\\n\nt\tr\rb\bf\f\x01\x1b\x1f\x7f/V\xc3\xad" "deos");
}

TEST(Writer, PathsMustBeUtf8) {
  std::string out;
  Writer w(out);
  EXPECT_TRUE(w.path("/tmp/V\xc3\xad" "deos"));
  // A refused path adds nothing to the output, as the comparison below shows: a caller can test
  // the result without having to cut off half a string.
  EXPECT_FALSE(w.path("/tmp/\xff"));
  EXPECT_EQ(out, "\"/tmp/V\xc3\xad" "deos\"");
}

TEST(Writer, FloatsReadBackExactly) {
  // The comparison is exact, so the written digits must be enough to reach the same double again,
  // also for 1.0 / 3, which has no finite decimal form.
  for (double d : {0.1, 1.0 / 3, 2.5e20, 1e-7, 123.456, 1e300}) {
    std::string out;
    Writer w(out);
    w.f64(d);
    auto v = parse(out);
    ASSERT_TRUE(v) << out;
    EXPECT_EQ(v->kind == Value::Kind::F64 ? v->f64 : static_cast<double>(v->u64), d) << out;
  }
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_utf8(""));
  // One sequence of each length, from one byte to four.
  EXPECT_TRUE(is_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_utf8("\xe2\x82"));          // cut short
}

TEST(Narrowing, BeyondFloatRangeIsInfinity) {
  EXPECT_EQ(narrow_to_f32(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_f32(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_f32(0.8), 0.8f);
  // As a double this lies slightly above the largest float but nearer to it than to the next step,
  // so it rounds down to max() and not to infinity.
  EXPECT_EQ(narrow_to_f32(3.4028235e38), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace corv::json
