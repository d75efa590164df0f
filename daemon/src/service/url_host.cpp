/*
 * Splits a URL into lower-cased scheme and host with libcurl's URL parser, without any network
 * access. url_host builds on parse_url_parts and turns a failed parse into an empty string.
 */
#include "url_host.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace corv {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return s;
}

// The string is allocated by libcurl, so it is copied and then released with curl_free.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  // c_str() would end at an embedded NUL, and only the part before it would be parsed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // The flag lets schemes that libcurl cannot transfer parse as well.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lower_ascii(get_part(u.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = lower_ascii(get_part(u.get(), CURLUPART_HOST).value_or(""));
  return parts;
}

std::string url_host(std::string_view url) {
  auto parts = parse_url_parts(url);
  return parts ? parts->host : std::string{};
}

}  // namespace corv
