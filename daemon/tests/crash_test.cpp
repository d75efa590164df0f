// kill -9 of the service at seeded random moments while it runs segmented
// downloads, each followed by a restart: "queue.json" always loads, no
// acknowledged item is lost, and every file ends byte-identical.
#include "crash_plan.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corv::test {
namespace {

TEST(Crash, KilledServiceLosesNoItemAndFinishesEveryFile) {
  CrashPlan plan("corv-daemon crash test");
  TempDir root;
  constexpr std::uint64_t kSize = 6'000'000;
  const std::string body = expected_body(kSize);
  Nginx server(root.path(), "256k");

  Home home;
  home.write_config("connections_per_download = 4\nmax_concurrent_downloads = 2\n");
  std::set<std::uint64_t> acknowledged;
  int files = 0;
  auto add = [&](Client& c, const std::string& name) {
    json reply = c.request(json{{"type", "add"}, {"url", server.url("/" + name)}}.dump());
    if (reply["type"] == "added") acknowledged.insert(reply["id"].get<std::uint64_t>());
    return reply["type"] == "added";
  };

  int kills = 0, busy_kills = 0, loads = 0;
  for (int k = 0; k < plan.kills(); ++k) {
    Daemon d(home, {"CORV_LOG=off"});
    const auto start = Clock::now();
    ASSERT_TRUE(d.ready()) << plan.replay() << "\n" << d.err();
    Client c = d.connect();
    // Keep two big downloads going, so that the kills land in them.
    std::size_t unfinished = 0;
    const json listed = c.request(R"({"type":"list"})")["items"];
    std::set<std::uint64_t> loaded;
    for (const auto& i : listed) {
      unfinished += i["status"] != "completed";
      loaded.insert(i["id"].get<std::uint64_t>());
    }
    // The restarted service itself lists every item the file held.
    EXPECT_EQ(loaded, acknowledged) << plan.replay() << " restart " << k;
    for (; unfinished < 2; ++unfinished) {
      const std::string name = "f" + std::to_string(files++) + ".bin";
      write_file(root / name, body);
      ASSERT_TRUE(add(c, name)) << plan.replay();
    }
    // Now and then an add right before the kill: once answered it must stay.
    if (plan.pick(0, 3) == 0) {
      const std::string name = "small" + std::to_string(k) + ".bin";
      write_file(root / name, expected_body(1000));
      add(c, name);
    }
    const auto at = start + plan.next_delay(0, 1500);
    while (Clock::now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const json before = c.request(R"({"type":"list"})")["items"];
    busy_kills += std::any_of(before.begin(), before.end(), [](const json& i) { return i["status"] == "downloading"; });
    Exit e = d.stop(SIGKILL);
    ASSERT_EQ(e.status, -SIGKILL) << plan.replay() << " the service ended by itself\n" << d.err();
    ++kills;
    json queue;
    ASSERT_NO_THROW(queue = home.queue()) << plan.replay() << " after kill " << kills << "\n"
                                          << read_file(home.queue_file());
    ++loads;
    std::set<std::uint64_t> ids;
    for (const auto& item : queue) ids.insert(item["id"].get<std::uint64_t>());
    EXPECT_EQ(ids, acknowledged) << plan.replay() << " after kill " << kills;
  }

  Daemon d(home, {"CORV_LOG=off"});
  ASSERT_TRUE(d.ready()) << plan.replay() << "\n" << d.err();
  Client c = d.connect();
  json items;
  ASSERT_TRUE(eventually([&] {
    items = c.request(R"({"type":"list"})")["items"];
    return std::all_of(items.begin(), items.end(), [](const json& i) { return i["status"] == "completed"; });
  }, std::chrono::seconds(120))) << plan.replay() << "\n" << items.dump(1);
  EXPECT_EQ(items.size(), acknowledged.size()) << plan.replay();
  int checked = 0;
  for (const auto& item : items) {
    const std::string want = item["url"].get<std::string>().find("/small") != std::string::npos ? expected_body(1000) : body;
    EXPECT_TRUE(read_file(item["path"].get<std::string>()) == want) << plan.replay() << " " << item.dump();
    ++checked;
  }
  // Files no item names: a kill between the final rename and the queue
  // save makes the item download again under a new name.
  std::set<std::string> named;
  for (const auto& item : items) named.insert(item["path"].get<std::string>());
  int strays = 0;
  for (const auto& e : fs::directory_iterator(home.downloads())) strays += !named.count(e.path().string());
  std::fprintf(stderr,
               "corv-daemon crash test: %d kills (%d during a download), %d queue loads, %d items checked, "
               "%d files left over\n",
               kills, busy_kills, loads, checked, strays);
}

}  // namespace
}  // namespace corv::test
