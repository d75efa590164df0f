// The service downloading into a folder that runs out of space: the item
// fails with the disk error, keeps its resume files, and completes once
// there is room and it is resumed.
#include "tmpfs.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

TEST(FullDisk, ItemFailsWithTheDiskErrorAndCompletesWhenResumed) {
  Tmpfs disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(disk / "filler", std::string(5 << 20, 'f'));
  TestHttpServer server;
  Home home;
  home.write_config("max_retries = 1\nconnections_per_download = 4\n");
  Daemon daemon(home, {"NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json reply = c.request(json{{"type", "add"}, {"url", server.url("/big.bin?size=6000000")},
                              {"dest_dir", disk.path().string()}}.dump());
  ASSERT_EQ(reply["type"], "added") << reply;
  const auto id = reply["id"];
  auto item_when = [&](const char* status) {
    json found;
    eventually([&] {
      const json items = c.request(R"({"type":"list"})")["items"];
      for (const auto& i : items) {
        if (i["id"] == id && (i["status"] == status || i["status"] == "completed" || i["status"] == "failed")) {
          found = i;
        }
      }
      return !found.is_null();
    }, std::chrono::seconds(30));
    return found;
  };

  json item = item_when("failed");
  EXPECT_EQ(item["status"], "failed") << item;
  EXPECT_EQ(item["error"], "Erro de disco: No space left on device (os error 28)") << item;
  EXPECT_TRUE(fs::exists(disk / "big.bin.part"));
  EXPECT_TRUE(fs::exists(disk / "big.bin.part.json"));
  for (const auto& e : fs::directory_iterator(disk.path())) {  // no empty copy of a failed save
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  EXPECT_FALSE(fs::exists(disk / "big.bin"));

  fs::remove(disk / "filler");
  ASSERT_EQ(c.request(json{{"type", "resume"}, {"id", id}}.dump())["type"], "done");
  item = item_when("completed");
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(item["path"], (disk / "big.bin").string());
  EXPECT_TRUE(read_file(disk / "big.bin") == expected_body(6000000));
  EXPECT_FALSE(fs::exists(disk / "big.bin.part.json"));
}

}  // namespace
}  // namespace corv::test
