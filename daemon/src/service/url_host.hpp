#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corv {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; may be empty
};

// Reads an absolute URL; nothing when it does not parse.
std::optional<UrlParts> parse_url_parts(std::string_view url);

// The lower-cased host of an http(s) URL; empty when it does not parse or has
// no host. The scheduler's per-host budget counts running items by this.
std::string url_host(std::string_view url);

}  // namespace corv
