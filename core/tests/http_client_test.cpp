/*
 * Runs the HTTP client against local servers and proxies. Options go through build_client to a
 * handle, a Connection is made from it, and fetch sends a request and gathers head, body and
 * outcome; several tests then compare these with the server's own log. Complete, Stopped and
 * Cancelled are successful endings, while network trouble and refused headers come back as an
 * EngineError. Proxy and certificate variables belong to the whole process, so the tests set them
 * for a limited scope.
 */
#include "corv/http_client.hpp"
#include "corv/shortage.hpp"

#include "support/descriptors.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace corv {
namespace {

using namespace std::chrono_literals;
using test::expected_body;
using test::TestHttpServer;

ClientOptions with_proxy(std::string p) {
  ClientOptions o;
  o.proxy = std::move(p);
  return o;
}
ClientOptions with_agent(std::string a) {
  ClientOptions o;
  o.user_agent = std::move(a);
  return o;
}
ClientOptions with_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  ClientOptions o;
  o.connect_timeout = connect;
  o.read_timeout = read;
  return o;
}

// For options that are expected to work; tests of refused options call build_client themselves.
HttpClientHandle client_with(ClientOptions o = {}) {
  auto c = build_client(o);
  EXPECT_TRUE(c.ok()) << engine_error_text(c.error());
  return *c;
}

// A failed request can still have a head and part of a body, since the handlers ran before the
// failure. head stays empty when on_head was never called.
struct Fetched {
  Result<Ending, EngineError> result = Ending::Complete;
  std::optional<ResponseHead> head;
  std::string body;
};

// Runs one GET to its end and collects what the handlers were given. headers stands for the
// download's own headers and is only pointed to, so it must outlive the call; extra is moved into
// the request. The handlers hold f by reference, which works because get returns only when the
// request is over.
Fetched fetch(Connection& conn, const std::string& url, const HeaderMap* headers = nullptr,
              HeaderMap extra = {}, const CancelToken* token = nullptr) {
  Fetched f;
  HttpRequest req{url, headers, std::move(extra)};
  f.result = conn.get(req,
                      {.on_head = [&](const ResponseHead& h) {
                         f.head = h;
                         return Flow::Continue;
                       },
                       .on_chunk = [&](std::span<const char> b) {
                         f.body.append(b.data(), b.size());
                         return Flow::Continue;
                       }},
                      token);
  return f;
}

// Request headers of the n-th logged request, as [name, value] pairs.
nlohmann::json logged_headers(const TestHttpServer& s, std::size_t n = 0) {
  // at() throws when fewer than n + 1 requests were logged, so a request that never arrived fails
  // the test instead of reading past the end.
  return nlohmann::json::parse(s.log_json()).at(n).at("headers");
}

// Returns the first header with exactly this spelling. Case matters: UserAgentChoices tells
// "User-Agent" from "user-agent" this way. nullopt means the header was not sent, while an empty
// string means it was sent without a value.
std::optional<std::string> logged(const nlohmann::json& headers, const std::string& name) {
  for (const auto& h : headers)
    if (h[0] == name) return h[1].get<std::string>();
  return std::nullopt;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Held as a member so that it is in place before the test's body runs, and so before any client
  // or ScopedEnv the test makes.
  test::NoProxyEnv no_proxy_env_;
};

