/*
 * Cuts white space off both ends of a UTF-8 view without copying, so the result points into the
 * caller's buffer. One loop walks forward a sequence at a time, a second walks back from the end,
 * and each stops at the first code point that is not white space.
 */
#include "picker/text_trim.hpp"

#include <cstddef>

namespace corv {
namespace {

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The code point of the well-formed sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t len) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = p[0] & kLeadMask[len];
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(p[begin]);
    // The length test comes first, so decode never reads past the end of the view.
    if (begin + len > text.size() || !is_white_space(decode(p + begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (p[start] & 0xC0) == 0x80) --start;
    std::size_t len = end - start;
    // For 61 E3 80 80 ("a" and U+3000), start moves back to E3, len is 3 and end drops from 4 to
    // 1.
    if (len != sequence_length(p[start]) || !is_white_space(decode(p + start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corv
