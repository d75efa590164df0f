#pragma once
// Reading a .torrent address over HTTP for the torrent bridge: libtorrent no
// longer fetches URLs itself. No libtorrent or asio here.
#include "corv/cancel.hpp"
#include "corv/http_client.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corv {

struct TorrentFetch {
  enum class Kind { Ok, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string data;  // Ok: the body; Failed: the error's text
};

// GET of an http(s) URL through the service's client; a body above `cap`
// bytes fails, and the token ends the request early.
TorrentFetch fetch_torrent_url(const std::string& url, const HttpClientHandle& client,
                               const CancelToken& token, std::uint64_t cap);

}  // namespace corv
