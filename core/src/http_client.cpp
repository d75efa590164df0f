#include "corv/http_client.hpp"

#include "corv/os_error.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace corv {

namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = (x >= 'A' && x <= 'Z') ? char(x + 32) : x;
           const auto ly = (y >= 'A' && y <= 'Z') ? char(y + 32) : y;
           return lx == ly;
         });
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Lower-case first, as curl and most tools do. The upper-case HTTP_PROXY is
// ignored under CGI (REQUEST_METHOD set), where a request header "Proxy:"
// would arrive as HTTP_PROXY and redirect our traffic.
std::optional<std::string> env_pair(const char* lower, const char* upper) {
  if (auto v = env(lower)) return v;
  if (std::string_view(upper) == "HTTP_PROXY" && env("REQUEST_METHOD")) return std::nullopt;
  return env(upper);
}

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::uint16_t default_proxy_port(std::string_view scheme) {
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") return 1080;
  if (scheme == "https") return 443;
  return 80;
}

}  // namespace

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

Result<std::string, EngineError> normalize_proxy(std::string_view text) {
  global_init();
  const std::string given(text);
  UrlHandle url;
  // A scheme that libcurl does not know is still read: a proxy of another
  // scheme fails later, at the request, like any client error.
  CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME);
  bool retry = false;
  if (rc == CURLUE_OK) {
    const auto host = url.get(CURLUPART_HOST);
    retry = !host || host->empty();
  } else {
    // Only a missing scheme earns the "http://" reading; an empty host, a
    // bad port or a broken IPv6 address refuse the proxy.
    retry = rc == CURLUE_BAD_SCHEME || rc == CURLUE_BAD_SLASHES || rc == CURLUE_MALFORMED_INPUT;
  }
  if (retry) {
    if (given.find("://") != std::string::npos) return fail(EngineError::invalid_proxy());
    rc = curl_url_set(url.u, CURLUPART_URL, ("http://" + given).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(EngineError::invalid_proxy());
  }
  const auto scheme = url.get(CURLUPART_SCHEME);
  const auto host = url.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return fail(EngineError::invalid_proxy());
  std::string port;
  if (auto p = url.get(CURLUPART_PORT)) port = *p;
  else port = std::to_string(default_proxy_port(*scheme));
  std::string userinfo;
  if (auto user = url.get(CURLUPART_USER)) {
    userinfo = *user;
    if (auto pw = url.get(CURLUPART_PASSWORD)) userinfo += ":" + *pw;
    userinfo += "@";
  }
  return fmt::format("{}://{}{}:{}", *scheme, userinfo, *host, port);
}

class HttpClient {
 public:
  std::string user_agent;
  long connect_ms = 30000;
  Clock::duration read_timeout = std::chrono::seconds(30);
  std::optional<std::string> proxy;  // configured, normalised
  // From the environment, used only without a configured proxy.
  std::optional<std::string> env_http, env_https, env_all;
  std::string no_proxy;
  std::optional<std::string> ca_file, ca_dir;

  CURLSH* share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~HttpClient() {
    if (share) curl_share_cleanup(share);
  }

  // The proxy for one target URL: the configured one, else the matching
  // environment variable, else none ("").
  std::string proxy_for(std::string_view url) const {
    if (proxy) return *proxy;
    const bool https = url.size() >= 8 && iequals(url.substr(0, 8), "https://");
    const auto& p = https ? env_https : env_http;
    if (p) return *p;
    if (env_all) return *env_all;
    return {};
  }
};

