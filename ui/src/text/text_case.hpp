#pragma once
// Unicode-aware text helpers for search and name sorting. The search box and
// the file names are UTF-8 and may hold any script, so ASCII-only folding
// would miss matches such as "ÇÃO" against "ção".
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// Full Unicode lower-case mapping (context-sensitive, e.g. a final capital
// sigma becomes "ς"), independent of the process locale.
std::string lower_text(std::string_view utf8);

// Removes leading and trailing characters that have the Unicode White_Space
// property (not only blanks: no-break space, ideographic space, ...).
std::string_view trim_white_space(std::string_view utf8);

// Full Unicode upper-case mapping, independent of the process locale.
std::string upper_text(std::string_view utf8);

// The runs of `utf8` between White_Space characters, in order; bytes that
// are not UTF-8 count as part of a run.
std::vector<std::string> split_white_space(std::string_view utf8);

}  // namespace corv
