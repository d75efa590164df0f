// kill -9 of the service at seeded random moments while it runs segmented
// downloads, each followed by a restart: "queue.json" always loads, no
// acknowledged item is lost, and every file ends byte-identical.
#include "../../../core/tests/support/crash_plan.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corv::test {
namespace {

// Queues large files in a first run that is stopped normally, then starts and kills the service
// over and over on the same home, and finally lets one last run finish everything. The set of
// acknowledged ids ties the phases together: it grows only when an add is answered, and the queue
// file is compared with it after each kill. Failures print plan.replay().
TEST(Crash, KilledServiceLosesNoItemAndFinishesEveryFile) {
  CrashPlan plan("corv-daemon crash test");
  TempDir root;
  constexpr std::uint64_t kSize = 6'000'000;
  const std::string body = expected_body(kSize);
  // Enough downloading for the kills to land in, at 1 MB/s per item.
  const int kFiles = std::max(2, plan.kills() / 6);
  for (int f = 0; f < kFiles; ++f) write_file(root / ("f" + std::to_string(f) + ".bin"), body);
  write_file(root / "small.bin", expected_body(1000));
  Nginx server(root.path(), "256k");

  Home home;
  home.write_config("connections_per_download = 4\nmax_concurrent_downloads = 2\n");
  std::set<std::uint64_t> acknowledged;
  {
    Daemon d(home, {"CORV_LOG=off"});
    ASSERT_TRUE(d.ready()) << d.err();
    Client c = d.connect();
    for (int f = 0; f < kFiles; ++f) {
      json reply = c.request(json{{"type", "add"}, {"url", server.url("/f" + std::to_string(f) + ".bin")}}.dump());
      ASSERT_EQ(reply["type"], "added") << reply;
      acknowledged.insert(reply["id"].get<std::uint64_t>());
    }
    d.stop();
  }

  int kills = 0, loads = 0;
  for (int k = 0; k < plan.kills(); ++k) {
    Daemon d(home, {"CORV_LOG=off"});
    // Taken before ready(), so the delay includes start-up. If start-up and the add outlast it,
    // the kill follows at once, but never before the service is ready.
    const auto start = Clock::now();
    ASSERT_TRUE(d.ready()) << plan.replay() << "\n" << d.err();
    // Now and then an add right before the kill: once answered it must stay.
    if (plan.pick(0, 3) == 0) {
      Client c = d.connect();
      json reply = c.request(json{{"type", "add"}, {"url", server.url("/small.bin")}}.dump());
      if (reply["type"] == "added") acknowledged.insert(reply["id"].get<std::uint64_t>());
    }
    const auto at = start + plan.next_delay(0, 1500);
    while (Clock::now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Exit e = d.stop(SIGKILL);
    ASSERT_EQ(e.status, -SIGKILL) << plan.replay() << " the service ended by itself\n" << d.err();
    ++kills;
    json queue;
    // Read between the kill and the next start, so this is the file just as the dead process left
    // it.
    ASSERT_NO_THROW(queue = home.queue()) << plan.replay() << " after kill " << kills << "\n"
                                          << read_file(home.queue_file());
    ++loads;
    std::set<std::uint64_t> ids;
    for (const auto& item : queue) ids.insert(item["id"].get<std::uint64_t>());
    // Equality works both ways: a lost item fails, and so does one whose add was never
    // acknowledged.
    EXPECT_EQ(ids, acknowledged) << plan.replay() << " after kill " << kills;
  }

  Daemon d(home, {"CORV_LOG=off"});
  ASSERT_TRUE(d.ready()) << plan.replay() << "\n" << d.err();
  Client c = d.connect();
  json items;
  // A failed item never satisfies this, so it shows up as a timeout. An empty list would pass,
  // which the size check below catches, along with duplicate ids that the set above would merge.
  ASSERT_TRUE(eventually([&] {
    items = c.request(R"({"type":"list"})")["items"];
    return std::all_of(items.begin(), items.end(), [](const json& i) { return i["status"] == "completed"; });
  }, std::chrono::seconds(120))) << plan.replay() << "\n" << items.dump(1);
  EXPECT_EQ(items.size(), acknowledged.size()) << plan.replay();
  int checked = 0;
  for (const auto& item : items) {
    const std::string want = item["url"].get<std::string>().ends_with("/small.bin") ? expected_body(1000) : body;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of file content.
    EXPECT_TRUE(read_file(item["path"].get<std::string>()) == want) << plan.replay() << " " << item.dump();
    ++checked;
  }
  std::fprintf(stderr, "corv-daemon crash test: %d kills, %d queue loads, %d items checked\n", kills, loads,
               checked);
}

}  // namespace
}  // namespace corv::test
