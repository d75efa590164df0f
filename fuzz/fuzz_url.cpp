// Addresses from outside: download URLs (the engine's reader, which the
// service's add also uses) and proxy addresses. An accepted download URL is
// http or https with a lower-case host, and reads back as itself.
#include "corv/download.hpp"
#include "corv/http_client.hpp"
#include "url_host.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto url = corv::parse_download_url(text);
  if (url) {
    if (url->scheme != "http" && url->scheme != "https") __builtin_trap();
    if (url->host.empty()) __builtin_trap();
    for (char c : url->host) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    for (unsigned char c : url->text) {
      if (c <= 0x20 || c == 0x7f) __builtin_trap();  // sent as it is in the request line
    }
    auto again = corv::parse_download_url(url->text);
    if (!again || again->text != url->text || again->host != url->host) __builtin_trap();
  }
  if (corv::is_http_address(text) != static_cast<bool>(url)) __builtin_trap();
  if (corv::url_host(text) != (url ? url->host : std::string{})) __builtin_trap();

  (void)corv::normalize_proxy(text);
  return 0;
}
