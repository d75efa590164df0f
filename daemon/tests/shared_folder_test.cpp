// In a folder shared as /tmp is, another user's work files under the names
// the service's downloads want hold those names: each download finishes
// under the next free name, and their files stay as they were.
#include "daemon_harness.hpp"
#include "local_user.hpp"
#include "others_work_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>

namespace corv::test {
namespace {

TEST(SharedFolder, AnotherUsersWorkFilesHoldTheirNames) {
  LocalUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();
  TestHttpServer server;
  Home home;
  home.write_config("");
  // The service runs as `user`, in a home of theirs.
  ASSERT_EQ(::chown(home.root().c_str(), user.uid(), user.gid()), 0);
  for (const auto& e : fs::recursive_directory_iterator(home.root())) {
    ASSERT_EQ(::lchown(e.path().c_str(), user.uid(), user.gid()), 0) << e.path();
  }
  fs::permissions(home.root(), fs::perms(0755));
  const fs::path shared = make_shared_folder(home.root());
  plant_others_work_files(other, server, shared);
  const auto before = folder_contents(shared);

  Daemon daemon(home, {}, user.run_as({}));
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

}  // namespace
}  // namespace corv::test
