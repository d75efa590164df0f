#include "widgets/text_fit.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace corv {

namespace {

constexpr std::string_view kEllipsis = "…";

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

std::string fit_text(const StyledText& text, float max_width) {
  if (text_size(text).x <= max_width) return std::string(text.text);

  // Prefix ends that fall on character boundaries; widths grow with the
  // prefix, so the longest fitting one is found by bisection (addresses can
  // be thousands of characters long).
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < text.text.size(); ++i) {
    if (!continuation_byte(text.text[i])) ends.push_back(i);
  }
  const auto width_with_ellipsis = [&](std::size_t end) {
    std::string candidate(text.text.substr(0, end));
    candidate += kEllipsis;
    return text_size(StyledText{candidate, text.font, text.size}).x;
  };
  std::size_t lo = 0;
  std::size_t hi = ends.size();  // ends[0..lo) fit; ends[hi..) do not
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (width_with_ellipsis(ends[mid]) <= max_width) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::string out(lo == 0 ? std::string_view() : text.text.substr(0, ends[lo - 1]));
  out += kEllipsis;
  return out;
}

}  // namespace corv
