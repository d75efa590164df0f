#pragma once
#include <string>
#include <string_view>

namespace corv {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one
// replacement per maximal invalid prefix, as the WHATWG decoder does).
std::string utf8_lossy(std::string_view bytes);

}  // namespace corv
