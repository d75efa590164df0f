#pragma once
// The engine's HTTP/1.1 client (libcurl underneath).
//
// build_client() turns ClientOptions into an immutable, shared HttpClient:
// user agent, time-outs, proxy (or the proxy environment variables, read
// once here), trusted certificates (SSL_CERT_FILE / SSL_CERT_DIR when set,
// else the system store) and a DNS and TLS-session cache shared by all its
// connections. Every request goes through a Connection: one libcurl handle
// kept for the owner's life, so consecutive requests to the same server
// reuse the same TCP/TLS connection. A Connection is used by one thread at a
// time; make one per worker thread.
//
// A request, streamed:
//
//   Connection conn(client);
//   HeaderMap item_headers = ...;              // sent first, in order
//   HttpRequest req{url, &item_headers, {{"Range", "bytes=0-99"},
//                                    {"Accept-Encoding", "identity"}}};
//   auto r = conn.get(req, {
//       .on_head = [&](const ResponseHead& h) {
//         if (h.status != 206) { status = h.status; return Flow::Stop; }
//         return Flow::Continue;
//       },
//       .on_chunk = [&](std::span<const char> bytes) {
//         // throttle, write at its offset, count...
//         return Flow::Continue;               // Flow::Stop ends the request
//       }}, &token);
//   // r: Ending::Complete (body read to its end), Ending::Stopped (a
//   // handler said Stop), Ending::Cancelled (the token fired), or an
//   // EngineError Network (no answer, TLS, redirect, time-out, body error).
//
// What the client does by itself: follows up to 10 redirects (http and https
// only; more give Network), sends User-Agent (ClientOptions, else
// "Corvane/0.1.0") and Accept "*/*" unless the request's headers name them,
// never asks for compression and never adds Range: the caller sends those
// headers itself. No total time limit: a request runs as long as bytes keep
// coming. read_timeout is an idle watchdog over the network only: when no
// byte arrives for read_timeout (waiting for the head or inside the body)
// the request ends with Network; time spent inside on_head / on_chunk
// (throttle waits, disk writes) never counts, and a slow trickle is never cut.
// Stopping a request before its body ends closes its connection; the next
// request on the Connection opens a new one.
#include "corv/cancel.hpp"
#include "corv/engine_error.hpp"
#include "corv/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corv {

// Request headers in order; a name given twice is sent twice.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kDefaultUserAgent = "Corvane/0.1.0";

struct ClientOptions {
  // Proxy for every request; absent: the proxy environment variables.
  std::optional<std::string> proxy;
  // User-Agent value as given (an empty text sends an empty header).
  std::optional<std::string> user_agent;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
};

class HttpClient;
// Cheap to copy; every copy shares the same client.
using HttpClientHandle = std::shared_ptr<const HttpClient>;

// InvalidProxy when the proxy address is refused; Network (with libcurl's or
// our description) when the client cannot be built, e.g. a user agent with a
// byte outside tab and 0x20..0x7E.
Result<HttpClientHandle, EngineError> build_client(const ClientOptions& options);

// The proxy address as the client uses it: "scheme://host:port" (with
// "user:password@" when given). A text without scheme or host is read as
// "http://{}"; socks4/4a/5/5h default to port 1080, http to 80, https to
// 443. InvalidProxy when it cannot be read.
Result<std::string, EngineError> normalize_proxy(std::string_view text);

// A header value that counts: every byte a visible ASCII character, space or tab.
bool is_header_text(std::string_view value);

// The head of the final response (after redirects).
struct ResponseHead {
  std::uint16_t status = 0;
  std::string final_url;
  HeaderMap headers;  // of the final response only, in order, values as received

  // First occurrence of the header (name compared without case), or nullptr.
  const std::string* header(std::string_view name) const;
  // The same, but absent unless the value is header text (is_header_text).
  std::optional<std::string> header_text(std::string_view name) const;
};

enum class Flow { Continue, Stop };

struct HttpRequest {
  std::string url;
  // Item headers, sent first and whole; not copied (must outlive get()).
  const HeaderMap* headers = nullptr;
  // Headers appended after them (Range, Accept-Encoding...).
  HeaderMap extra;
};

struct StreamHandlers {
  // Called once, when the final response's head is complete and before any
  // body byte. Stop abandons the request without reading its body.
  std::function<Flow(const ResponseHead&)> on_head;
  // Called for each piece of the body, in order. Stop ends the request here.
  std::function<Flow(std::span<const char>)> on_chunk;
  // Called when the connection has nothing more to read for now and is
  // about to wait for the network: the moment to write out body pieces held
  // back to be written together. Stop ends the request here.
  std::function<Flow()> on_wait = {};
};

enum class Ending {
  Complete,   // the body was read to its end
  Stopped,    // a handler returned Flow::Stop
  Cancelled,  // the token fired (at any point of the request)
};

class Connection {
 public:
  explicit Connection(HttpClientHandle client);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One GET, streamed through the handlers (either may be empty). Blocks the
  // calling thread until the request ends; cancellation through `token`
  // (optional) ends it within milliseconds. Errors are Network (a body that
  // ends early against its Content-Length included), and InvalidHeader for a
  // header that could not be sent as one line (callers check them earlier).
  Result<Ending, EngineError> get(const HttpRequest& request, const StreamHandlers& handlers,
                                  const CancelToken* token = nullptr);

  const HttpClientHandle& client() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corv