Result<HttpClientHandle, EngineError> build_client(const ClientOptions& options) {
  global_init();
  auto c = std::make_shared<HttpClient>();
  c->user_agent = options.user_agent ? *options.user_agent : std::string(kDefaultUserAgent);
  c->connect_ms = std::max<long>(1, static_cast<long>(options.connect_timeout.count()));
  c->read_timeout = std::max<Clock::duration>(std::chrono::milliseconds(1), options.read_timeout);

  if (options.proxy) {
    auto p = normalize_proxy(*options.proxy);
    if (!p) return fail(std::move(p).error());
    c->proxy = std::move(*p);
  } else {
    const auto read = [](std::optional<std::string> v) -> std::optional<std::string> {
      if (!v) return std::nullopt;
      auto p = normalize_proxy(*v);
      if (!p) return std::nullopt;  // an unreadable variable is ignored
      return std::move(*p);
    };
    c->env_http = read(env_pair("http_proxy", "HTTP_PROXY"));
    c->env_https = read(env_pair("https_proxy", "HTTPS_PROXY"));
    c->env_all = read(env_pair("all_proxy", "ALL_PROXY"));
    c->no_proxy = env_pair("no_proxy", "NO_PROXY").value_or("");
  }

  if (!is_header_text(c->user_agent))
    return fail(EngineError::network("builder error: invalid header value for User-Agent"));

  c->ca_file = env("SSL_CERT_FILE");
  c->ca_dir = env("SSL_CERT_DIR");

  c->share = curl_share_init();
  if (c->share == nullptr) return fail(EngineError::network("builder error: cannot create the shared cache"));
  curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC,
                    +[](CURL*, curl_lock_data data, curl_lock_access, void* ud) {
                      static_cast<HttpClient*>(ud)->locks[data].lock();
                    });
  curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* ud) {
    static_cast<HttpClient*>(ud)->locks[data].unlock();
  });
  curl_share_setopt(c->share, CURLSHOPT_USERDATA, c.get());
  curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return HttpClientHandle(std::move(c));
}

const std::string* ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

std::optional<std::string> ResponseHead::header_text(std::string_view name) const {
  const std::string* v = header(name);
  if (v == nullptr || !is_header_text(*v)) return std::nullopt;
  return *v;
}

struct Connection::Impl {
  HttpClientHandle client;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // State of the request in progress.
  const StreamHandlers* handlers = nullptr;
  const CancelToken* token = nullptr;
  bool cancelled = false;  // libcurl was told to abort because the token fired
  bool head_delivered = false;
  bool stopped = false;
  bool sent = false;  // the connection is up and the request is going out
  int socket_errno = 0;  // why the last socket could not be made, or 0
  Clock::time_point last_activity;

  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  void touch() { last_activity = Clock::now(); }

  // Called at the blank line that ends each response head; the final one is
  // the first that is neither interim (1xx) nor a redirect libcurl follows.
  bool head_is_final() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return false;
    if (code >= 300 && code < 400 && code != 304) {
      curl_header* h = nullptr;
      if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &h) == CURLHE_OK) return false;
    }
    return true;
  }

  ResponseHead make_head() {
    ResponseHead head;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<std::uint16_t>(code);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.final_url = url;
    curl_header* prev = nullptr;
    while (curl_header* h = curl_easy_nextheader(easy, CURLH_HEADER, -1, prev)) {
      std::string_view v = h->value ? h->value : "";
      // libcurl 7.88 hands an empty value back as "\r": a line end can never
      // be part of a value, so drop it with the blanks before it.
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
      head.headers.emplace_back(h->name, std::string(v));
      prev = h;
    }
    return head;
  }

  // false: a handler stopped the request.
  bool deliver_head() {
    head_delivered = true;
    Flow f = Flow::Continue;
    if (handlers->on_head) f = handlers->on_head(make_head());
    touch();
    if (f == Flow::Stop) stopped = true;
    return f == Flow::Continue;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const size_t len = size * n;
    self->touch();
    const std::string_view line(data, len);
    if ((line == "\r\n" || line == "\n") && !self->head_delivered && self->head_is_final())
      if (!self->deliver_head()) return 0;
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    const size_t len = size * n;
    if (!self->head_delivered && !self->deliver_head()) return 0;
    Flow f = Flow::Continue;
    if (self->handlers->on_chunk && len > 0) f = self->handlers->on_chunk(std::span<const char>(data, len));
    self->touch();
    if (f == Flow::Stop) {
      self->stopped = true;
      return 0;  // libcurl ends the transfer with a write error
    }
    return len;
  }

  // libcurl calls this from inside its own loops too (a TLS handshake, a
  // long run of buffered data), so a fired token aborts the transfer there
  // rather than at our next turn of the loop.
  static int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Impl*>(ud);
    if (self->token != nullptr && self->token->cancelled()) {
      self->cancelled = true;
      return 1;
    }
    return 0;
  }

  // The socket is made here rather than by libcurl, which tells only that it
  // could not connect: a socket refused for want of descriptors or memory
  // is a shortage to wait out, a refused connection is not.
  static curl_socket_t on_open_socket(void* ud, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(ud);
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD) self->socket_errno = errno;
    return s;
  }

  static int on_prereq(void* ud, char*, char*, int, int) {
    auto* self = static_cast<Impl*>(ud);
    self->sent = true;
    self->touch();
    return CURL_PREREQFUNC_OK;
  }
};

