// The shared servers start, answer and stop; the fixture server's bytes match
// expected_body().
#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corv::test {
namespace {

std::string curl_get(const std::string& url, const std::string& proxy = "",
                     const std::string& ca = "", long* status = nullptr) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    static_cast<std::string*>(ud)->append(p, n);
    return n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  if (status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return "curl error: " + std::string(curl_easy_strerror(rc));
  return body;
}

TEST(Fixtures, HttpServerBodiesLogAndStats) {
  TestHttpServer s;
  EXPECT_EQ(curl_get(s.url("/a.bin?size=200000")), expected_body(200000));
  auto log = nlohmann::json::parse(s.log_json());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/a.bin?size=200000");
  EXPECT_EQ(nlohmann::json::parse(s.stats_json())["peak"], 1);
  s.reset();
  EXPECT_EQ(nlohmann::json::parse(s.log_json()).size(), 0u);
}

TEST(Fixtures, NginxAndProxies) {
  TempDir root;
  write_file(root / "f.bin", expected_body(300000));
  Nginx nginx(root.path());
  Tinyproxy tiny;
  Microsocks socks;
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
  EXPECT_NE(curl_get(bad.url("/x?size=10"), "", ca.ca_file().string()), expected_body(10));
}

}  // namespace
}  // namespace corv::test
