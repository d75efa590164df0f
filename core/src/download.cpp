#include "corv/download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "corv/finalize.hpp"
#include "corv/held_folder.hpp"
#include "corv/part_file.hpp"
#include "corv/probe.hpp"
#include "corv/resume_state.hpp"
#include "corv/transfer.hpp"
#include "corv/work_name.hpp"
#include "engine_log.hpp"
#include "web_host.hpp"
#include "work_file_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

namespace fs = std::filesystem;

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20 || c >= 0x7f; }

void percent_encode(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

// User name and password: the bytes a browser percent-encodes there.
bool in_userinfo_set(unsigned char c) {
  return is_c0_or_space(c) || std::string_view("\"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The bytes a browser percent-encodes in the path of an http or https
// address, in its query and in its fragment.
bool in_path_set(unsigned char c) {
  return is_c0_or_space(c) || std::string_view("\"<>`{}").find(static_cast<char>(c)) != std::string_view::npos;
}
bool in_query_set(unsigned char c) {
  return is_c0_or_space(c) || std::string_view("\"#<>'").find(static_cast<char>(c)) != std::string_view::npos;
}
bool in_fragment_set(unsigned char c) {
  return is_c0_or_space(c) || std::string_view("\"<>`").find(static_cast<char>(c)) != std::string_view::npos;
}

// ASCII only, whatever the locale: a host's UTF-8 bytes stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A path segment that a browser reads as "." or "..": curl removes only the
// literal ones, so the escaped forms are made literal first.
std::string_view dot_segment(std::string_view segment) {
  if (equals_nocase(segment, "%2e")) return ".";
  if (equals_nocase(segment, ".%2e") || equals_nocase(segment, "%2e.") || equals_nocase(segment, "%2e%2e")) {
    return "..";
  }
  return segment;
}

// Reads an address the way a browser's address bar does (the WHATWG URL
// rules for http and https), up to what curl's parser then does itself:
// tabs and line breaks vanish; any run of slashes or backslashes after the
// scheme leads to the host (so "http:/h" and "http:\\h" mean "http://h");
// a backslash ends the host and separates path segments like a slash; user
// name and password are percent-encoded; the host is read as the browser
// reads it (read_web_host); "%2e" segments count as dots; and path, query and
// fragment are percent-encoded each with its own set, so a pasted
// "http://host/my file.pdf" works and the server sees what a browser sends.
// The text is handed to curl as a C string, so a NUL before the path would
// cut it short: that is refused instead.
Result<std::string, EngineError> encode_for_parse(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    out.append(text, 0, colon);
    out += "://";
    i = colon + 1;
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
  }

  std::size_t authority_end = text.find_first_of("/\\?#", i);
  if (authority_end == std::string::npos) authority_end = text.size();
  const std::string_view authority = std::string_view(text).substr(i, authority_end - i);
  if (authority.find('\0') != std::string_view::npos) return fail(EngineError::invalid_url("invalid domain character"));
  const std::size_t at = authority.rfind('@');
  // Empty user name and password are no credentials at all.
  const bool credentials = at != std::string_view::npos && at != 0 && authority.substr(0, at) != ":";
  if (credentials) {
    bool in_password = false;
    for (char ch : authority.substr(0, at)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == ':' && !in_password) {
        in_password = true;
        out += ':';
      } else if (in_userinfo_set(c)) {
        percent_encode(out, c);
      } else {
        out += ch;
      }
    }
    out += '@';
  }
  const std::string_view host = authority.substr(at == std::string_view::npos ? 0 : at + 1);
  // Left empty, curl would take the path's first segment for the host.
  if (host.empty()) return fail(EngineError::invalid_url("empty host"));
  if (host.front() == '[') {
    out.append(host);  // IPv6: curl's own reading
  } else {
    const std::size_t port = host.find(':');
    auto name = read_web_host(host.substr(0, port));
    if (!name) return fail(std::move(name).error());
    out += *name;
    if (port != std::string_view::npos) out.append(host.substr(port));
  }

  std::size_t path_end = text.find_first_of("?#", authority_end);
  if (path_end == std::string::npos) path_end = text.size();
  for (std::size_t seg = authority_end; seg < path_end;) {
    // Each segment with the separator in front of it.
    std::size_t next = text.find_first_of("/\\", seg + 1);
    if (next == std::string::npos || next > path_end) next = path_end;
    out += '/';
    for (char ch : dot_segment(std::string_view(text).substr(seg + 1, next - seg - 1))) {
      const auto c = static_cast<unsigned char>(ch);
      if (in_path_set(c)) percent_encode(out, c);
      else out += ch;
    }
    seg = next;
  }
  const std::size_t fragment = text.find('#', path_end);
  for (std::size_t k = path_end; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const bool in_query = fragment == std::string::npos || k < fragment;
    if (k != path_end && k != fragment && (in_query ? in_query_set(c) : in_fragment_set(c))) percent_encode(out, c);
    else out += text[k];
  }
  return out;
}

// Removes a work file of the download beneath its folder, unless it is not
// the download's to remove (another user's, a hard link, not a file); every
// failure is ignored.
void remove_own_quietly(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (treated_as_others(work_file_trust(st))) return;
  ::unlinkat(dir_fd, name.c_str(), 0);
}

enum class StreamEnd { Completed, Cancelled };

// One GET from byte 0 into "{}.part", retried from the start with back-off.
class SingleStream {
 public:
  SingleStream(const HttpClientHandle& client, const DownloadUrl& url, const HeaderMap& headers,
               const DownloadOptions& options, const CancelToken& token, Progress& progress,
               const HeldFolder& folder, const std::string& part_name, std::optional<std::uint64_t> size)
      : conn_(client), url_(url), headers_(headers), options_(options), token_(token), progress_(progress),
        folder_(folder), part_name_(part_name), size_(size) {}

  Result<StreamEnd, EngineError> run(const std::string& state_name) {
    // Taking the lock of an existing "{}.part" first keeps another download
    // of the same name from losing its data to our truncation.
    auto existing = open_part(false);
    if (!existing) return fail(std::move(existing).error());
    if (*existing) file_ = std::make_shared<PartFile>(std::move(**existing));
    // The single stream keeps no record; a stale one would only mislead a
    // later segmented run.
    remove_own_quietly(folder_.fd(), state_name);

    std::uint32_t attempt = 0;
    for (;;) {
      auto result = attempt_once();
      if (result) return *result;
      EngineError error = std::move(result).error();
      if (!is_retryable(error) || attempt >= options_.max_retries) return fail(std::move(error));
      engine_warn_repeating(repeat_kind("stream-retry", error), [&] {
        return fmt::format("Falha no download, tentando de novo: {}", engine_error_text(error));
      });
      if (!sleep_or_cancel(backoff_delay(options_.retry_delay, attempt), token_)) return StreamEnd::Cancelled;
      ++attempt;
    }
  }

  std::shared_ptr<PartFile> file() const { return file_; }

 private:
  Result<StreamEnd, EngineError> attempt_once() {
    progress_.downloaded.store(0);
    std::uint64_t written = 0;
    bool cancelled = false;
    std::optional<EngineError> error;
    auto stop_with = [&](EngineError e) {
      error = std::move(e);
      return Flow::Stop;
    };
    StreamHandlers handlers{
        [&](const ResponseHead& head) {
          if (head.status < 200 || head.status > 299) return stop_with(EngineError::http_status(head.status));
          if (!file_) {
            auto opened = open_part(true);
            if (!opened) return stop_with(std::move(opened).error());
            file_ = std::make_shared<PartFile>(std::move(**opened));
          }
          if (auto st = file_->set_length(0); !st) return stop_with(std::move(st).error());
          return Flow::Continue;
        },
        [&](std::span<const char> chunk) {
          if (options_.throttle && !options_.throttle->acquire(chunk.size(), token_)) {
            cancelled = true;
            return Flow::Stop;
          }
          if (auto st = file_->write_at(written, chunk.data(), chunk.size()); !st) {
            return stop_with(std::move(st).error());
          }
          written += chunk.size();
          progress_.downloaded.store(written);
          // A body that runs past the announced size is not that file; an
          // endless one would otherwise fill the disk and never end. It stops
          // at the first piece past the size, and that piece is kept, so the
          // length the error names is the length of the "{}.part" it leaves.
          if (size_ && written > *size_) return stop_with(EngineError::size_mismatch(*size_, written));
          return Flow::Continue;
        }};
    HttpRequest request{url_.text, &headers_, {{"Accept-Encoding", "identity"}}};
    auto ending = conn_.get(request, handlers, &token_);
    if (cancelled || token_.cancelled()) return StreamEnd::Cancelled;
    if (error) return fail(std::move(*error));
    if (!ending) return fail(std::move(ending).error());
    if (*ending == Ending::Cancelled) return StreamEnd::Cancelled;
    if (!file_) {
      // An answer without a head callback cannot happen; never finalise a
      // file that this attempt did not write.
      return fail(EngineError::network("no response"));
    }
    return StreamEnd::Completed;
  }

  Result<std::optional<PartFile>, EngineError> open_part(bool create) const {
    return PartFile::open(folder_.fd(), part_name_, folder_.path_of(part_name_), create);
  }

  Connection conn_;
  const DownloadUrl& url_;
  const HeaderMap& headers_;
  const DownloadOptions& options_;
  const CancelToken& token_;
  Progress& progress_;
  const HeldFolder& folder_;
  const std::string& part_name_;
  std::optional<std::uint64_t> size_;
  std::shared_ptr<PartFile> file_;
};

}  // namespace

