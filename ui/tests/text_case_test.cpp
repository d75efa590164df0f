/*
 * Compares the output of lower_text and trim_white_space byte for byte with tables of UTF-8
 * strings. The two tests share no state. Each loops over its own table and streams the input, so a
 * failure names its row.
 */
#include "text/text_case.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

// Lowering can change the byte length: C4 B0 is two bytes and becomes three, "i" plus CC 87.
TEST(LowerText, FullUnicodeMapping) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Manual.PDF", "manual.pdf"},
      {"AÇÃO É ÓTIMA", "ação é ótima"},
      {"ΟΔΟΣ", "οδος"},             // final sigma
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // capital I with dot: two code points
      {"ÅNGSTRÖM", "ångström"},
      {"日本語.ZIP", "日本語.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_text(c.in), c.out) << c.in;
}

// In the last row "é" ends in A9, as U+2029 (E2 80 A9) does, so the trim must match whole
// sequences, not single bytes.
TEST(TrimWhiteSpace, UnicodeWhiteSpaceBothEnds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  PDF ", "PDF"},
      {"\t\n a b \r\n", "a b"},
      {"\u00A0nbsp\u00A0", "nbsp"},
      {"\u3000全角\u3000", "全角"},
      {"\u2003em\u2029", "em"},
      {"x\u00A0", "x"},
      {"\u200Bzero-width stays", "\u200Bzero-width stays"},  // not White_Space
      {" \t\n\r\v\f", ""},
      {"\xC2\x85\xC2\xA0x\xE2\x80\x80\xE2\x80\xA8\xE2\x80\xAF\xE3\x80\x80", "x"},
      {"\xE1\x9A\x80y\xE2\x81\x9F", "y"},
      // Letters that share bytes with white-space sequences stay.
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corv
