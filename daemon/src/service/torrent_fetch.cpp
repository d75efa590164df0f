// Reading the torrent source: a local .torrent file, or the body of an
// http(s) address fetched with libcurl. Both are capped in size, since the
// whole file is held in memory and handed to libtorrent's parser.
#include "torrent_fetch.hpp"

#include "corv/os_error.hpp"
#include "torrent.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

namespace {

constexpr std::string_view kFileError = "Não foi possível ler o arquivo .torrent: ";

// What on_body needs for one transfer. `out` is borrowed and must outlive the transfer; too_large
// lets the caller tell a stop at the cap from other write errors.
struct Sink {
  std::string* out;
  std::uint64_t cap;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never grows past the cap; one of exactly cap bytes still
  // passes.
  if (sink->out->size() + n > sink->cap) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->out->append(data, n);
  return n;
}

// A non-zero return makes libcurl abort. It calls this regularly even while no data arrives, so a
// cancel also ends a stalled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelToken*>(user)->cancelled() ? 1 : 0;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

bool is_http_address(std::string_view text) {
  const auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// Has three outcomes: text that names no regular file comes back as an address for the caller to
// handle, a readable file as its bytes, and a regular file that cannot be read or is too large as
// an error text.
Result<TorrentSource, std::string> read_torrent_file(std::string_view url) {
  const std::string text = trim_unicode_space(url);
  struct stat st {};
  if (text.empty() || ::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return TorrentSource{TorrentAddress{text}};
  }
  // O_NONBLOCK: should the path turn into a FIFO between the two checks,
  // opening it must not hang the item.
  const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(fmt::format("{}{}", kFileError, os_error_text(errno)));
  std::string bytes;
  int err = 0;
  // Looks at the opened file itself, since the path may have come to name something else after the
  // first check.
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
      // Checked again while reading, because the file can grow after its size was taken.
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxTorrentFileSize) {
        err = EFBIG;
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // Errors above are collected in err instead of returned, so the descriptor is closed on every
  // path.
  if (err != 0) return fail(fmt::format("{}{}", kFileError, os_error_text(err)));
  return TorrentSource{TorrentBytes{std::move(bytes)}};
}

TorrentFetch fetch_torrent_url(const std::string& url, const Config& settings,
                               const CancelToken& token, std::uint64_t cap) {
  // Runs curl_global_init once, before the first handle; the initialization of a local static is
  // safe between item threads.
  static CurlGlobal global;
  TorrentFetch result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.data = "Erro de rede: curl_easy_init falhou";
    return result;
  }
  std::string body;
  Sink sink{&body, cap};
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = [&] {
    std::string ua = trim_unicode_space(settings.user_agent);
    return ua.empty() ? std::string("Corvane/0.1.0") : ua;
  }();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes as the address, so a server cannot lead the
  // transfer to another one such as file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals for time-outs, which does not suit a process with many
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout_secs));
  // The read time-out: give up when nothing arrives for that long.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.read_timeout_secs));
  // Refuses early when the server announces a larger size; on_body still counts, for bodies that
  // come without a length.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  if (!settings.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  // The cast only fits the option's void pointer; on_progress turns it back to const and just
  // reads.
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<CancelToken*>(&token));
  // Progress calls are off by default; without this line on_progress would not run and a cancel
  // would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // The order matters: a cancel and a stop at the cap also surface as libcurl errors, so both are
  // tested before rc. A cancel that arrives just as the transfer completes still wins, and the
  // body is dropped.
  if (token.cancelled()) {
    result.kind = TorrentFetch::Kind::Cancelled;
  } else if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    result.data = fmt::format("Erro de rede: o arquivo .torrent passa de {} bytes", cap);
  } else if (rc != CURLE_OK) {
    // The buffer starts out zeroed; when libcurl left no detail in it, the general text for the
    // code is used.
    result.data = fmt::format("Erro de rede: {}", error[0] != '\0' ? error : curl_easy_strerror(rc));
  } else if (status < 200 || status > 299) {
    // libcurl reports CURLE_OK for a 404 too, so the status is checked apart, lest an error page
    // be taken for a torrent.
    result.data = fmt::format("O servidor respondeu com o status {}", status);
  } else {
    result.kind = TorrentFetch::Kind::Ok;
    result.data = std::move(body);
  }
  return result;
}

}  // namespace corv
