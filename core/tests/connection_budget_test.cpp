// The connection budget shared by downloads: a bound that every download
// keeps together, where each one waits for its first connection instead of
// failing, and gives connections back while another waits.
#include "corv/connection_budget.hpp"
#include "corv/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <mutex>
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

// The engine's speed ticks of adaptive downloads, read from their "ramp"
// events while registered: a clock of the downloads' own.
class RampEvents {
 public:
  RampEvents() {
    auto logger = std::make_shared<spdlog::logger>("corv_core::engine", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
  }
  ~RampEvents() { spdlog::drop("corv_core::engine"); }
  RampEvents(const RampEvents&) = delete;
  RampEvents& operator=(const RampEvents&) = delete;

  int ticks() const { return sink_->ticks.load(); }
  int sheds() const { return sink_->sheds.load(); }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::string_view text(msg.payload.data(), msg.payload.size());
      if (text.rfind("ramp ", 0) != 0) return;
      ++ticks;
      if (text.find("action=Shed") != std::string_view::npos) ++sheds;
    }
    void flush_() override {}
    std::atomic<int> ticks{0};
    std::atomic<int> sheds{0};
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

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

  // A download on its own thread, cancelled and joined at the end of the scope.
  struct Running {
    Running(const HttpClientHandle& c, std::string url, const fs::path& dir, DownloadOptions o)
        : thread([&c, url = std::move(url), dir, o = std::move(o), this] {
            result = download(c, url, dir, o, stop, progress);
            ended.store(true);
          }) {}
    ~Running() {
      stop.cancel();
      thread.join();
    }
    CancelToken stop;
    Progress progress;
    // `result` is read only once `ended` says the thread wrote it.
    bool done() const { return ended.load(); }
    std::optional<Result<std::optional<fs::path>, EngineError>> result;
    std::atomic<bool> ended{false};
    std::thread thread;
  };

  // About 200 KB/s per connection: minutes for the whole file.
  static std::string slow_url(const std::string& name) {
    return server_->url("/" + name + "?size=67108864&trickle=20&trickle_bytes=4096");
  }

  static inline TestHttpServer* server_ = nullptr;
  static inline test::NoProxyEnv* no_proxy_ = nullptr;
  TempDir dir_;
};

// More downloads than slots, each asking for eight connections: all of them
// complete, and the server never sees more requests at once than the slots
// (give or take the one it has not yet seen closed).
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
  // The server sees a connection the client has just closed as open until
  // its own thread notices, so its count may run one ahead of the slots;
  // connections taken past the budget would show as many more.
  const auto stats = nlohmann::json::parse(server_->stats_json());
  EXPECT_LE(stats["peak"].get<int>(), 3 + 1) << stats;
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

// Slots that others give back are taken up by a download that runs fewer
// connections than it wants, as long as nobody waits for a first one.
TEST_F(BudgetedDownloads, FreedSlotsAreTakenByADownloadBelowItsWant) {
  server_->reset();
  auto budget = ConnectionBudget::make(4);
  CancelToken held_token;
  std::vector<ConnectionBudget::Slot> held;
  for (int i = 0; i < 3; ++i) held.push_back(*budget->take(held_token));
  const HttpClientHandle c = client();
  Running below(c, slow_url("below.bin"), dir_.path(), options(budget, 4));
  ASSERT_TRUE(eventually([&] { return below.progress.downloaded.load() > 0; }, 10s));
  EXPECT_EQ(budget->in_use(), 4u);

  held.clear();
  EXPECT_TRUE(eventually([&] { return budget->in_use() == 4; }, 20s)) << budget->in_use();
  EXPECT_TRUE(eventually([&] { return nlohmann::json::parse(server_->stats_json())["active"].get<int>() == 4; }, 20s))
      << server_->stats_json();
  EXPECT_FALSE(below.done());
}

// A doubling of the tuner that found no free slot took no connection, so
// judging it removes none: the download keeps every connection it had.
TEST_F(BudgetedDownloads, TunerNeverShedsConnectionsItNeverGot) {
  auto budget = ConnectionBudget::make(20);
  CancelToken held_token;
  std::vector<ConnectionBudget::Slot> held;
  for (int i = 0; i < 4; ++i) held.push_back(*budget->take(held_token));
  RampEvents ramps;
  const HttpClientHandle c = client();
  DownloadOptions o = options(budget, 32);
  o.adaptive = true;  // starts at 16 and asks for 16 more on its third tick
  Running tuned(c, slow_url("tuned.bin"), dir_.path(), o);
  ASSERT_TRUE(eventually([&] { return budget->in_use() == 20; }, 10s)) << budget->in_use();

  // A doubling is judged four ticks after it; by the twentieth tick there
  // were three, and connections a removal stopped would long have given
  // their slots back.
  ASSERT_TRUE(eventually([&] { return ramps.ticks() >= 20 || budget->in_use() < 20; }, 60s));
  EXPECT_EQ(budget->in_use(), 20u);
  EXPECT_EQ(ramps.sheds(), 0);
  EXPECT_FALSE(tuned.done());
}

// A newcomer gets its first slot at the next tick of a download that holds
// them all, even one that takes slots up again as they come free.
TEST_F(BudgetedDownloads, NewcomerGetsItsFirstSlotWithinATick) {
  auto budget = ConnectionBudget::make(4);
  RampEvents ramps;
  const HttpClientHandle c = client();
  DownloadOptions o = options(budget, 8);
  o.adaptive = true;  // its ticks are counted; it wants 8 and holds 4
  Running holder(c, slow_url("holder.bin"), dir_.path(), o);
  ASSERT_TRUE(eventually([&] { return budget->in_use() == 4 && ramps.ticks() >= 2; }, 10s));

  for (int round = 0; round < 3; ++round) {
    Running newcomer(c, server_->url(fmt::format("/newcomer{}.bin?size=300000", round)), dir_.path(),
                     options(budget, 8));
    ASSERT_TRUE(eventually([&] { return budget->wanted(); }, 10s)) << round;
    const int asked = ramps.ticks();
    ASSERT_TRUE(eventually([&] { return !budget->wanted(); }, 20s)) << round;
    EXPECT_LE(ramps.ticks() - asked, 1) << round;
    // Its probe's slot serves its transfer too: it never waits again.
    ASSERT_TRUE(eventually([&] { return newcomer.done() || budget->wanted(); }, 20s)) << round;
    EXPECT_TRUE(newcomer.done()) << round;
    ASSERT_TRUE(eventually([&] { return newcomer.done(); }, 20s)) << round;
    ASSERT_TRUE(*newcomer.result) << engine_error_text(newcomer.result->error());
    EXPECT_EQ(read_file(**(*newcomer.result)), expected_body(300000)) << round;
    // The holder takes its slots up again before the next round.
    ASSERT_TRUE(eventually([&] { return budget->in_use() == 4; }, 20s)) << round;
  }
  EXPECT_FALSE(holder.done());
}

}  // namespace
}  // namespace corv
