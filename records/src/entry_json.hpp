#pragma once
// The JSON form of one "organizer.log" line.
#include "corv/organizer_log.hpp"

#include <string>
#include <string_view>

namespace corv {

// Reads one line holding an Entry object. The failure text is the reader's
// description with " at line 1 column N", the position counted in `line`.
Result<Entry, std::string> decode_entry_line(std::string_view line);

}  // namespace corv