Connection::Connection(HttpClientHandle client) : impl_(std::make_unique<Impl>()) {
  global_init();
  auto& m = *impl_;
  m.client = std::move(client);
  m.easy = curl_easy_init();
  m.multi = curl_multi_init();
  if (!m.easy || !m.multi) return;  // get() reports it
  // One connection kept for reuse, never a cache of several (after a
  // redirect to another server, say): a Connection holds at most one socket
  // at rest, as the connection budget of its owner counts it.
  curl_multi_setopt(m.multi, CURLMOPT_MAXCONNECTS, 1L);
  CURL* e = m.easy;
  const HttpClient& c = *m.client;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (c.ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, c.ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, c.ca_file->c_str());
  }
  if (c.ca_dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, c.ca_dir->c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, c.ca_dir->c_str());
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, c.connect_ms);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Fewer receive calls at high speed: with the file's space reserved up
  // front, 256 KiB took about 8 % less CPU than 128 KiB at eight
  // connections and 512 KiB some 6 % less again, but one buffer per
  // connection puts 512 KiB over the memory budget of eight. libcurl still
  // hands the body over in pieces of at most 16 KiB whatever this size.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_SHARE, c.share);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &m);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &m);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &m);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &m);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &m);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  if (c.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, c.proxy->c_str());
    // A configured proxy is used for every request: no_proxy does not apply.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  } else {
    curl_easy_setopt(e, CURLOPT_NOPROXY, c.no_proxy.c_str());
  }
}

Connection::~Connection() = default;

const HttpClientHandle& Connection::client() const { return impl_->client; }

namespace {

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& name, const std::string& value) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
};

}  // namespace

