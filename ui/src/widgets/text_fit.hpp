#pragma once
// One-line labels that must not run past a width: cut at a character
// boundary and ended with "…".
#include "widgets/theme.hpp"

#include <string>

namespace corv {

// The text itself when it is at most `max_width` pixels wide in its font and
// size; otherwise its longest prefix (whole UTF-8 characters) that still fits
// with "…" after it, or "…" alone.
std::string fit_text(const StyledText& text, float max_width);

}  // namespace corv
