#pragma once
// Fetching a .torrent file over HTTP for the torrent bridge: libtorrent no
// longer fetches URLs itself. No libtorrent or asio here.
#include "corv/cancel.hpp"
#include "corv/config.hpp"

#include <cstdint>
#include <string>

namespace corv {

struct TorrentFetch {
  enum class Kind { Ok, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string data;  // Ok: the body; Failed: the error's text
};

// GET of an http(s) URL with the settings' proxy, user agent and time-outs;
// at most `cap` bytes of body (more fails), stops early when cancelled.
TorrentFetch fetch_torrent_url(const std::string& url, const Config& settings,
                               const CancelToken& token, std::uint64_t cap);

// True for a text that starts with "http://" or "https://" (case ignored).
bool is_http_address(std::string_view text);

}  // namespace corv