TEST(NormalizeProxy, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: InvalidProxy
  };
  const Case cases[] = {
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080"},
      {"socks5h://10.0.0.2:9050", "socks5h://10.0.0.2:9050"},
      {"socks4://h", "socks4://h:1080"},
      {"socks4a://h", "socks4a://h:1080"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"10.0.0.1:8080", "http://10.0.0.1:8080"},
      {"servidor:3128", "http://servidor:3128"},
      {"servidor", "http://servidor:80"},
      {"http://proxy.lan", "http://proxy.lan:80"},
      {"HTTP://Proxy.lan:8080", "http://Proxy.lan:8080"},
      {"https://p", "https://p:443"},
      {"http://user:pw@p:3128", "http://user:pw@p:3128"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://", nullptr},
      {"http://[::1", nullptr},
      {"http://h:99999", nullptr},
      {"http://h:abc", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalize_proxy(c.in);
    if (c.out == nullptr) {
      // The message is built only when the assertion fails, that is when r holds a value, so
      // reading *r here is valid.
      ASSERT_FALSE(r.ok()) << c.in << " -> " << *r;
      EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidProxy) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

TEST(BuildClient, Failures) {
  auto bad_proxy = build_client(with_proxy("http://[::1"));
  ASSERT_FALSE(bad_proxy.ok());
  EXPECT_EQ(engine_error_text(bad_proxy.error()),
            "Endereço de proxy inválido. Use o formato http://servidor:porta ou socks5://servidor:porta");
  auto bad_agent = build_client(with_agent("Navegador ç"));
  // The ç is not ASCII and cannot go into a header. This is reported as a Network error when the
  // client is built, not as InvalidHeader at the first request.
  ASSERT_FALSE(bad_agent.ok());
  EXPECT_EQ(bad_agent.error().kind, EngineError::Kind::Network);
  EXPECT_TRUE(build_client(with_agent("Tab\tok")).ok());
}

TEST(HeaderText, VisibleAsciiAndTabOnly) {
  EXPECT_TRUE(is_header_text(""));
  // "~" is 0x7E, the last visible ASCII character; the 0x7F tested below comes right after it.
  EXPECT_TRUE(is_header_text("a b\t~"));
  EXPECT_FALSE(is_header_text("a\nb"));
  EXPECT_FALSE(is_header_text("\x7f"));
  EXPECT_FALSE(is_header_text("\xc3\xa9"));
}

TEST_F(HttpClientTest, DefaultHeadersAndOrder) {
  TestHttpServer s;
  Connection conn(client_with());
  // A repeated name and an empty value are both legal and must reach the server as written.
  const HeaderMap item = {{"X-One", "1"}, {"X-Two", ""}, {"X-One", "again"}};
  auto f = fetch(conn, s.url("/h?size=10"), &item, {{"Range", "bytes=0-4"}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(f.result.ok());
  EXPECT_EQ(*f.result, Ending::Complete);
  EXPECT_EQ(f.body, expected_body(5));
  EXPECT_EQ(f.head->status, 206);
  const auto h = logged_headers(s);
  EXPECT_EQ(logged(h, "User-Agent"), "Corvane/0.1.0");
  EXPECT_EQ(logged(h, "Accept"), "*/*");
  std::vector<std::string> names;
  for (const auto& p : h) names.push_back(p[0]);
  // Only the last five names are compared, as the headers before them have no fixed order here.
  // The item's headers come first, in their own order and with both X-One, and then the request's
  // extra ones.
  const std::vector<std::string> tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"X-One", "X-Two", "X-One", "Range", "Accept-Encoding"}));
  // libcurl drops a custom header written as "X-Two:" with nothing after it; an empty one has to
  // be passed as "X-Two;" to be sent.
  EXPECT_EQ(logged(h, "X-Two"), "");
  // The Accept-Encoding given with the request must be the only one, not a second beside one of
  // the client's.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Accept-Encoding"), 1);
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  TestHttpServer s;
  Connection conn(client_with());
  // A line break in a value would begin a header of its own. A space, a colon or nothing at all in
  // the name does not make a valid header either.
  for (const HeaderMap& bad : {HeaderMap{{"X-A", "1\r\nX-Injected: 1"}}, HeaderMap{{"X A", "1"}},
                               HeaderMap{{"", "1"}}, HeaderMap{{"X-B:", "1"}}}) {
    auto f = fetch(conn, s.url("/i"), &bad);
    ASSERT_FALSE(f.result.ok());
    EXPECT_EQ(f.result.error().kind, EngineError::Kind::InvalidHeader);
    // The error names the offending header, and only its name, not the value.
    EXPECT_EQ(f.result.error().text, bad[0].first);
  }
  // The check comes before sending, so the server saw none of the four requests.
  EXPECT_EQ(nlohmann::json::parse(s.log_json()).size(), 0u);
}

TEST_F(HttpClientTest, UserAgentChoices) {
  TestHttpServer s;
  {
    Connection conn(client_with(with_agent("Navegador/1.0")));
    ASSERT_TRUE(fetch(conn, s.url("/a")).result.ok());
    // The item's lower-case "user-agent" must replace the client's own, so the names have to be
    // matched without regard to case.
    const HeaderMap item = {{"user-agent", "Item/2"}, {"Accept", "text/plain"}};
    ASSERT_TRUE(fetch(conn, s.url("/b"), &item).result.ok());
  }
  {
    Connection conn(client_with(with_agent("")));
    ASSERT_TRUE(fetch(conn, s.url("/c")).result.ok());
  }
  EXPECT_EQ(logged(logged_headers(s, 0), "User-Agent"), "Navegador/1.0");
  const auto item = logged_headers(s, 1);
  EXPECT_EQ(logged(item, "User-Agent"), std::nullopt);
  EXPECT_EQ(logged(item, "user-agent"), "Item/2");
  EXPECT_EQ(logged(item, "Accept"), "text/plain");
  // An empty agent is sent as an empty header; it does not fall back to the default one.
  EXPECT_EQ(logged(logged_headers(s, 2), "User-Agent"), "");
}

TEST_F(HttpClientTest, ReusesTheConnectionAndRecoversAfterAStop) {
  TestHttpServer s;
  Connection conn(client_with());
  for (int i = 0; i < 3; ++i) {
    // Bytes 10 to 20009, both included, are 20000 bytes from offset 10.
    auto f = fetch(conn, s.url("/r?size=100000"), nullptr, {{"Range", "bytes=10-20009"}});
    ASSERT_TRUE(f.result.ok());
    EXPECT_EQ(f.body, expected_body(20000, 10));
  }
  const auto log = nlohmann::json::parse(s.log_json());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["conn"], log[2]["conn"]) << "one connection for all three";

  std::string got;
  HttpRequest req{s.url("/r?size=3000000"), nullptr, {}};
  auto r = conn.get(req, {.on_head = {}, .on_chunk = [&](std::span<const char> b) {
                            got.append(b.data(), b.size());
                            // Stops at the first chunk, with most of the 3000000 bytes still
                            // unread. The next fetch on the same Connection must not receive any
                            // of them.
                            return Flow::Stop;
                          }});
  ASSERT_TRUE(r.ok());
  // Stopping is the handler's own choice, so the result is a success with its own ending, not an
  // error.
  EXPECT_EQ(*r, Ending::Stopped);
  EXPECT_FALSE(got.empty());
  auto f = fetch(conn, s.url("/r?size=100"));
  ASSERT_TRUE(f.result.ok());
  EXPECT_EQ(f.body, expected_body(100));
}

TEST_F(HttpClientTest, HeadStopSkipsTheBody) {
  TestHttpServer s;
  Connection conn(client_with());
  bool chunk = false;
  // An HTTP 404 is no error to get: the handler sees the status and decides. Stop from on_head
  // must end the request before on_chunk is called.
  auto r = conn.get({s.url("/x?status=404"), nullptr, {}},
                    {.on_head = [](const ResponseHead& h) { return h.status == 404 ? Flow::Stop : Flow::Continue; },
                     .on_chunk = [&](std::span<const char>) {
                       chunk = true;
                       return Flow::Continue;
                     }});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Ending::Stopped);
  EXPECT_FALSE(chunk);
}

