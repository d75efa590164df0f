#pragma once
#include <string>
#include <string_view>

namespace corv {

// Removes leading and trailing Unicode white space.
std::string trim_unicode(std::string_view s);

}  // namespace corv
