#pragma once
// The host of an http or https address, read as a browser's address bar reads
// it (the WHATWG host parser for special schemes, bracketed IPv6 aside).
#include <string>
#include <string_view>

#include "corv/engine_error.hpp"
#include "corv/result.hpp"

namespace corv {

// `raw` is the host as written, without user info, port or brackets. The
// result is plain ASCII that DNS and the Host header take as it is: escapes
// decoded, international names mapped to their "xn--" form (UTS #46),
// letters in lower case, and a host that ends in a number written as a
// dotted IPv4 address. InvalidUrl with the parser's description otherwise.
Result<std::string, EngineError> read_web_host(std::string_view raw);

}  // namespace corv
