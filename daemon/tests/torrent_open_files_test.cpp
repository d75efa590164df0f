// Many torrents under a small open-files limit, through the whole service:
// the data files of all torrents share one bounded pool, so every torrent
// downloads and then seeds, and the service's descriptors stay below the
// limit. The limit is set for the service's process alone (soft = hard, as
// an operator may leave it), never for the tests themselves.
#include "daemon_harness.hpp"
#include "torrent_peers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace corv::test {
namespace {

using torrent_test::Peer;
using torrent_test::random_bytes;

struct LimitCase {
  const char* name;
  int limit;  // soft = hard
  int torrents;
  int files;  // per torrent, each in the torrent's folder
};

class TorrentOpenFiles : public testing::TestWithParam<LimitCase> {};

TEST_P(TorrentOpenFiles, AllTorrentsDownloadAndSeedWithinTheLimit) {
  const LimitCase& c = GetParam();
  Home home;
  const fs::path source = home.root() / "seed";
  const fs::path torrents = home.root() / "torrents";
  fs::create_directories(torrents);
  std::vector<std::string> names;
  for (int t = 0; t < c.torrents; ++t) {
    const std::string name = fmt::format("t{:02}", t);
    names.push_back(name);
    fs::create_directories(source / name);
    for (int f = 0; f < c.files; ++f) {
      // Sizes off the piece grid: pieces span several files.
      write_file(source / name / fmt::format("f{:02}", f),
                 random_bytes(3000 + static_cast<std::size_t>(37 * f + t), static_cast<unsigned>(t * 100 + f)));
    }
  }
  Peer seeder({"--seed-all", source.string(), "--make-in", torrents.string()});
  std::map<std::string, std::string> hashes;
  for (const auto& name : names) hashes[name] = seeder.get("HASH:" + name);
  const std::string seeder_port = seeder.get("PORT");
  ASSERT_FALSE(seeder_port.empty());

  const std::uint16_t port = free_port();
  home.write_config(fmt::format("seed_ratio = 50.0\nmax_concurrent_downloads = 8\ntorrent_port = {}\n", port));
  const std::string nofile = fmt::format("--nofile={0}:{0}", c.limit);
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"}, {"/usr/bin/prlimit", nofile});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  PeakDescriptors peak(daemon.pid());
  Client client = daemon.connect();
  std::vector<std::uint64_t> ids;
  for (const auto& name : names) {
    const json reply = client.request(
        json{{"type", "add"}, {"url", "magnet:?xt=urn:btih:" + hashes[name] + "&x.pe=127.0.0.1:" + seeder_port}}
            .dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    ids.push_back(reply["id"].get<std::uint64_t>());
  }
  json items;
  const auto settled = [&] {
    items = client.request(R"({"type":"list"})");
    int done = 0;
    for (const auto& item : items["items"]) {
      if (item["status"] == "completed" || item["status"] == "failed") ++done;
    }
    return done == c.torrents;
  };
  ASSERT_TRUE(eventually(settled, std::chrono::seconds(180))) << items;
  for (const auto& item : items["items"]) {
    EXPECT_EQ(item["status"], "completed") << item;
  }
  seeder.stop();  // from here on the service is the only one with the data

  // Every torrent seeds, all at once, to one leecher.
  const fs::path leeched = home.root() / "leeched";
  fs::create_directories(leeched);
  Peer leecher({"--leech-all", leeched.string(), "--torrents", torrents.string(), "--peer",
                "127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(leecher.wait_for("DONE", std::chrono::seconds(150)).has_value());
  for (const auto& name : names) {
    for (int f = 0; f < c.files; ++f) {
      const std::string file = name + "/" + fmt::format("f{:02}", f);
      ASSERT_TRUE(read_file(leeched / file) == read_file(source / file)) << file;
    }
  }
  for (const auto id : ids) EXPECT_EQ(find_item(client, id)["status"], "completed") << id;

  const int seen = peak.peak();
  RecordProperty("peak_descriptors", seen);
  fmt::print("{}: peak of {} open descriptors under a limit of {}\n", c.name, seen, c.limit);
  EXPECT_LT(seen, c.limit);
  EXPECT_EQ(daemon.stop().status, 0);
  const std::string log = daemon.out() + daemon.err();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  // Each magnet's metadata lookup answers the engine without an error that
  // names the service's own folders.
  EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(SoftEqualsHard, TorrentOpenFiles,
                         testing::Values(LimitCase{"ManyTorrentsOfManyFiles", 256, 40, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv::test