TEST_F(HttpClientTest, RedirectsGiveTheFinalHeadOnly) {
  TestHttpServer s;
  Connection conn(client_with());
  auto f = fetch(conn, s.url("/redir/3/dir/final.bin?size=10&xdup=1"));
  ASSERT_TRUE(f.result.ok());
  EXPECT_EQ(f.head->status, 200);
  EXPECT_EQ(f.head->final_url, s.url("/dir/final.bin?size=10&xdup=1"));
  // Headers of the three redirect answers must not be mixed into the final head.
  EXPECT_EQ(f.head->header("X-Hop"), nullptr);
  EXPECT_EQ(f.head->header("Content-Disposition"), nullptr);
  ASSERT_NE(f.head->header("x-dup"), nullptr);
  // When a header is repeated, header() gives the first value.
  EXPECT_EQ(*f.head->header("x-dup"), "first");
  EXPECT_EQ(f.body, expected_body(10));

  // Ten redirects are the limit: the tenth is still followed, the eleventh fails.
  EXPECT_TRUE(fetch(conn, s.url("/redir/10/f?size=1")).result.ok());
  auto too_many = fetch(conn, s.url("/redir/11/f?size=1"));
  ASSERT_FALSE(too_many.result.ok());
  EXPECT_EQ(too_many.result.error().kind, EngineError::Kind::Network);

  // Only http and https are followed.
  auto other = fetch(conn, s.url("/x?status=302&location=ftp://127.0.0.1/x"));
  ASSERT_FALSE(other.result.ok());
}

