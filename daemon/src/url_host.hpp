#pragma once
#include <string>
#include <string_view>

namespace corv {

// Whether an add may keep this address as an HTTP download: it reads as an
// http or https URL with a host.
bool is_http_address(std::string_view url);

// The lower-cased host of an http(s) URL; empty when it does not parse or has
// no host. The scheduler's per-host budget counts running items by this.
std::string url_host(std::string_view url);

}  // namespace corv