Result<DownloadUrl, EngineError> parse_download_url(std::string_view text) {
  // Leading and trailing spaces and control characters are not part of a URL.
  auto is_trim = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_trim(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trim(text.back())) text.remove_suffix(1);

  // The scheme decides first: a text without one is relative, one other
  // than http or https is refused by name.
  std::size_t colon = 0;
  bool has_scheme = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0]));
  for (; has_scheme && colon < text.size() && text[colon] != ':'; ++colon) {
    const char c = text[colon];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) has_scheme = false;
  }
  if (!has_scheme || colon >= text.size()) return fail(EngineError::invalid_url("relative URL without a base"));
  const std::string scheme = ascii_lowercase(std::string(text.substr(0, colon)));
  if (scheme != "http" && scheme != "https") {
    return fail(EngineError::invalid_url("esquema não suportado: " + scheme));
  }

  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail(EngineError::invalid_url("out of memory"));
  auto owned = encode_for_parse(text);
  if (!owned) return fail(std::move(owned).error());
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned->c_str(), 0);
  if (rc != CURLUE_OK) {
    switch (rc) {
      case CURLUE_NO_HOST:
        return fail(EngineError::invalid_url("empty host"));
      case CURLUE_BAD_PORT_NUMBER:
        return fail(EngineError::invalid_url("invalid port number"));
      case CURLUE_BAD_HOSTNAME:
        return fail(EngineError::invalid_url("invalid domain character"));
      default:
        return fail(EngineError::invalid_url(curl_url_strerror(rc)));
    }
  }
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return fail(EngineError::invalid_url("empty host"));
  // Host names are case-insensitive and written in lower case, also where
  // curl decoded an escape ("LOCAL%48OST"): in the Host header, in the
  // resume record and in every comparison.
  std::string lower_host = ascii_lowercase(*host);
  if (lower_host != *host && curl_url_set(u.get(), CURLUPART_HOST, lower_host.c_str(), 0) != CURLUE_OK) {
    return fail(EngineError::invalid_url("invalid domain character"));
  }
  // The scheme's own port is left out, as a browser writes the address.
  auto full = url_part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!full) return fail(EngineError::invalid_url("empty host"));
  return DownloadUrl{std::move(*full), scheme, std::move(lower_host)};
}