TEST_F(HttpClientTest, HeaderTextDropsRawBytes) {
  TestHttpServer s;
  Connection conn(client_with());
  // attachment; filename="é.txt" with a raw UTF-8 é
  auto f = fetch(conn, s.url("/x?size=1&cd_hex=6174746163686d656e743b2066696c656e616d653d22c3a92e74787422"));
  ASSERT_TRUE(f.result.ok());
  ASSERT_NE(f.head->header("Content-Disposition"), nullptr);
  // header() still finds the raw value, but header_text() gives nothing because the é is not
  // ASCII. Callers that need plain text must expect this.
  EXPECT_EQ(f.head->header_text("Content-Disposition"), std::nullopt);
}

TEST_F(HttpClientTest, IdleWatchdogCutsSilenceButNotATrickle) {
  TestHttpServer s;
  Connection conn(client_with(with_timeouts(30s, 400ms)));
  // 10 bytes, one every 150 ms: about 1.4 s in all, never 400 ms silent.
  auto trickle = fetch(conn, s.url("/t?size=10&trickle=150"));
  ASSERT_TRUE(trickle.result.ok()) << engine_error_text(trickle.result.error());
  EXPECT_EQ(trickle.body, expected_body(10));

  const auto t0 = std::chrono::steady_clock::now();
  // Sends 1000 bytes and then nothing for 3 s. Ending in under 2.5 s shows that the 400 ms limit
  // cut it off, and the bytes received before the silence were still handed over.
  auto stall = fetch(conn, s.url("/s?size=100000&stall=3000&stall_after=1000"));
  ASSERT_FALSE(stall.result.ok());
  EXPECT_EQ(stall.result.error().kind, EngineError::Kind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_EQ(stall.body, expected_body(1000));

  auto head = fetch(conn, s.url("/d?size=10&delay_head=3000"));
  ASSERT_FALSE(head.result.ok()) << "a late head counts as silence too";
}

TEST_F(HttpClientTest, TimeInsideHandlersDoesNotCount) {
  TestHttpServer s;
  Connection conn(client_with(with_timeouts(30s, 200ms)));
  std::string body;
  int calls = 0;
  auto r = conn.get({s.url("/w?size=300000"), nullptr, {}},
                    {.on_head = {}, .on_chunk = [&](std::span<const char> b) {
                       // The first two chunks each hold the handler for 400 ms, twice the read
                       // limit of 200 ms. The limit must measure the server's silence, not the
                       // time the caller takes.
                       if (calls++ < 2) std::this_thread::sleep_for(400ms);
                       body.append(b.data(), b.size());
                       return Flow::Continue;
                     }});
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  EXPECT_EQ(body, expected_body(300000));
}

TEST_F(HttpClientTest, CancelEndsAStalledRequestQuickly) {
  TestHttpServer s;
  Connection conn(client_with());
  CancelToken token;
  std::thread canceller([&] {
    // Gives the request time to receive its 10 bytes and go silent, so the cancel falls into the
    // stall.
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto f = fetch(conn, s.url("/c?size=1000&stall=5000&stall_after=10"), nullptr, {}, &token);
  // Joined before the first ASSERT: a failing one returns at once, and destroying a thread that is
  // still joinable ends the whole process.
  canceller.join();
  ASSERT_TRUE(f.result.ok());
  EXPECT_EQ(*f.result, Ending::Cancelled);
  // The stall lasts 5 s, so ending within 1.5 s shows that the cancel woke the request and did not
  // wait for data.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST_F(HttpClientTest, BodyCutShortIsANetworkError) {
  TestHttpServer s;
  Connection conn(client_with());
  auto f = fetch(conn, s.url("/k?size=5000&cut=4000"), nullptr, {{"Range", "bytes=0-4999"}});
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind, EngineError::Kind::Network);
  // The 4000 bytes that arrived before the cut were handed over, so a caller can keep them even
  // though the request failed.
  EXPECT_EQ(f.body, expected_body(4000));
}

TEST_F(HttpClientTest, UnreachableServerIsANetworkError) {
  const auto port = test::free_port();
  Connection conn(client_with(with_timeouts(2s, 30s)));
  auto f = fetch(conn, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind, EngineError::Kind::Network);
  EXPECT_FALSE(f.result.error().text.empty());
  // A refused connection is an ordinary network failure; the next test shows the kind that does
  // count as a shortage.
  EXPECT_FALSE(is_shortage(f.result.error()));
}

TEST_F(HttpClientTest, SocketRefusedForWantOfDescriptorsIsAShortage) {
  TestHttpServer s;
  Connection conn(client_with());
  // Comes after the server and the client, which need descriptors of their own. From here until
  // release() the process cannot open another one.
  test::FullTable table(4096);
  ASSERT_TRUE(table.filled());
  auto f = fetch(conn, s.url("/k?size=10"));
  // Released right after the request, before the checks or anything else may need a descriptor.
  table.release();

  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind, EngineError::Kind::Network);
  // The kind is Network, as for an unreachable server; it is the errno kept in the error that
  // tells the two apart.
  EXPECT_EQ(f.result.error().os_errno, EMFILE);
  EXPECT_TRUE(is_shortage(f.result.error()));
  EXPECT_NE(engine_error_text(f.result.error()).find("Too many open files"), std::string::npos)
      << engine_error_text(f.result.error());
  // Descriptors free again: the same connection goes on.
  auto again = fetch(conn, s.url("/k?size=10"));
  ASSERT_TRUE(again.result.ok()) << engine_error_text(again.result.error());
  EXPECT_EQ(again.body, expected_body(10));
}

// Shares one set of certificates among its tests instead of making it anew for each. ca_ is valid
// only between SetUpTestSuite and TearDownTestSuite, and belongs to this class.
class TlsTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() { ca_ = new test::TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  static test::TestCa* ca_;
};
test::TestCa* TlsTest::ca_ = nullptr;

TEST_F(TlsTest, PrivateCaTrustedThroughSslCertFile) {
  TestHttpServer good(ca_->server());
  {
    // Set before the client is built and kept until the fetch is over, so it is there at whichever
    // of the two steps it is read.
    test::ScopedEnv ca("SSL_CERT_FILE", ca_->ca_file().string());
    Connection conn(client_with());
    auto f = fetch(conn, good.url("/tls?size=70000"));
    ASSERT_TRUE(f.result.ok()) << engine_error_text(f.result.error());
    EXPECT_EQ(f.body, expected_body(70000));
  }
  // Without it the system store does not know our CA.
  test::ScopedEnv none("SSL_CERT_FILE", std::nullopt);
  Connection conn(client_with());
  auto f = fetch(conn, good.url("/tls?size=10"));
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind, EngineError::Kind::Network);
}

