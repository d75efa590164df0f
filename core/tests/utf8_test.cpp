#include "corv/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

TEST(Utf8, WellFormedAndMalformed) {
  const std::vector<std::string> good = {
      "", "ascii", "Conclu\xc3\xad" "do", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf",
  };
  const std::vector<std::string> bad = {
      "\xff",              // never a UTF-8 byte
      "\x80",              // lone continuation
      "\xc3",              // truncated
      "\xc3\x28",          // bad continuation
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xaf",      // overlong three-byte
      "\xed\xa0\x80",      // surrogate U+D800
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "ok\xe2\x82",  // truncated at the end
  };
  for (const auto& s : good) EXPECT_TRUE(json::is_utf8(s)) << s;
  for (const auto& s : bad) EXPECT_FALSE(json::is_utf8(s));
}

}  // namespace
}  // namespace corv
