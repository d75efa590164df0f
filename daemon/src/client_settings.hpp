#pragma once
#include "corv/config.hpp"
#include "corv/http_client.hpp"

namespace corv {

// The HTTP client's options from the settings: the proxy as stored (absent
// when empty), the user agent trimmed (absent when nothing is left), the two
// time-outs in whole seconds.
ClientOptions client_options(const Config& config);

}  // namespace corv
