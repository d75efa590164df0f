// In a folder shared as /tmp is, another user's work files under the names
// the service's downloads want hold those names: each download finishes
// under the next free name, and their files stay as they were. In a folder
// that another user may write into, a work file she swaps while it is
// finished does not make its item completed.
#include "daemon_harness.hpp"
#include "held_folder_cases.hpp"
#include "local_user.hpp"
#include "others_work_files.hpp"
#include "removable_disk.hpp"
#include "swap_at_finish.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

namespace corv::test {
namespace {

// Two real local users: the one the download runs as, and another one who
// may write into the folder it downloads into.
class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!user.available()) GTEST_SKIP() << user.why_not();
    if (!other.available()) GTEST_SKIP() << other.why_not();
  }

  LocalUser user;
  LocalUser other;
};

// The service runs as `user`, in a home of theirs.
void give_home_to(Home& home, const LocalUser& user) {
  ASSERT_EQ(::chown(home.root().c_str(), user.uid(), user.gid()), 0);
  for (const auto& e : fs::recursive_directory_iterator(home.root())) {
    ASSERT_EQ(::lchown(e.path().c_str(), user.uid(), user.gid()), 0) << e.path();
  }
  fs::permissions(home.root(), fs::perms(0755));
}

TEST_F(SharedFolder, AnotherUsersWorkFilesHoldTheirNames) {
  TestHttpServer server;
  Home home;
  home.write_config("");
  ASSERT_NO_FATAL_FAILURE(give_home_to(home, user));
  const fs::path shared = make_shared_folder(home.root());
  plant_others_work_files(other, server, shared);
  const auto before = folder_contents(shared);

  Daemon daemon(home, {}, {}, user.as());
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  std::map<json, std::string> expected;  // id -> path
  for (const auto& k : others_work_file_cases()) {
    const json added = c.request(
        json{{"type", "add"}, {"url", others_work_file_url(server, k)}, {"dest_dir", shared.string()}}.dump());
    ASSERT_EQ(added["type"], "added") << added;
    expected[added["id"]] = (shared / k.finishes_as).string();
  }
  json items;
  ASSERT_TRUE(eventually([&] {
    items = c.request(R"({"type":"list"})")["items"];
    return std::all_of(items.begin(), items.end(),
                       [](const json& i) { return i["status"] == "completed" || i["status"] == "failed"; });
  })) << items;
  for (const auto& i : items) {
    EXPECT_EQ(i["status"], "completed") << i;
    EXPECT_EQ(i["path"], expected[i["id"]]) << i;
  }
  expect_others_work_files_kept(shared, before, user.uid());
}

TEST_F(SharedFolder, WorkFileSwappedAtTheFinishIsNotCompleted) {
  TestHttpServer server;
  Home home;
  home.write_config("");
  ASSERT_NO_FATAL_FAILURE(give_home_to(home, user));
  const auto g = make_group_folder(home.root(), user, other);

  Daemon daemon(home, {}, {}, user.as());
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  const auto add = [&](const SwapAtFinish& c) {
    json request = {{"type", "add"}, {"url", swap_url(server, c)}, {"dest_dir", g.folder.string()}};
    if (c.sha256) request["expected_sha256"] = swap_body_sha256();
    const json added = client.request(request.dump());
    FinishSeen seen;
    if (added["type"] != "added") {
      seen.error = added.dump();
      return seen;
    }
    json item;
    const bool ended = until_ended(client, added["id"].get<std::uint64_t>(), item);
    seen.completed = ended && item["status"] == "completed";
    if (seen.completed) seen.path = item["path"];
    else seen.error = item["error"].is_string() ? item["error"].get<std::string>() : item.dump();
    // A failed item shows no finished file.
    if (!seen.completed) EXPECT_TRUE(item["path"].is_null()) << item;
    return seen;
  };
  for (const auto& c : swap_at_finish_cases()) run_swap_case(user, other, g, c, add);
}

