// A shortage of descriptors that the service meets while it runs (another
// program lowered its limit, the system's table is full) is waited out: the
// items it meets stay as they are and go on once it is over, never failed.
#include "daemon_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <map>

namespace corv::test {
namespace {

using namespace std::chrono_literals;

// The descriptors `pid` holds once that count has stopped moving.
int settled_descriptors(pid_t pid) {
  int n = 0;
  EXPECT_TRUE(eventually([&] {
    n = open_descriptors(pid);
    std::this_thread::sleep_for(300ms);
    return n == open_descriptors(pid);
  }));
  return n;
}

// Sixteen items paused half way; the service's soft limit lowered to the
// descriptors it then holds and `spare` more; the items resumed, kept so for
// a while, and the limit raised again: every item completes with its file
// whole, and none is ever listed as failed.
void wait_out_lowered_limit(int spare) {
  Home home;
  TestHttpServer server;
  home.write_config("connections_per_download = 4\nmax_connections_per_host = 64\nmax_concurrent_downloads = 16\n");
  Daemon daemon(home, {"CORV_LOG=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();

  constexpr int kItems = 16;
  constexpr std::uint64_t kSize = 8 * 1024 * 1024;
  std::map<std::uint64_t, std::string> names;  // id -> file name
  for (int i = 0; i < kItems; ++i) {
    const std::string name = fmt::format("s{:02}.bin", i);
    const json reply = client.request(
        json{{"type", "add"}, {"url", server.url(fmt::format("/{}?size={}&trickle=10&trickle_bytes=4096", name, kSize))}}
            .dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    names[reply["id"].get<std::uint64_t>()] = name;
  }
  // Every listing, failed or not, is looked at: a failure that a later
  // resume would hide still counts.
  int failures = 0;
  json items;
  const auto list = [&]() -> const json& {
    items = client.request(R"({"type":"list"})");
    for (const auto& item : items["items"]) failures += item["status"] == "failed";
    return items["items"];
  };
  ASSERT_TRUE(eventually([&] {
    int started = 0;
    for (const auto& item : list()) started += item.value("downloaded", 0) > 0;
    return started == kItems;
  }, 60s)) << items;
  for (const auto& [id, name] : names) {
    ASSERT_EQ(client.request(json{{"type", "pause"}, {"id", id}}.dump())["type"], "done");
  }
  ASSERT_TRUE(eventually([&] {
    int paused = 0;
    for (const auto& item : list()) paused += item["status"] == "paused";
    return paused == kItems;
  })) << items;

  const int in_use = settled_descriptors(daemon.pid());
  ASSERT_TRUE(set_soft_limit(daemon.pid(), static_cast<rlim_t>(in_use + spare)));
  for (const auto& [id, name] : names) {
    ASSERT_EQ(client.request(json{{"type", "resume"}, {"id", id}}.dump())["type"], "done");
  }
  // The shortage is met and told; then a window of a few retries in which
  // it lasts.
  EXPECT_TRUE(eventually([&] {
    list();
    return daemon.out().find("Too many open files") != std::string::npos;
  }, 30s)) << daemon.out();
  const auto window_end = Clock::now() + 5s;
  while (Clock::now() < window_end) {
    list();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(failures, 0) << items;
  ASSERT_TRUE(set_soft_limit(daemon.pid(), RLIM_INFINITY));

  ASSERT_TRUE(eventually([&] {
    int ended = 0;
    for (const auto& item : list()) ended += item["status"] == "completed" || item["status"] == "failed";
    return ended == kItems;
  }, 120s)) << items;
  EXPECT_EQ(failures, 0) << items;
  for (const auto& item : items["items"]) {
    EXPECT_EQ(item["status"], "completed") << item;
    const auto id = item["id"].get<std::uint64_t>();
    EXPECT_TRUE(read_file(home.downloads() / names[id]) == expected_body(kSize)) << names[id];
  }
  EXPECT_EQ(daemon.stop().status, 0);
}

// One spare descriptor meets the folders' and work files' opens; more meet
// the connections' sockets and the records too.
TEST(Shortage, HttpItemsWaitOutALoweredLimit) {
  for (const int spare : {1, 8}) {
    SCOPED_TRACE(spare);
    wait_out_lowered_limit(spare);
  }
}

}  // namespace
}  // namespace corv::test
