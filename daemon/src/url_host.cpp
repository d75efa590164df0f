#include "url_host.hpp"

#include "corv/download.hpp"

namespace corv {

// The engine's own reader, so that the service and the engine never disagree
// on what an address means.
bool is_http_address(std::string_view url) {
  auto parsed = parse_download_url(url);
  return parsed && !parsed->host.empty();
}

std::string url_host(std::string_view url) {
  auto parsed = parse_download_url(url);
  return parsed ? parsed->host : std::string{};
}

}  // namespace corv
