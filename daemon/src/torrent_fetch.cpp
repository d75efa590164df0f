// Reading the torrent source: a local .torrent file, or the body of an
// http(s) address fetched with the service's HTTP client. Both are capped in
// size, since the whole file is held in memory and handed to libtorrent.
#include "torrent_fetch.hpp"

#include "corv/engine_error.hpp"
#include "corv/finalize.hpp"
#include "corv/os_error.hpp"
#include "torrent.hpp"
#include "trim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

namespace {

constexpr std::string_view kFileError = "Não foi possível ler o arquivo .torrent: ";

// The queue takes "magnet:?" in any letter case, but libtorrent's parser
// knows the scheme only in lower case.
std::string lower_magnet_scheme(std::string text) {
  constexpr std::string_view kScheme = "magnet:?";
  if (ascii_lowercase(std::string_view(text).substr(0, kScheme.size())) == kScheme) {
    text.replace(0, kScheme.size(), kScheme);
  }
  return text;
}

}  // namespace

Result<TorrentSource, std::string> read_torrent_file(std::string_view url) {
  const std::string text = trim_unicode(url);
  struct stat st {};
  if (text.empty() || ::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return TorrentSource{TorrentAddress{lower_magnet_scheme(text)}};
  }
  // O_NONBLOCK: should the path turn into a FIFO between the two checks,
  // opening it must not hang the item.
  const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fmt::format("{}{}", kFileError, os_error_text(errno)));
  std::string bytes;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxTorrentFileSize) {
    err = EFBIG;
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxTorrentFileSize) {
        err = EFBIG;
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (err != 0) return fail(fmt::format("{}{}", kFileError, os_error_text(err)));
  return TorrentSource{TorrentBytes{std::move(bytes)}};
}

TorrentFetch fetch_torrent_url(const std::string& url, const HttpClientHandle& client,
                               const CancelToken& token, std::uint64_t cap) {
  TorrentFetch result;
  std::string body;
  std::uint16_t status = 0;
  bool too_large = false;
  Connection connection(client);
  const HttpRequest request{url, nullptr, {}};
  auto ended = connection.get(
      request,
      {.on_head =
           [&](const ResponseHead& head) {
             status = head.status;
             return head.status >= 200 && head.status <= 299 ? Flow::Continue : Flow::Stop;
           },
       .on_chunk =
           [&](std::span<const char> bytes) {
             if (body.size() + bytes.size() > cap) {
               too_large = true;
               return Flow::Stop;
             }
             body.append(bytes.data(), bytes.size());
             return Flow::Continue;
           }},
      &token);
  if (token.cancelled() || (ended.ok() && *ended == Ending::Cancelled)) {
    result.kind = TorrentFetch::Kind::Cancelled;
  } else if (!ended.ok()) {
    result.data = engine_error_text(ended.error());
  } else if (too_large) {
    result.data = engine_error_text(
        EngineError::network(fmt::format("o arquivo .torrent passa de {} bytes", cap)));
  } else if (status < 200 || status > 299) {
    result.data = engine_error_text(EngineError::http_status(status));
  } else {
    result.kind = TorrentFetch::Kind::Ok;
    result.data = std::move(body);
  }
  return result;
}

}  // namespace corv
