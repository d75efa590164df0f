// The connection budget shared by downloads: a bound that every download
// keeps together, where each one waits for its first connection instead of
// failing, and gives connections back while another waits.
#include "corv/connection_budget.hpp"
#include "corv/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "support/eventually.hpp"
#include "support/test_server.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::expected_body;
using test::read_file;
using test::TempDir;
using test::TestHttpServer;
namespace fs = std::filesystem;

TEST(ConnectionBudget, TakesWaitsAndGivesBack) {
  auto budget = ConnectionBudget::make(2);
  CancelToken token;
  auto a = budget->take(token);
  auto b = budget->try_take();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(budget->in_use(), 2u);
  EXPECT_FALSE(budget->try_take());

  // A waiter gets the first slot given back; while it waits, nobody takes
  // a spare one past it and holders are asked for one.
  auto waiter = std::async(std::launch::async, [&] { return budget->take(token); });
  ASSERT_TRUE(eventually([&] { return budget->wanted(); }, 5s));
  a.reset();
  auto c = waiter.get();
  EXPECT_TRUE(c.has_value());
  EXPECT_FALSE(budget->wanted());
  EXPECT_EQ(budget->in_use(), 2u);

  // A wait ends with nothing when the token is cancelled.
  CancelToken stop;
  auto cancelled = std::async(std::launch::async, [&] { return budget->take(stop).has_value(); });
  ASSERT_TRUE(eventually([&] { return budget->wanted(); }, 5s));
  EXPECT_FALSE(budget->try_take());
  stop.cancel();
  EXPECT_FALSE(cancelled.get());
  EXPECT_FALSE(budget->wanted());

  b.reset();
  c.reset();
  EXPECT_EQ(budget->in_use(), 0u);
  // A slot outlives its budget's other owners.
  auto last = budget->try_take();
  budget.reset();
  last.reset();
}

class BudgetedDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    no_proxy_ = new test::NoProxyEnv();
    server_ = new TestHttpServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete no_proxy_;
  }

  static HttpClientHandle client() {
    ClientOptions o;
    o.read_timeout = 10s;
    o.connect_timeout = 5s;
    auto c = build_client(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }

  static DownloadOptions options(const std::shared_ptr<ConnectionBudget>& budget, std::size_t connections) {
    DownloadOptions o;
    o.retry_delay = 1ms;
    o.connections = connections;
    o.adaptive = false;  // every connection asked for at once
    o.connection_budget = budget;
    return o;
  }

  static inline TestHttpServer* server_ = nullptr;
  static inline test::NoProxyEnv* no_proxy_ = nullptr;
  TempDir dir_;
};

// More downloads than slots, each asking for eight connections: all of them
// complete, and the server never sees more requests at once than the slots.
TEST_F(BudgetedDownloads, MoreDownloadsThanSlotsAllComplete) {
  server_->reset();
  auto budget = ConnectionBudget::make(3);
  constexpr int kDownloads = 5;
  constexpr std::uint64_t kSize = 3 * 1024 * 1024;
  const HttpClientHandle c = client();
  std::vector<std::jthread> threads;
  std::vector<Result<std::optional<fs::path>, EngineError>> results(kDownloads, std::optional<fs::path>());
  std::vector<Progress> progress(kDownloads);
  for (int i = 0; i < kDownloads; ++i) {
    threads.emplace_back([&, i] {
      const std::string url =
          server_->url(fmt::format("/budget{}.bin?size={}&trickle=2&trickle_bytes=65536", i, kSize));
      results[i] = download(c, url, dir_.path(), options(budget, 8), CancelToken(), progress[i]);
    });
  }
  threads.clear();
  for (int i = 0; i < kDownloads; ++i) {
    ASSERT_TRUE(results[i]) << engine_error_text(results[i].error());
    ASSERT_TRUE(results[i]->has_value());
    EXPECT_EQ(read_file(**results[i]), expected_body(kSize)) << i;
  }
  EXPECT_EQ(budget->in_use(), 0u);
  const auto stats = nlohmann::json::parse(server_->stats_json());
  EXPECT_LE(stats["peak"].get<int>(), 3) << stats;
}

// A download that holds every slot gives one back when another one starts,
// so the newcomer runs at once instead of waiting for the first to end.
TEST_F(BudgetedDownloads, HolderGivesASlotBackToANewcomer) {
  auto budget = ConnectionBudget::make(4);
  const HttpClientHandle c = client();
  CancelToken stop_big;
  Progress big_progress;
  std::optional<Result<std::optional<fs::path>, EngineError>> big;
  std::jthread big_thread([&] {
    // About 200 KB/s per connection: minutes for the whole file.
    const std::string url = server_->url("/big.bin?size=67108864&trickle=20&trickle_bytes=4096");
    big = download(c, url, dir_.path(), options(budget, 8), stop_big, big_progress);
  });
  ASSERT_TRUE(eventually([&] { return budget->in_use() == 4; }, 10s));

  Progress small_progress;
  const auto small = download(c, server_->url("/small.bin?size=2000000"), dir_.path(), options(budget, 8),
                              CancelToken(), small_progress);
  ASSERT_TRUE(small) << engine_error_text(small.error());
  ASSERT_TRUE(small->has_value());
  EXPECT_EQ(read_file(**small), expected_body(2000000));
  EXPECT_FALSE(big.has_value()) << "the newcomer waited for the holder to end";

  stop_big.cancel();
  big_thread.join();
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE(*big);
  EXPECT_EQ(budget->in_use(), 0u);
}

}  // namespace
}  // namespace corv