Result<HeaderMap, EngineError> build_header_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  HeaderMap map;
  map.reserve(pairs.size());
  for (const auto& [name, value] : pairs) {
    const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return is_tchar(static_cast<unsigned char>(c));
    });
    if (!name_ok || !is_header_text(value)) return fail(EngineError::invalid_header(name));
    map.emplace_back(name, value);
  }
  return map;
}

Result<std::optional<fs::path>, EngineError> download(const HttpClientHandle& client, std::string_view url_text,
                                                      const fs::path& dir, const DownloadOptions& options,
                                                      const CancelToken& token, Progress& progress) {
  auto url = parse_download_url(url_text);
  if (!url) return fail(std::move(url).error());
  auto built = build_header_map(options.headers);
  if (!built) return fail(std::move(built).error());
  auto headers = std::make_shared<const HeaderMap>(std::move(*built));

  // A server that accepts and never answers must not hold up Ctrl-C or a
  // pause until the read time-out.
  // The probe's slot is kept for the download's first connection: a
  // newcomer that was given one is never made to wait for a second.
  auto slot = take_connection_slot(options.connection_budget, token);
  if (!slot) return std::optional<fs::path>();
  auto probe = probe_url(client, url->text, *headers, &token);
  if (token.cancelled()) return std::optional<fs::path>();
  if (!probe) return fail(std::move(probe).error());

  // Held from here to the end of the attempt: every name below is made,
  // opened, renamed and removed beneath it, wherever the path leads by then.
  auto opened = options.open_folder ? options.open_folder(dir) : open_folder_plainly(dir);
  if (!opened) return fail(std::move(opened).error());
  const HeldFolder folder = std::move(*opened);

  const std::string wished = options.file_name ? sanitize_file_name(*options.file_name) : probe->file_name;
  std::string name;
  if (options.work_name) {
    name = *options.work_name;
  } else {
    auto chosen = choose_work_name(folder.fd(), wished, url->text);
    if (!chosen) return fail(std::move(chosen).error());
    name = std::move(*chosen);
  }
  const std::string part_name = name + ".part";
  const std::string state_name = name + ".part.json";
  progress.total.store(probe->size.value_or(0));

  // Held until the file has its final name: no other download of this
  // folder and name can touch the data meanwhile.
  std::shared_ptr<const PartFile> held;
  bool completed = false;
  if (probe->size && *probe->size > 0 && probe->ranges) {
    TransferInputs in;
    in.client = client;
    in.url = url->text;
    in.headers = headers;
    in.options = &options;
    in.token = token;
    in.progress = &progress;
    in.probe = *probe;
    in.folder = &folder;
    in.part_name = part_name;
    in.state_name = state_name;
    in.size = *probe->size;
    in.held_file = &held;
    in.first_slot = &slot;
    auto end = run_transfer(in);
    slot.reset();  // unless its first connection took it
    // A worker that failed while the transfer was being stopped failed
    // because of the stop: the work files stay for a resume all the same.
    if (!end && token.cancelled()) return std::optional<fs::path>();
    if (!end) return fail(std::move(end).error());
    completed = *end == TransferEnd::Completed;
  } else {
    // Given back after the stream's connection is gone.
    SingleStream stream(client, *url, *headers, options, token, progress, folder, part_name, probe->size);
    auto end = stream.run(state_name);
    slot.reset();
    held = stream.file();
    if (!end && token.cancelled()) return std::optional<fs::path>();
    if (!end) return fail(std::move(end).error());
    completed = *end == StreamEnd::Completed;
  }
  if (!completed) return std::optional<fs::path>();

  std::optional<std::string> digest;
  if (options.expected_sha256) digest = ascii_lowercase(*options.expected_sha256);
  auto final_path = finalize_download(folder, part_name, held.get(), probe->size, digest, name, wished);
  if (!final_path) return fail(std::move(final_path).error());
  remove_own_quietly(folder.fd(), state_name);
  return std::optional<fs::path>(std::move(*final_path));
}

}  // namespace corv
