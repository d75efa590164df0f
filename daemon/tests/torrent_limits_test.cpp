// Torrents through the whole service at the limits an operator meets: the
// BitTorrent port held by another program, a full descriptor table while
// peers knock, and a torrent resumed while the service is out of
// descriptors. Nothing of it fails an item for good or costs CPU.
#include "daemon_harness.hpp"
#include "port_users.hpp"
#include "ports.hpp"
#include "process_stats.hpp"
#include "torrent_peers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <deque>

namespace corv::test {
namespace {

using torrent_test::Peer;
using torrent_test::random_bytes;
using namespace std::chrono_literals;

// A torrent nobody has: its item stays looking up its metadata, which keeps
// the session and its listening sockets there.
const std::string kNobodysMagnet = "magnet:?xt=urn:btih:" + std::string(40, 'c');

std::uint64_t add(Client& c, const std::string& url) {
  const json reply = c.request(json{{"type", "add"}, {"url", url}}.dump());
  EXPECT_EQ(reply["type"], "added") << reply;
  return reply.value("id", std::uint64_t{0});
}

// A fixed port that another program holds is never swapped for the next
// one: the item says why no peer reaches it, and the service listens on
// that very port as soon as it is free.
TEST(TorrentLimits, TakenFixedPortIsWaitedForAndNamedOnTheItem) {
  HeldPort held;
  const std::uint16_t port = held.port();
  ASSERT_NE(port, 0);
  Home home;
  home.write_config(fmt::format("torrent_port = {}\n", port));
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, kNobodysMagnet);
  json item;
  ASSERT_TRUE(eventually([&] {
    item = find_item(c, id);
    return item.value("error", json()).is_string();
  })) << item;
  EXPECT_EQ(item["status"], "downloading") << item;
  EXPECT_EQ(item["error"], fmt::format("A porta {} do BitTorrent está em uso por outro programa; o serviço volta a "
                                       "tentar abri-la até que fique livre.",
                                       port));
  EXPECT_EQ(listening_ports(daemon.pid()).count(static_cast<std::uint16_t>(port + 1)), 0u);
  EXPECT_EQ(listening_ports(daemon.pid(), true).count(static_cast<std::uint16_t>(port + 1)), 0u);

