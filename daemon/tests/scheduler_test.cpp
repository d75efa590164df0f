// The scheduler's limits: max_concurrent_downloads and the per-host budget.
#include "daemon_harness.hpp"
#include "scheduler.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

// Checks how many downloads may run at once, first by calling per_host_budget() on plain numbers,
// then through a running daemon. The daemon tests write config and queue before the start, since
// the start-up run works from those files, and count the items that come up as downloading. One of
// them then raises the limits over a live connection. The last test needs no daemon: it loads the
// state in-process and saves it directly.
struct BudgetCase {
  std::uint64_t connections_per_download, max_connections_per_host, budget;
};

class PerHostBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(PerHostBudget, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(corv::per_host_budget(c.connections_per_download, c.max_connections_per_host), c.budget);
}

// The rows expect max_connections_per_host divided by connections_per_download, rounded down but
// at least 1: 64 / 20 gives 3, 16 / 32 gives 1. Zero connections count as one, so {0, 16} gives
// 16.
INSTANTIATE_TEST_SUITE_P(Limits, PerHostBudget,
                         testing::Values(BudgetCase{8, 16, 2}, BudgetCase{32, 16, 1}, BudgetCase{3, 16, 5},
                                         BudgetCase{1, 64, 64}, BudgetCase{16, 16, 1}, BudgetCase{0, 16, 16},
                                         BudgetCase{64, 1, 1}, BudgetCase{20, 64, 3}));

struct StartCase {
  const char* name;
  std::string config;
  std::vector<std::string> hosts;  // one queued item each
  int downloading;                 // items the scheduler starts at once
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// One server is shared by the cases of a suite. gtest counts the TEST_P cases and the TEST_F below
// as separate suites, so set-up runs for each and assigns server_ anew. GetParam() is not usable
// in the TEST_F.
class SchedulerStarts : public testing::TestWithParam<StartCase> {
 protected:
  static void SetUpTestSuite() { server_ = new TestHttpServer; }
  static void TearDownTestSuite() { delete server_; }
  static TestHttpServer* server_;
};
TestHttpServer* SchedulerStarts::server_ = nullptr;

int count_status(const json& items, const std::string& status) {
  int n = 0;
  for (const auto& i : items) n += i["status"] == status ? 1 : 0;
  return n;
}

TEST_P(SchedulerStarts, WithinLimits) {
  const auto& c = GetParam();
  Home home;
  home.write_config(c.config);
  json q = json::array();
  std::uint64_t id = 1;
  for (const auto& host : c.hosts) {
    // The stall keeps a started item from completing while the test counts; otherwise a finished
    // one would free its place and shift the numbers.
    std::string url = "http://" + host + ":" + std::to_string(server_->port()) + "/f" + std::to_string(id) +
                      ".bin?size=100000&stall=60000&stall_after=1000";
    q.push_back(queue_item(id++, url, home.downloads(), "queued"));
  }
  home.write_queue(q.dump(2));
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  // The start-up scheduler run is over before the first request is served.
  json items = client.request(R"({"type":"list"})")["items"];
  EXPECT_EQ(count_status(items, "downloading"), c.downloading) << items;
  EXPECT_EQ(count_status(items, "queued"), static_cast<int>(c.hosts.size()) - c.downloading);
  EXPECT_EQ(count_status(home.queue(), "downloading"), c.downloading);

  // Ending one running item lets exactly one waiting item take its place.
  if (c.downloading < static_cast<int>(c.hosts.size())) {
    // The first running item shares its host with every waiting one.
    std::uint64_t running_id = 0;
    for (const auto& i : items) {
      if (i["status"] == "downloading" && running_id == 0) running_id = i["id"];
    }
    ASSERT_EQ(client.request(json{{"type", "pause"}, {"id", running_id}}.dump())["type"], "done");
    // The pause takes the count one below the limit until a waiting item starts, hence the
    // polling. With BudgetOne it goes 1, 0, 1.
    EXPECT_TRUE(eventually([&] {
      return count_status(client.request(R"({"type":"list"})")["items"], "downloading") == c.downloading;
    }));
  }
}

// The three spellings of localhost share one budget, so 2 of 3 start. HostsCountApart gets 2 from
// each host, 4 in all. In the last case the expected 4 is below the per-host budget of 5, so the
// concurrent limit decides.
INSTANTIATE_TEST_SUITE_P(
    Limits, SchedulerStarts,
    testing::Values(
        StartCase{"DefaultBudgetTwoPerHost", "", {"localhost", "LocalHost", "LOCALHOST"}, 2},
        StartCase{"BudgetOne", "connections_per_download = 32\n", {"localhost", "localhost"}, 1},
        StartCase{"HostsCountApart", "", {"localhost", "localhost", "localhost", "127.0.0.1", "127.0.0.1"}, 4},
        StartCase{"ConcurrentLimit", "max_concurrent_downloads = 1\n", {"localhost", "127.0.0.1"}, 1},
        StartCase{"BudgetFiveCappedByConcurrent", "connections_per_download = 3\n",
                  {"localhost", "localhost", "localhost", "localhost", "localhost", "localhost"}, 4}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(SchedulerStarts, RaisedLimitStartsWaitingItemsAtOnce) {
  Home home;
  home.write_config("max_concurrent_downloads = 1\n");
  json q = json::array();
  for (std::uint64_t id = 1; id <= 3; ++id) {
    q.push_back(queue_item(id, server_->url("/r" + std::to_string(id) + ".bin?size=100000&stall=60000&stall_after=1000"),
                           home.downloads(), "queued"));
  }
  home.write_queue(q.dump(2));
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  EXPECT_EQ(count_status(c.request(R"({"type":"list"})")["items"], "downloading"), 1);
  json config = c.request(R"({"type":"get_config"})")["config"];
  config["max_concurrent_downloads"] = 3;
  // All three items share one host, so raising the concurrent limit is not enough: one connection
  // per download also widens the per-host budget to hold them.
  config["connections_per_download"] = 1;
  ASSERT_EQ(c.request(json{{"type", "set_config"}, {"config", config}}.dump())["type"], "done");
  // Asked once, without polling: the waiting items must already be running when the request after
  // set_config is answered.
  EXPECT_EQ(count_status(c.request(R"({"type":"list"})")["items"], "downloading"), 3);
}

// The shut-down's save is the last word: a task that ends after it, or a
// request still being answered, must not write over it (nor over the file
// of a service started since).
TEST(QueueSaving, NothingIsWrittenAfterTheShutDownSave) {
  Home home;
  home.write_config("");
  home.write_queue(json::array({queue_item(1, "http://127.0.0.1:9/a.bin", home.downloads(), "downloading")}).dump());
  Paths paths{home.config_file().string(), home.queue_file().string(), home.socket().string()};
  auto loaded = load_daemon_state(paths);
  ASSERT_TRUE(loaded.ok());
  SharedState& state = **loaded;

  save_queue_last(state);
  const std::string last = read_file(home.queue_file());
  ASSERT_EQ(json::parse(last).size(), 1u);
  {
    std::lock_guard lock(state.queue_mutex);
    // With the list emptied, a late write would replace the one saved item with nothing, so the
    // comparison below would notice it.
    state.items.clear();
  }
  save_queue(state);
  save_queue_last(state);
  EXPECT_EQ(read_file(home.queue_file()), last);
}

}  // namespace
}  // namespace corv::test
