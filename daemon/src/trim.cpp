/*
 * Strips Unicode white space from both ends of a UTF-8 string in one forward pass, matching the
 * encoded bytes directly and leaving inner white space and malformed bytes as they are.
 */
#include "trim.hpp"

#include <algorithm>

namespace corv {
namespace {

// Length of the Unicode white-space character at pos (0 when there is none).
std::size_t white_space_len(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  std::size_t left = s.size() - pos;
  // The remaining length is tested first, so a sequence cut off at the end is never read past.
  if (c == 0xC2 && left >= 2 && (b(pos + 1) == 0x85 || b(pos + 1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && b(pos + 1) == 0x9A && b(pos + 2) == 0x80) return 3;
  if (c == 0xE2 && left >= 3) {
    unsigned char c1 = b(pos + 1), c2 = b(pos + 2);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
  }
  if (c == 0xE3 && left >= 3 && b(pos + 1) == 0x80 && b(pos + 2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = white_space_len(s, start);
    if (n == 0) break;
    start += n;
  }
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = start, pos = start;
  while (pos < s.size()) {
    std::size_t n = white_space_len(s, pos);
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      // The lead byte alone gives the step; a stray continuation byte counts as one, and min keeps
      // a truncated character within the string.
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      pos = std::min(s.size(), pos + len);
      end = pos;
    } else {
      pos += n;
    }
  }
  // For input that is all white space, end still equals start and the result is empty.
  return std::string(s.substr(start, end - start));
}

}  // namespace corv