TEST_F(TlsTest, UntrustedCertificateFails) {
  TestHttpServer bad(ca_->untrusted());
  // The private CA is in place here, so the failure comes from the server's certificate and not
  // from a missing CA.
  test::ScopedEnv ca("SSL_CERT_FILE", ca_->ca_file().string());
  Connection conn(client_with());
  auto f = fetch(conn, bad.url("/tls?size=10"));
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().kind, EngineError::Kind::Network);
  // The handshake fails before any HTTP is exchanged, so no byte may reach the handler.
  EXPECT_TRUE(f.body.empty());
}

std::string proxy_url(const char* scheme, std::uint16_t port) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

TEST_F(TlsTest, ProxiesCarryPlainAndTlsTraffic) {
  TestHttpServer plain;
  TestHttpServer tls(ca_->server());
  test::Tinyproxy tiny;
  test::Microsocks socks;
  test::ScopedEnv ca("SSL_CERT_FILE", ca_->ca_file().string());
  // An HTTP proxy adds a Via header to plain requests, and that is how the test sees which way a
  // request went. SOCKS works below HTTP and leaves the headers alone.
  struct Case {
    std::string proxy;
    bool via_tinyproxy;
  };
  const Case cases[] = {
      {proxy_url("http", tiny.port()), true},
      {"127.0.0.1:" + std::to_string(tiny.port()), true},
      {proxy_url("socks5", socks.port()), false},
      {proxy_url("socks5h", socks.port()), false},
  };
  for (const auto& c : cases) {
    // Empties the log so that entry 0, which logged_headers reads, is this round's request.
    plain.reset();
    Connection conn(client_with(with_proxy(c.proxy)));
    auto f = fetch(conn, plain.url("/p?size=50000"));
    ASSERT_TRUE(f.result.ok()) << c.proxy << ": " << engine_error_text(f.result.error());
    EXPECT_EQ(f.body, expected_body(50000));
    const auto via = logged(logged_headers(plain), "Via");
    EXPECT_EQ(via.has_value(), c.via_tinyproxy) << c.proxy;
    auto t = fetch(conn, tls.url("/p?size=50000"));  // CONNECT / SOCKS tunnel
    ASSERT_TRUE(t.result.ok()) << c.proxy << ": " << engine_error_text(t.result.error());
    EXPECT_EQ(t.body, expected_body(50000));
  }
  // A dead proxy fails instead of silently going direct.
  Connection dead(client_with(with_proxy(proxy_url("socks5", test::free_port()))));
  EXPECT_FALSE(fetch(dead, plain.url("/p?size=1")).result.ok());
}

