// Stop signals during running downloads: a clean exit, a consistent
// "queue.json" and a resume after the restart.
#include "daemon_harness.hpp"
#include "stalling_server.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corv::test {
namespace {

constexpr std::uint64_t kSize = 3 * 1024 * 1024;

json list(Client& c) { return c.request(R"({"type":"list"})")["items"]; }

struct SignalCase {
  const char* name;
  std::vector<int> signals;  // sent back to back
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public testing::TestWithParam<SignalCase> {
 protected:
  static void SetUpTestSuite() { server_ = new TestHttpServer; }
  static void TearDownTestSuite() { delete server_; }
  static TestHttpServer* server_;
};
TestHttpServer* StopSignal::server_ = nullptr;

// Range starts the server saw for `path` (the probe's 0-0 included).
std::vector<std::uint64_t> range_starts(const std::string& log, const std::string& path) {
  std::vector<std::uint64_t> starts;
  for (const auto& entry : json::parse(log)) {
    std::string p = entry["path"];
    if (p.substr(0, p.find('?')) != path) continue;
    for (const auto& h : entry["headers"]) {
      std::string name = h[0];
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::smatch m;
      std::string value = h[1];
      if (name == "range" && std::regex_match(value, m, std::regex(R"(bytes=(\d+)-(\d*))"))) {
        starts.push_back(std::stoull(m[1]));
      }
    }
  }
  return starts;
}

TEST_P(StopSignal, SavesProgressAndResumesAfterRestart) {
  const auto& c = GetParam();
  server_->reset();
  Home home;
  // A shared limit keeps both downloads running for many seconds.
  home.write_config("speed_limit_kib = 512\n");
  std::vector<std::string> paths = {"/one.bin", "/two.bin"};
  {
    Daemon daemon(home);
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client client = daemon.connect();
    for (const auto& p : paths) {
      ASSERT_EQ(client.request(json{{"type", "add"}, {"url", server_->url(p + "?size=" + std::to_string(kSize))}}.dump())["type"],
                "added");
    }
    ASSERT_TRUE(eventually([&] {
      json items = list(client);
      for (const auto& i : items) {
        if (i["status"] != "downloading" || i["downloaded"].get<std::uint64_t>() < 100000) return false;
      }
      return true;
    }, std::chrono::seconds(15))) << list(client);

    for (int sig : c.signals) daemon.signal(sig);
    Exit e = daemon.wait(std::chrono::seconds(15));
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0) << daemon.err();
    EXPECT_LT(e.took.count(), 11000);
    EXPECT_FALSE(fs::exists(home.socket()));
  }

  // Every item is still downloading, with its bytes counted, its name known
  // and its resume record beside the data; no final file exists yet.
  json saved = home.queue();
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& item : saved) {
    EXPECT_EQ(item["status"], "downloading") << item;
    EXPECT_GT(item["downloaded"].get<std::uint64_t>(), 0u);
    EXPECT_LT(item["downloaded"].get<std::uint64_t>(), kSize);
    ASSERT_TRUE(item["file_name"].is_string()) << item;
    std::string name = item["file_name"];
    EXPECT_TRUE(fs::exists(home.downloads() / (name + ".part")));
    EXPECT_TRUE(fs::exists(home.downloads() / (name + ".part.json")));
    EXPECT_FALSE(fs::exists(home.downloads() / name));
  }

