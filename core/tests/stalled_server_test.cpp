// A server that accepts and then keeps us waiting must not hold up a
// cancellation until the read time-out: neither in the probe that opens
// every download nor anywhere after it.
#include "corv/download.hpp"
#include "corv/probe.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/eventually.hpp"
#include "support/stalling_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct StallCase {
  const char* name;
  std::chrono::milliseconds trickle;  // 0: silent
  bool whole_download;                // download() rather than probe_url() alone
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class CancelWhileServerStalls : public testing::TestWithParam<StallCase> {};

TEST_P(CancelWhileServerStalls, EndsPromptlyAsCancelled) {
  const StallCase& c = GetParam();
  test::NoProxyEnv no_proxy;
  test::StallingServer server(c.trickle);
  ClientOptions options;
  // Far beyond the bound below: only the cancellation can end the request.
  options.read_timeout = 20s;
  auto client = build_client(options);
  ASSERT_TRUE(client.ok());
  test::TempDir dir;
  const fs::path dest = dir / "dest";
  CancelToken token;
  Progress progress;

  auto run = std::async(std::launch::async, [&]() -> std::pair<bool, bool> {
    if (c.whole_download) {
      auto r = download(*client, server.url("/file.bin"), dest, DownloadOptions{}, token, progress);
      return {r.ok(), r.ok() && !r->has_value()};
    }
    auto r = probe_url(*client, server.url("/file.bin"), HeaderMap{}, &token);
    return {r.ok(), false};
  });
  ASSERT_TRUE(test::eventually([&] { return server.accepted() > 0; }, 10s));
  const auto cancelled_at = std::chrono::steady_clock::now();
  token.cancel();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << "the request ignored its cancellation";
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  auto [ok, nothing] = run.get();
  if (c.whole_download) {
    // Cancelled, not failed: nothing is returned and nothing was created.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(nothing);
    EXPECT_FALSE(fs::exists(dest));
  } else {
    EXPECT_FALSE(ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, CancelWhileServerStalls,
                         testing::Values(StallCase{"SilentProbe", 0ms, false},
                                         StallCase{"TrickleProbe", 300ms, false},
                                         StallCase{"SilentDownload", 0ms, true},
                                         StallCase{"TrickleDownload", 300ms, true}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv
