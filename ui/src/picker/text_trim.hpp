#pragma once
#include <string_view>

namespace corv {

// `text` (valid UTF-8) without the white space at both ends, white space
// taken in the Unicode sense (the White_Space property), not just ASCII.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corv
