// A torrent of many folders through the whole service, under an open-files
// limit it cannot raise (soft = hard): the lay-out holds open only the
// folders on its way, whatever their number.
#include "daemon_harness.hpp"
#include "torrent_peers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corv::test {
namespace {

using torrent_test::Peer;

TEST(TorrentFolders, ThreeThousandFoldersUnderALimitOf256) {
  constexpr int kFolders = 3000;
  Home home;
  const fs::path seed = home.root() / "seed";
  const auto byte_of = [](int i) { return std::string(1, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = seed / "MD" / fmt::format("d{:04}", i);
    fs::create_directories(folder);
    write_file(folder / "f", byte_of(i));
  }
  Peer seeder({"--root", seed.string(), "--name", "MD", "--make", (home.root() / "MD.torrent").string()});
  const std::string hash = seeder.get("HASH");
  const std::string port = seeder.get("PORT");
  ASSERT_FALSE(port.empty());
  home.write_config("");
  Daemon daemon(home, {"CORV_TORRENT_TEST=1"}, {"/usr/bin/prlimit", "--nofile=256:256"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json reply = c.request(
      json{{"type", "add"}, {"url", "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + port}}.dump());
  ASSERT_EQ(reply["type"], "added") << reply;
  const std::uint64_t id = reply["id"];
  json item;
  ASSERT_TRUE(until_ended(c, id, item, std::chrono::seconds(180))) << item;
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(item["path"], (home.downloads() / "MD").string());
  // One copy, and all of it.
  std::vector<std::string> in_downloads;
  for (const auto& e : fs::directory_iterator(home.downloads())) in_downloads.push_back(e.path().filename().string());
  EXPECT_EQ(in_downloads, std::vector<std::string>{"MD"});
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(home.downloads() / "MD")) files += e.is_regular_file();
  EXPECT_EQ(files, kFolders);
  for (const int i : {0, 1234, kFolders - 1}) {
    EXPECT_EQ(read_file(home.downloads() / "MD" / fmt::format("d{:04}", i) / "f"), byte_of(i)) << i;
  }
}

}  // namespace
}  // namespace corv::test
