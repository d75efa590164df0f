#pragma once
// What the clients make of one reply line.
#include "corv/response.hpp"
#include "corv/result.hpp"

#include <string>
#include <string_view>

namespace corv {

// Reads one reply line (its final line feed included). Failures of the text
// and of the envelope end with " at line {} column {}"; failures of the
// payload carry no position.
Result<Response, std::string> decode_response(std::string_view line);

}  // namespace corv