  // Restarted without a limit, both resume from where they were.
  server_->reset();
  home.write_config("");
  Daemon again(home);
  ASSERT_TRUE(again.ready()) << again.err();
  Client client = again.connect();
  ASSERT_TRUE(eventually([&] {
    json items = list(client);
    return items.size() == 2 && items[0]["status"] == "completed" && items[1]["status"] == "completed";
  }, std::chrono::seconds(30))) << list(client);
  std::string log = server_->log_json();
  for (const auto& p : paths) {
    auto starts = range_starts(log, p);
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [](std::uint64_t s) { return s > 0; }))
        << p << " was not resumed: " << log;
  }
  for (const auto& item : list(client)) {
    EXPECT_EQ(item["downloaded"], kSize);
    EXPECT_TRUE(read_file(item["path"].get<std::string>()) == expected_body(kSize)) << item;
    EXPECT_FALSE(fs::exists(item["path"].get<std::string>() + ".part"));
  }
  EXPECT_EQ(again.stop().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SignalCase{"Term", {SIGTERM}}, SignalCase{"Int", {SIGINT}},
                                         SignalCase{"TermTwice", {SIGTERM, SIGTERM}},
                                         SignalCase{"IntThenTerm", {SIGINT, SIGTERM}}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Many short downloads finishing around the moment of the stop: whatever
// "queue.json" says must match the files on disk.
TEST_F(StopSignal, QueueMatchesFilesWhenStoppedMidWay) {
  Home home;
  home.write_config("max_concurrent_downloads = 4\nspeed_limit_kib = 2048\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  for (int i = 0; i < 24; ++i) {
    std::string url = server_->url("/many" + std::to_string(i) + ".bin?size=200000");
    ASSERT_EQ(client.request(json{{"type", "add"}, {"url", url}}.dump())["type"], "added");
  }
  ASSERT_TRUE(eventually([&] {
    for (const auto& i : list(client)) {
      if (i["status"] == "completed") return true;
    }
    return false;
  }));
  Exit e = daemon.stop(SIGTERM);
  ASSERT_EQ(e.status, 0);
  for (const auto& item : home.queue()) {
    std::string status = item["status"];
    if (status == "completed") {
      EXPECT_TRUE(fs::exists(item["path"].get<std::string>())) << item;
      EXPECT_EQ(item["downloaded"], 200000);
    } else {
      EXPECT_TRUE(status == "downloading" || status == "queued") << item;
      if (item["file_name"].is_string()) {
        EXPECT_FALSE(fs::exists(home.downloads() / item["file_name"].get<std::string>())) << item;
      }
    }
  }
}

struct StallCase {
  const char* name;
  std::chrono::milliseconds trickle;  // 0: the server never answers
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StopWhileServerStalls : public testing::TestWithParam<StallCase> {};

// The item's first request hangs on a server that keeps it waiting far
// longer than the shut-down may take: the stop must not wait for it, and
// the item is saved as interrupted (not failed).
TEST_P(StopWhileServerStalls, EndsWithinTheBoundWithTheItemStopped) {
  StallingServer server(GetParam().trickle);
  Home home;
  home.write_config("read_timeout_secs = 60\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  ASSERT_EQ(client.request(json{{"type", "add"}, {"url", server.url("/slow.bin")}}.dump())["type"], "added");
  ASSERT_TRUE(eventually([&] { return server.accepted() > 0; }));

  Exit e = daemon.stop(SIGTERM);
  ASSERT_TRUE(e.exited) << "still running after " << e.took.count() << " ms";
  EXPECT_EQ(e.status, 0) << daemon.err();
  EXPECT_LT(e.took.count(), 10000);
  json saved = home.queue();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["status"], "downloading") << saved;
  EXPECT_TRUE(!saved[0].contains("error") || saved[0]["error"].is_null()) << saved;

  // The next start queues it again and it goes back to the server.
  const int before = server.accepted();
  Daemon again(home);
  ASSERT_TRUE(again.ready()) << again.err();
  EXPECT_TRUE(eventually([&] { return server.accepted() > before; }));
  EXPECT_EQ(again.stop(SIGTERM).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, StopWhileServerStalls,
                         testing::Values(StallCase{"Silent", std::chrono::milliseconds(0)},
                                         StallCase{"OneHeaderByteAtATime", std::chrono::milliseconds(2000)}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A connection measuring its speed against a server that never answers
// holds no more than an item does.
TEST(StopWhileServerStalls, SpeedTestEndsWithTheService) {
  StallingServer server;
  Home home;
  home.write_config("read_timeout_secs = 60\n");
  Daemon daemon(home, {"CORV_SPEEDTEST_URL=" + server.url("")});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  ASSERT_TRUE(client.send(R"({"type":"auto_tune","measure":true,"organize":false})" "\n"));
  ASSERT_TRUE(eventually([&] { return server.accepted() > 0; }));
  Exit e = daemon.stop(SIGTERM);
  ASSERT_TRUE(e.exited) << "still running after " << e.took.count() << " ms";
  EXPECT_EQ(e.status, 0) << daemon.err();
  EXPECT_LT(e.took.count(), 10000);
}

TEST(StopWhileIdle, WaitingClientsAreClosedWithoutReply) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client idle = daemon.connect();
  Client half = daemon.connect();
  ASSERT_EQ(idle.request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
  ASSERT_TRUE(half.send(R"({"type":"pi)"));  // part of a line, then nothing
  Exit e = daemon.stop(SIGTERM);
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(idle.closed_without_reply());
  EXPECT_TRUE(half.closed_without_reply());
  EXPECT_EQ(read_file(home.queue_file()), "[]");
}

}  // namespace
}  // namespace corv::test