// The service's download of one case of the held-folder table: paused and
// resumed for the cases that pause, resumed after its first attempt failed
// for those that fail first.
auto held_case_add(Client& client, const TestHttpServer& server) {
  return [&client, &server](const HeldFolderCase& c, const fs::path& dest, const auto& midway) {
    json request = {{"type", "add"}, {"url", held_case_url(server, c)}, {"dest_dir", dest.string()}};
    // Named, the item makes its folder before its first request.
    if (fails_first(c.midway)) request["file_name"] = c.name;
    const json added = client.request(request.dump());
    FinishSeen seen;
    if (added["type"] != "added") {
      seen.error = added.dump();
      return seen;
    }
    const auto id = added["id"].get<std::uint64_t>();
    json item;
    if (fails_first(c.midway)) {
      EXPECT_TRUE(until_ended(client, id, item) && item["status"] == "failed") << item;
      const json first_error = item["error"];
      midway();
      EXPECT_EQ(client.request(json{{"type", "resume"}, {"id", id}}.dump())["type"], "done");
      // Ended again: done, or failed for another reason than the first time.
      EXPECT_TRUE(eventually([&] {
        item = find_item(client, id);
        return item["status"] == "completed" || (item["status"] == "failed" && item["error"] != first_error);
      })) << item;
    } else if (c.midway != Midway::None) {
      EXPECT_TRUE(eventually([&] { return fs::exists(dest / (c.name + ".part")); }));
      if (pauses(c.midway)) {
        EXPECT_EQ(client.request(json{{"type", "pause"}, {"id", id}}.dump())["type"], "done");
        midway();
        EXPECT_EQ(client.request(json{{"type", "resume"}, {"id", id}}.dump())["type"], "done");
      } else {
        midway();
      }
    }
    const bool ended = until_ended(client, id, item);
    seen.completed = ended && item["status"] == "completed";
    if (seen.completed) seen.path = item["path"];
    else seen.error = item["error"].is_string() ? item["error"].get<std::string>() : item.dump();
    if (!seen.completed) {
      EXPECT_TRUE(item["path"].is_null()) << item;
    }
    return seen;
  };
}

// The download stays in the folder it was given and writes only into files
// it made, whatever she does to the names in the shared folder, across a
// pause too; ordinary setups (a link of the user's own, a 2775 or 1777
// folder, a service that runs with umask 002) work.
TEST_F(SharedFolder, DownloadStaysInItsFolderAndItsOwnFiles) {
  TestHttpServer server;
  Home home;
  home.write_config("");
  ASSERT_NO_FATAL_FAILURE(give_home_to(home, user));
  const auto places = make_held_folder_places(home.root() / "p", user, other);
  EXPECT_EQ(::chown(places.parent.c_str(), user.uid(), user.gid()), 0);

  Daemon daemon(home, {}, {}, user.as(), 002);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  std::vector<std::string> skipped;
  run_held_cases(true, false, places, user, other, held_case_add(client, server), skipped);
}

// The same on the file systems people download to besides the usual ones:
// an overlay, a disk without birth times.
TEST_F(SharedFolder, DownloadStaysInItsFolderOnOtherFileSystems) {
  // Before the service starts, so that it sees the mounts to come.
  own_mount_namespace();
  TestHttpServer server;
  Home home;
  home.write_config("");
  ASSERT_NO_FATAL_FAILURE(give_home_to(home, user));
  Daemon daemon(home, {}, {}, user.as());
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  std::vector<std::string> skipped;
  const int ran = run_held_cases(true, true, {}, user, other, held_case_add(client, server), skipped);
  if (const auto why = held_cases_skipped(ran, skipped); !why.empty()) GTEST_SKIP() << why;
}

// A removable disk as the desktop mounts it shows every file as writable
// by all: the service keeps the files its download made there as its own,
// and a paused item takes up its own progress again.
TEST_F(SharedFolder, DownloadsOntoARemovableDisk) {
  RemovableDisk disk(user.uid(), user.gid());
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  TestHttpServer server;
  Home home;
  home.write_config("");
  ASSERT_NO_FATAL_FAILURE(give_home_to(home, user));
  Daemon daemon(home, {"CORV_LOG=warn", "NO_COLOR=1"}, {}, user.as());
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  for (const auto& c : removable_disk_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dest = disk.path() / c.dest;
    const json added = client.request(
        json{{"type", "add"}, {"url", held_case_url(server, c)}, {"dest_dir", dest.string()}}.dump());
    ASSERT_EQ(added["type"], "added") << added;
    const auto id = added["id"].get<std::uint64_t>();
    if (pauses(c.midway)) {
      EXPECT_TRUE(eventually([&] { return progress_saved(c, dest); }));
      EXPECT_EQ(client.request(json{{"type", "pause"}, {"id", id}}.dump())["type"], "done");
      EXPECT_EQ(client.request(json{{"type", "resume"}, {"id", id}}.dump())["type"], "done");
    }
    json item;
    FinishSeen seen;
    seen.completed = until_ended(client, id, item) && item["status"] == "completed";
    if (seen.completed) seen.path = item["path"];
    else seen.error = item.dump();
    expect_removable_disk_case(c, disk, seen, daemon.out());
  }
}

}  // namespace
}  // namespace corv::test