Result<Ending, EngineError> Connection::get(const HttpRequest& request, const StreamHandlers& handlers,
                                            const CancelToken* token) {
  auto& m = *impl_;
  if (!m.easy || !m.multi) {
    auto error = EngineError::network("cannot create a libcurl handle");
    error.os_errno = ENOMEM;  // all libcurl needs for them is memory
    return fail(std::move(error));
  }
  const HttpClient& c = *m.client;
  CURL* e = m.easy;

  // Callers check headers earlier (build_header_map); this guard only keeps
  // a stray line break from ever splitting a request.
  const auto bad_header = [](const HeaderMap* map) -> const std::string* {
    if (map == nullptr) return nullptr;
    for (const auto& [k, v] : *map) {
      const bool name_ok = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F && c != ':';
      });
      if (!name_ok || !is_header_text(v)) return &k;
    }
    return nullptr;
  };
  for (const HeaderMap* map : {request.headers, &request.extra})
    if (const std::string* name = bad_header(map)) return fail(EngineError::invalid_header(*name));

  SList headers;
  const auto named = [&](std::string_view name) {
    const auto has = [&](const HeaderMap* map) {
      return map && std::any_of(map->begin(), map->end(), [&](const auto& h) { return iequals(h.first, name); });
    };
    return has(request.headers) || has(&request.extra);
  };
  if (!named("User-Agent")) headers.add("User-Agent", c.user_agent);
  if (request.headers)
    for (const auto& [k, v] : *request.headers) headers.add(k, v);
  for (const auto& [k, v] : request.extra) headers.add(k, v);

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  if (!c.proxy) curl_easy_setopt(e, CURLOPT_PROXY, c.proxy_for(request.url).c_str());

  m.errbuf[0] = '\0';
  m.handlers = &handlers;
  m.token = token;
  m.cancelled = false;
  m.head_delivered = false;
  m.stopped = false;
  m.sent = false;
  m.socket_errno = 0;
  const auto started = Clock::now();
  m.last_activity = started;

  if (curl_multi_add_handle(m.multi, e) != CURLM_OK)
    return fail(EngineError::network("cannot start the request"));

  std::optional<std::stop_callback<std::function<void()>>> wake;
  if (token) wake.emplace(token->stop_token(), std::function<void()>([multi = m.multi] { curl_multi_wakeup(multi); }));

  // Before the request is on its way libcurl's own connect time-out rules;
  // this bound only catches a phase it does not cover.
  const auto before_send = std::chrono::milliseconds(c.connect_ms) + c.read_timeout;

  std::optional<Result<Ending, EngineError>> result;
  while (!result) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m.multi, &running);
    if (m.cancelled) {
      result.emplace(Ending::Cancelled);
      break;
    }
    if (m.stopped) {
      result.emplace(Ending::Stopped);
      break;
    }
    if (mc != CURLM_OK) {
      result.emplace(fail(EngineError::network(curl_multi_strerror(mc))));
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLcode rc = CURLE_OK;
      while (CURLMsg* msg = curl_multi_info_read(m.multi, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      if (rc == CURLE_OK) {
        if (!m.head_delivered && !m.deliver_head()) result.emplace(Ending::Stopped);
        else result.emplace(Ending::Complete);
      } else {
        const std::string text = m.errbuf[0] != '\0' ? std::string(m.errbuf) : curl_easy_strerror(rc);
        EngineError error = EngineError::network(text);
        if (rc == CURLE_COULDNT_CONNECT && m.socket_errno != 0) {
          // libcurl names no reason for a socket it could not have.
          error.os_errno = m.socket_errno;
          error.text = fmt::format("{}: {}", text, os_error_text(m.socket_errno));
        }
        result.emplace(fail(std::move(error)));
      }
      break;
    }
    if (token && token->cancelled()) {
      result.emplace(Ending::Cancelled);
      break;
    }
    const auto now = Clock::now();
    const auto limit = m.sent ? m.last_activity + c.read_timeout : started + before_send;
    if (now >= limit) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m.sent ? c.read_timeout : Clock::duration(before_send))
                          .count();
      result.emplace(fail(EngineError::network(
          fmt::format("Operation timed out: no data received for {} milliseconds", ms))));
      break;
    }
    if (handlers.on_wait) {
      // More data already waiting goes straight to the next read; only a
      // connection about to block tells the caller.
      int ready = 0;
      if (curl_multi_poll(m.multi, nullptr, 0, 0, &ready) == CURLM_OK && ready > 0) continue;
      // Time spent writing there is not time without data.
      const auto before = Clock::now();
      const Flow f = handlers.on_wait();
      m.last_activity += Clock::now() - before;
      if (f == Flow::Stop) {
        result.emplace(Ending::Stopped);
        break;
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
  }
  wake.reset();
  curl_multi_remove_handle(m.multi, e);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  m.handlers = nullptr;
  m.token = nullptr;
  return std::move(*result);
}

}  // namespace corv
