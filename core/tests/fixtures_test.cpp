// The shared servers start, answer and stop; the fixture server's bytes match
// expected_body().
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace corv::test {
namespace {

// Fetches a URL with bare libcurl, so the servers are checked without the project's own client. A
// transfer that fails returns "curl error: ..." in place of the body, and bytes received before
// the failure are dropped. An HTTP error status is not a failure here, and redirects are not
// followed, so callers look at status.
std::string curl_get(const std::string& url, const std::string& proxy = "",
                     const std::string& ca = "", long* status = nullptr, const char* range = nullptr,
                     std::string* headers = nullptr) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
  if (headers) {
    // The unary plus turns the lambda into a plain function pointer, which a variadic function
    // such as curl_easy_setopt needs. libcurl passes 1 as the item size, so n alone is the number
    // of bytes.
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
      static_cast<std::string*>(ud)->append(p, n);
      return n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, headers);
  }
  // Set even when empty: an empty string tells libcurl to use no proxy at all, whatever the
  // environment variables say.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    static_cast<std::string*>(ud)->append(p, n);
    return n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  // The status belongs to the handle, so it has to be read before the cleanup below.
  if (status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return "curl error: " + std::string(curl_easy_strerror(rc));
  return body;
}

TEST(Fixtures, HttpServerHostileFaults) {
  TestHttpServer s;
  long status = 0;
  std::string h;
  // Only the probe's range is honoured.
  EXPECT_EQ(curl_get(s.url("/p?size=300&ranges=probe"), "", "", &status, "100-199"), expected_body(300));
  // Ignoring a range means answering 200 with the whole file, where an honoured range gives 206.
  EXPECT_EQ(status, 200);
  // After one request the file is another: other validator, other bytes.
  EXPECT_EQ(curl_get(s.url("/c?size=300&change_after=1&etag=a&etag2=b"), "", "", &status, "0-99", &h),
            expected_body(100));
  EXPECT_NE(h.find("ETag: a"), std::string::npos);
  // curl_get appends to the string, so without this the headers of the earlier answer could
  // satisfy the next search.
  h.clear();
  const std::string changed = curl_get(s.url("/c?size=300&change_after=1&etag=a&etag2=b"), "", "", &status, "0-99", &h);
  // The second argument is the offset at which the pattern starts, so the changed file is the same
  // pattern moved by 7 bytes.
  EXPECT_EQ(changed, expected_body(100, 7));
  EXPECT_NE(h.find("ETag: b"), std::string::npos);
  h.clear();
  curl_get(s.url("/w?size=300&wrong_start=-1"), "", "", &status, "100-199", &h);
  // The request was for 100-199. A wrong_start of -1 moves only the announced start, to 99; the
  // end and the total stay true.
  EXPECT_NE(h.find("Content-Range: bytes 99-199/300"), std::string::npos);
  // Reset, a Content-Length that lies either way, a body without end.
  EXPECT_EQ(curl_get(s.url("/r?size=300000&reset=1000")), "curl error: " + std::string(curl_easy_strerror(CURLE_RECV_ERROR)));
  // With 10 bytes fewer announced, curl stops at 290 and sees a good transfer. With 10 more it
  // waits for bytes that never come and reports a partial file.
  EXPECT_EQ(curl_get(s.url("/l?size=300&cl_delta=-10")), expected_body(290));
  EXPECT_EQ(curl_get(s.url("/l?size=300&cl_delta=10")), "curl error: " + std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)));
  CURL* e = curl_easy_init();
  std::size_t got = 0;
  const std::string endless = s.url("/e?size=300&endless=1");
  curl_easy_setopt(e, CURLOPT_URL, endless.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void* ud) -> size_t {
    auto& total = *static_cast<std::size_t*>(ud);
    total += n;
    return total > 1000000 ? 0 : n;  // a million bytes of a 300-byte file: enough
  });
  // A callback that returns something other than n makes libcurl stop with this error, so it
  // proves that over a million bytes arrived.
  EXPECT_EQ(curl_easy_perform(e), CURLE_WRITE_ERROR);
  curl_easy_cleanup(e);
  // The last of N redirects names another host of the same server.
  h.clear();
  curl_get(s.url("/redir/1/x?redir_host=localhost"), "", "", &status, nullptr, &h);
  // The redirect is not followed, so this is the status of the redirect answer itself.
  EXPECT_EQ(status, 302);
  EXPECT_NE(h.find("Location: http://localhost:"), std::string::npos) << h;
}