  held.let_go();
  EXPECT_TRUE(eventually([&] { return listening_ports(daemon.pid()).count(port) != 0; }, 20s));
  EXPECT_TRUE(port_answers(port));
  EXPECT_TRUE(eventually([&] {
    item = find_item(c, id);
    return item.value("error", json()).is_null();
  })) << item;
  EXPECT_EQ(item["status"], "downloading") << item;
  EXPECT_EQ(listening_ports(daemon.pid()).count(static_cast<std::uint16_t>(port + 1)), 0u);
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
}

rlim_t soft_limit(pid_t pid) {
  rlimit now{};
  ::prlimit(pid, RLIMIT_NOFILE, nullptr, &now);
  return now.rlim_cur;
}

// A peer that knocks while the descriptor table is full costs next to no
// CPU: a failed accept waits instead of being tried again at once.
TEST(TorrentLimits, KnockingAtAFullTableCostsNoCpu) {
  const std::uint16_t port = free_port();
  Home home;
  home.write_config(fmt::format("torrent_port = {}\n", port));
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  add(c, kNobodysMagnet);
  ASSERT_TRUE(eventually([&] { return listening_ports(daemon.pid()).count(port) != 0; }));
  const rlim_t before = soft_limit(daemon.pid());
  ASSERT_TRUE(set_soft_limit(daemon.pid(), static_cast<rlim_t>(open_descriptors(daemon.pid()))));

  std::deque<int> knocks;
  const auto knock_again = [&] {
    if (knocks.size() >= 8) {
      ::close(knocks.front());
      knocks.pop_front();
    }
    knocks.push_back(knock(port));
  };
  knock_again();
  // A measuring window, not a wait for a condition: a peer knocks anew
  // every 100 ms throughout.
  const auto cpu_before = cpu_time(daemon.pid());
  const auto start = Clock::now();
  while (Clock::now() - start < 3s) {
    std::this_thread::sleep_for(100ms);
    knock_again();
  }
  const auto used = cpu_time(daemon.pid()) - cpu_before;
  RecordProperty("cpu_ms", static_cast<int>(used.count() * 1000));
  // Loose, for a loaded machine: a loop that retries at once takes a core.
  EXPECT_LT(used.count(), 0.3);

  for (const int fd : knocks) ::close(fd);
  ASSERT_TRUE(set_soft_limit(daemon.pid(), before));
  // Once descriptors are there again, the port takes peers again.
  EXPECT_TRUE(eventually([&] { return listening_ports(daemon.pid()).count(port) != 0; }, 20s));
  EXPECT_TRUE(port_answers(port));
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
}

// A torrent resumed while the service is out of descriptors (its soft
// limit at what it has open, plus a few) waits for them, whatever step the
// shortage meets (its record, its folder, its files, its peers), and
// completes once the limit is raised again. It never fails.
TEST(TorrentLimits, ResumedWhileOutOfDescriptorsWaitsAndCompletes) {
  Home home;
  const fs::path seed = home.root() / "seed";
  std::map<std::string, std::string> files;
  for (int f = 0; f < 6; ++f) {
    files[fmt::format("Album/f{}.bin", f)] = random_bytes(256 * 1024 + 11 * static_cast<std::size_t>(f), 60 + f);
  }
  fs::create_directories(seed / "Album");
  for (const auto& [name, data] : files) write_file(seed / name, data);
  // About ten seconds in all: the item still runs at every pause below.
  Peer seeder({"--root", seed.string(), "--name", "Album", "--make", (home.root() / "Album.torrent").string(),
               "--rate", "163840"});
  const std::string hash = seeder.get("HASH");
  const std::string seeder_port = seeder.get("PORT");
  ASSERT_FALSE(seeder_port.empty());
  home.write_config(fmt::format("torrent_port = {}\n", free_port()));
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  // One connection for the whole test: a new one would need a descriptor.
  Client c = daemon.connect();
  const std::uint64_t id = add(c, "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + seeder_port);
  json item;
  ASSERT_TRUE(eventually([&] {
    item = find_item(c, id);
    return item["status"] == "downloading" && item.value("downloaded", 0) > 0;
  })) << item;
  const rlim_t before = soft_limit(daemon.pid());
  const auto request = [&](const char* type) {
    return c.request(json{{"type", type}, {"id", id}}.dump())["type"];
  };

  for (int spare = 0; spare <= 6; ++spare) {
    item = find_item(c, id);
    if (item["status"] == "completed") break;
    ASSERT_EQ(request("pause"), "done");
    ASSERT_TRUE(eventually([&] { return find_item(c, id)["status"] == "paused"; })) << find_item(c, id);
    ASSERT_TRUE(
        set_soft_limit(daemon.pid(), static_cast<rlim_t>(open_descriptors(daemon.pid()) + spare)));
    ASSERT_EQ(request("resume"), "done");
    // A window for the shortage to show, not a wait for a condition: an
    // item that fails for it does so within a poll or two.
    const auto start = Clock::now();
    while (Clock::now() - start < 1500ms) {
      item = find_item(c, id);
      ASSERT_NE(item["status"], "failed") << "spare " << spare << ": " << item;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(set_soft_limit(daemon.pid(), before));
  }
  ASSERT_TRUE(until_ended(c, id, item, 120s)) << item;
  EXPECT_EQ(item["status"], "completed") << item;
  for (const auto& [name, data] : files) {
    EXPECT_TRUE(read_file(home.downloads() / name) == data) << name;
  }
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
}

}  // namespace
}  // namespace corv::test