TEST_F(HttpClientTest, ProxyEnvironmentVariables) {
  TestHttpServer s;
  test::Tinyproxy tiny;
  // Tells whether a request went through the proxy by looking for Via in the server's log. The
  // client is built anew on each call, so it sees the environment as it is at that moment.
  const auto via_proxy = [&](const ClientOptions& o) {
    s.reset();
    Connection conn(client_with(o));
    auto f = fetch(conn, s.url("/e?size=10"));
    EXPECT_TRUE(f.result.ok());
    return logged(logged_headers(s), "Via").has_value();
  };
  // Nothing listens on this port, so a request sent to it fails instead of going unnoticed.
  const auto dead = proxy_url("http", test::free_port());
  {
    // libcurl by itself reads only the lower-case http_proxy, so the upper-case name works only if
    // the client looks it up. p stays set while the two inner scopes add one variable each.
    test::ScopedEnv p("HTTP_PROXY", proxy_url("http", tiny.port()));
    EXPECT_TRUE(via_proxy({})) << "upper-case HTTP_PROXY is read";
    {
      test::ScopedEnv n("NO_PROXY", "127.0.0.1");
      EXPECT_FALSE(via_proxy({})) << "NO_PROXY bypasses it";
    }
    {
      // REQUEST_METHOD marks a CGI process. There a request's "Proxy" header arrives as
      // HTTP_PROXY, so the variable may not be the user's setting.
      test::ScopedEnv cgi("REQUEST_METHOD", "GET");
      EXPECT_FALSE(via_proxy({})) << "HTTP_PROXY is not trusted under CGI";
    }
  }
  {
    test::ScopedEnv p("all_proxy", proxy_url("http", tiny.port()));
    EXPECT_TRUE(via_proxy({}));
  }
  {
    // A configured proxy wins over the environment, and NO_PROXY does not apply to it.
    test::ScopedEnv p("http_proxy", dead);
    test::ScopedEnv n("no_proxy", "*");
    // Either mistake would show: using the dead proxy fails the fetch, and obeying no_proxy leaves
    // no Via header.
    EXPECT_TRUE(via_proxy(with_proxy(proxy_url("http", tiny.port()))));
  }
}

}  // namespace
}  // namespace corv