TEST(Fixtures, HttpServerBodiesLogAndStats) {
  TestHttpServer s;
  EXPECT_EQ(curl_get(s.url("/a.bin?size=200000")), expected_body(200000));
  auto log = nlohmann::json::parse(s.log_json());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/a.bin?size=200000");
  // Requests that run one at a time never overlap, so the peak stays at 1.
  EXPECT_EQ(nlohmann::json::parse(s.stats_json())["peak"], 1);
  s.reset();
  EXPECT_EQ(nlohmann::json::parse(s.log_json()).size(), 0u);
}

TEST(Fixtures, HttpServerFaults) {
  TestHttpServer s;
  long status = 0;
  std::string h;
  // The probe's range is spared by the ranged faults; the others see them.
  curl_get(s.url("/f?size=5000&wrong_start=1&etag=a&etag2=b"), "", "", &status, "0-0", &h);
  EXPECT_EQ(status, 206);
  EXPECT_NE(h.find("Content-Range: bytes 0-0/5000"), std::string::npos);
  EXPECT_NE(h.find("ETag: a"), std::string::npos);
  h.clear();
  // The body is the one asked for, bytes 100 to 199; only the header lies about where it starts.
  EXPECT_EQ(curl_get(s.url("/f?size=5000&wrong_start=1&etag=a&etag2=b"), "", "", &status, "100-199", &h),
            expected_body(100, 100));
  EXPECT_NE(h.find("Content-Range: bytes 101-199/5000"), std::string::npos);
  EXPECT_NE(h.find("ETag: b"), std::string::npos);
  h.clear();
  curl_get(s.url("/f?size=5000&wrong_total=1"), "", "", &status, "10-19", &h);
  // wrong_total adds its value to the true size, 5000 + 1.
  EXPECT_NE(h.find("Content-Range: bytes 10-19/5001"), std::string::npos);

  // N failures, then success.
  for (int i = 0; i < 2; ++i) {
    curl_get(s.url("/n?fail=2&fail_status=429"), "", "", &status);
    EXPECT_EQ(status, 429);
  }
  // The server counts the requests, so with fail=2 the third one for the same URL is the first to
  // succeed.
  EXPECT_EQ(curl_get(s.url("/n?fail=2&fail_status=429&size=10"), "", "", &status), expected_body(10));
  EXPECT_EQ(status, 200);

  // Cut short for the first request only.
  EXPECT_NE(curl_get(s.url("/c?size=5000&cut=100&cut_times=1"), "", "", &status, "0-4999"), expected_body(5000));
  EXPECT_EQ(curl_get(s.url("/c?size=5000&cut=100&cut_times=1"), "", "", &status, "0-4999"), expected_body(5000));
}

TEST(Fixtures, SlowConnectionAndPeak) {
  TestHttpServer s;
  // The 2nd request is sent at 100 KB/s; the others at full speed.
  const std::string url = s.url("/p?size=100000&slow_nth=2&slow_rate=100000");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and no lock is needed. The
  // values are read after the joins.
  std::vector<double> seconds(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Starting 100 ms apart fixes the order in which the requests arrive, so that thread 1 makes
      // the second request, the slow one.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(curl_get(url), expected_body(100000));
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  for (auto& t : threads) t.join();
  // 100000 bytes at 100000 bytes per second take about 1 s, and 0.7 leaves some slack. The third
  // request starts while the second is still running, so the peak must reach at least 2.
  EXPECT_GT(seconds[1], 0.7);
  EXPECT_LT(seconds[2], 0.5);
  EXPECT_GE(nlohmann::json::parse(s.stats_json())["peak"].get<int>(), 2);
}

TEST(Fixtures, NginxAndProxies) {
  TempDir root;
  write_file(root / "f.bin", expected_body(300000));
  Nginx nginx(root.path());
  Tinyproxy tiny;
  Microsocks socks;
  // The same file is fetched directly, through an HTTP proxy and through SOCKS5, and must arrive
  // unchanged each time.
  const std::string url = nginx.url("/f.bin");
  EXPECT_EQ(curl_get(url), expected_body(300000));
  EXPECT_EQ(curl_get(url, "http://127.0.0.1:" + std::to_string(tiny.port())), expected_body(300000));
  EXPECT_EQ(curl_get(url, "socks5://127.0.0.1:" + std::to_string(socks.port())),
            expected_body(300000));
}

TEST(Fixtures, TlsWithPrivateCa) {
  TestCa ca;
  TestHttpServer good(ca.server());
  TestHttpServer bad(ca.untrusted());
  EXPECT_EQ(curl_get(good.url("/x?size=10"), "", ca.ca_file().string()), expected_body(10));
  // When the certificate is refused curl_get returns its error text, which cannot equal the ten
  // expected bytes.
  EXPECT_NE(curl_get(bad.url("/x?size=10"), "", ca.ca_file().string()), expected_body(10));
}

}  // namespace
}  // namespace corv::test
