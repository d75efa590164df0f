// The whole service under an open-files limit that it cannot raise (soft =
// hard = 256): clients beyond their share are told why at once, and the
// most connections the settings allow, for HTTP downloads and torrents
// together, never leave anything without a descriptor.
#include "daemon_harness.hpp"
#include "knocks.hpp"
#include "port_users.hpp"
#include "torrent_peers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace corv::test {
namespace {

using namespace std::chrono_literals;
using torrent_test::Peer;
using torrent_test::random_bytes;

constexpr const char* kLimit = "--nofile=256:256";
// The clients' share at that limit (open_files.cpp).
constexpr int kClientShare = 32;
constexpr const char* kBusy = "O serviço está atendendo conexões demais ao mesmo tempo (32)";

// `corv list` against the service of `home`: its first line of output,
// standard error included, and the time it took.
std::pair<std::string, std::chrono::milliseconds> corv_list(const Home& home) {
  const auto start = Clock::now();
  Process corv({"/bin/sh", "-c",
                fmt::format("HOME='{}' XDG_RUNTIME_DIR='{}' XDG_CONFIG_HOME='{}' XDG_DATA_HOME='{}' "
                            "timeout 20 '{}/corv' list 2>&1",
                            home.home().string(), (home.root() / "run").string(), (home.root() / "config").string(),
                            (home.root() / "data").string(), CORV_BIN_DIR)},
               true);
  std::string line = corv.read_line();
  corv.wait();
  return {line, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// Windows that answered once and then stay open and say nothing, added to
// `idle` until they hold the whole clients' share. Each newcomer gets a
// reply at once: the pong while there is room, then the reason it is turned
// away, left in `reply`. (A connection that just closed, such as the
// start-up check's, may still count for a moment, so the share is found by
// asking rather than by counting.) `others`: the test's clients already
// served. False when the share never filled.
bool fill_clients_share(const Home& home, std::deque<std::unique_ptr<Client>>& idle, json& reply,
                        std::size_t others = 0) {
  return eventually([&] {
    auto c = std::make_unique<Client>(home.socket());
    const auto start = Clock::now();
    reply = c->request(R"({"type":"ping"})");
    EXPECT_LT(Clock::now() - start, 5s);  // loose for a loaded machine; waiting in silence is for ever
    if (reply["type"] == "pong") {
      idle.push_back(std::move(c));
      return false;
    }
    EXPECT_EQ(reply["type"], "error") << reply;
    return idle.size() + others >= static_cast<std::size_t>(kClientShare);
  });
}

TEST(ClientsShare, IdleClientsAtTheShareLeaveNobodyWaiting) {
  Home home;
  home.write_config("");
  Daemon daemon(home, {"CORV_LOG=warn", "NO_COLOR=1"}, {"/usr/bin/prlimit", kLimit});
  ASSERT_TRUE(daemon.ready()) << daemon.err();

  std::deque<std::unique_ptr<Client>> idle;
  json reply;
  ASSERT_TRUE(fill_clients_share(home, idle, reply)) << reply << " after " << idle.size() << " idle clients";
  EXPECT_EQ(idle.size(), static_cast<std::size_t>(kClientShare));
  EXPECT_EQ(reply["message"].get<std::string>().rfind(kBusy, 0), 0u) << reply;

  // The command-line client says so, at once.
  const auto [said, took] = corv_list(home);
  EXPECT_EQ(said.rfind(std::string("Erro: ") + kBusy, 0), 0u) << said;
  EXPECT_LT(took, 10s);

  // The log names the crowd once, and the count of the others comes on time
  // though no client arrives after them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(daemon.connect().request(R"({"type":"ping"})")["type"], "error");
  const auto first = daemon.out().find("Clientes locais demais ao mesmo tempo");
  ASSERT_NE(first, std::string::npos) << daemon.out();
  std::string log;
  EXPECT_TRUE(eventually([&] {
    log = daemon.out();
    return log.find(" (mais ", first) != std::string::npos;
  }, 15s)) << log;

  // One window closes: the next client is served as before.
  idle.pop_front();
  ASSERT_TRUE(eventually([&] {
    Client c = daemon.connect();
    reply = c.request(R"({"type":"list"})");
    return reply.contains("items");
  }, 10s)) << reply;
  // The idle ones are still served too.
  EXPECT_EQ(idle.back()->request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
}

// `count` torrents of `files` files each (of about `size` bytes), made of
// the folders t00, t01... under the home's "seed" and seeded by one peer.
struct Seeded {
  Seeded(const Home& home, int count, int files, std::size_t size) {
    const fs::path source = home.root() / "seed";
    const fs::path torrents = home.root() / "torrents";
    fs::create_directories(torrents);
    for (int t = 0; t < count; ++t) {
      const fs::path folder = source / fmt::format("t{:02}", t);
      fs::create_directories(folder);
      for (int f = 0; f < files; ++f) {
        write_file(folder / fmt::format("f{}.bin", f),
                   random_bytes(size + static_cast<std::size_t>(t + f), static_cast<unsigned>(t * 16 + f + 1)));
      }
    }
    seeder = std::make_unique<Peer>(std::vector<std::string>{"--seed-all", source.string(), "--make-in", torrents.string()});
    for (int t = 0; t < count; ++t) hashes.push_back(seeder->get(fmt::format("HASH:t{:02}", t)));
    port = seeder->get("PORT");
  }
  // Adds every torrent to the service as a magnet that names the seeder.
  void add_all(Client& client) const {
    for (const auto& hash : hashes) {
      const json reply = client.request(
          json{{"type", "add"}, {"url", "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + port}}.dump());
      ASSERT_EQ(reply["type"], "added") << reply;
    }
  }
  std::unique_ptr<Peer> seeder;
  std::vector<std::string> hashes;
  std::string port;
};

// The settings' maximum: the most connections and downloads at once.
std::string maximum_settings(std::uint16_t torrent_port) {
  return fmt::format(
      "connections_per_download = 32\nmax_connections_per_host = 64\nmax_concurrent_downloads = 32\n"
      "torrent_port = {}\n",
      torrent_port);
}

// Fixture servers on 127.0.0.1, 127.0.0.2...: as many hosts to the
// service's per-host limits.
std::vector<std::unique_ptr<TestHttpServer>> loopback_servers(int count) {
  std::vector<std::unique_ptr<TestHttpServer>> servers;
  for (int h = 1; h <= count; ++h) {
    servers.push_back(std::make_unique<TestHttpServer>(std::nullopt, fmt::format("127.0.0.{}", h)));
  }
  return servers;
}

// Ten HTTP downloads from five servers (two per host, as the per-host limit
// lets them run) and ten torrents, all at the most connections the settings
// allow: everything completes, and nothing in the log says a descriptor was
// missing.
TEST(OpenFilesShares, MaximumSettingsMixCompletes) {
  Home home;
  constexpr int kTorrents = 10;
  const Seeded seeded(home, kTorrents, 1, 256 * 1024);
  ASSERT_FALSE(seeded.port.empty());
  const auto servers = loopback_servers(5);

  home.write_config(maximum_settings(free_port()));
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"}, {"/usr/bin/prlimit", kLimit});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();

  // HTTP first, sent slowly enough that every download wants more
  // connections than there are while the torrents start.
  constexpr std::uint64_t kSize = 12 * 1024 * 1024;
  std::map<std::uint64_t, std::string> http;  // id -> file name
  for (int i = 0; i < 10; ++i) {
    const std::string name = fmt::format("h{:02}.bin", i);
    const std::string url =
        servers[static_cast<std::size_t>(i % 5)]->url(fmt::format("/{}?size={}&trickle=10&trickle_bytes=16384", name, kSize));
    const json reply = client.request(json{{"type", "add"}, {"url", url}}.dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    http[reply["id"].get<std::uint64_t>()] = name;
  }
  json items;
  ASSERT_TRUE(eventually([&] {
    items = client.request(R"({"type":"list"})");
    int started = 0;
    for (const auto& item : items["items"]) {
      started += item["status"] == "completed" || item.value("downloaded", 0) > 0;
    }
    return started == 10;
  }, 30s)) << items << daemon.out();
  ASSERT_NO_FATAL_FAILURE(seeded.add_all(client));

  ASSERT_TRUE(eventually([&] {
    items = client.request(R"({"type":"list"})");
    int ended = 0;
    for (const auto& item : items["items"]) ended += item["status"] == "completed" || item["status"] == "failed";
    return ended == 10 + kTorrents;
  }, 90s)) << items << daemon.out() << daemon.err();
  for (const auto& item : items["items"]) {
    EXPECT_EQ(item["status"], "completed") << item;
    const auto id = item["id"].get<std::uint64_t>();
    if (http.count(id) != 0) {
      EXPECT_TRUE(read_file(home.downloads() / http[id]) == expected_body(kSize)) << http[id];
    }
  }
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
  const std::string log = daemon.out() + daemon.err();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
}

// The settings' maximum with everything at once: forty-eight HTTP downloads
// from sixteen hosts, nine torrents of six files each, peers knocking at the
// BitTorrent port and the clients' share full. Every descriptor a running
// item holds is counted in a share: everything completes, the table never
// fills, and nothing in the log says a descriptor was missing.
TEST(OpenFilesShares, EveryDescriptorCountedAtTheMaximum) {
  raise_own_open_files_limit();  // the test itself holds the knocks
  Home home;
  constexpr int kTorrents = 9;
  const Seeded seeded(home, kTorrents, 6, 96 * 1024);
  ASSERT_FALSE(seeded.port.empty());
  // Two downloads per host run at once at these settings: sixteen hosts let
  // the scheduler run as many items as it ever does.
  const auto servers = loopback_servers(16);

  const std::uint16_t torrent_port = free_port();
  home.write_config(maximum_settings(torrent_port));
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"}, {"/usr/bin/prlimit", kLimit});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  PeakDescriptors peak(daemon.pid());
  Client client = daemon.connect();

  ASSERT_NO_FATAL_FAILURE(seeded.add_all(client));
  std::deque<std::unique_ptr<Client>> idle;
  json refused;
  ASSERT_TRUE(fill_clients_share(home, idle, refused, 1)) << refused;
  // Peers knock at the BitTorrent port all along, more than its share.
  Knocks peers;
  for (int i = 0; i < 120; ++i) peers.add(knock(torrent_port));

  // Sent slowly enough that the downloads overlap and each wants more
  // connections than there are.
  constexpr int kHttp = 48;
  constexpr std::uint64_t kSize = 4 * 1024 * 1024;
  std::map<std::uint64_t, std::string> http;  // id -> file name
  for (int i = 0; i < kHttp; ++i) {
    const std::string name = fmt::format("h{:02}.bin", i);
    const std::string url = servers[static_cast<std::size_t>(i) % servers.size()]->url(
        fmt::format("/{}?size={}&trickle=10&trickle_bytes=16384", name, kSize));
    const json reply = client.request(json{{"type", "add"}, {"url", url}}.dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    http[reply["id"].get<std::uint64_t>()] = name;
  }

  json items;
  ASSERT_TRUE(eventually([&] {
    peers.churn(10, [&] { return knock(torrent_port); });
    items = client.request(R"({"type":"list"})");
    int ended = 0;
    for (const auto& item : items["items"]) ended += item["status"] == "completed" || item["status"] == "failed";
    return ended == kHttp + kTorrents;
  }, 180s)) << items << daemon.err();
  for (const auto& item : items["items"]) {
    EXPECT_EQ(item["status"], "completed") << item;
    const auto id = item["id"].get<std::uint64_t>();
    if (http.count(id) != 0) {
      EXPECT_TRUE(read_file(home.downloads() / http[id]) == expected_body(kSize)) << http[id];
    }
  }
  RecordProperty("most_open_descriptors", peak.peak());
  EXPECT_LT(peak.peak(), 256);
  peers.close_all();
  idle.clear();
  EXPECT_EQ(daemon.stop().status, 0) << daemon.err();
  const std::string log = daemon.out() + daemon.err();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
}

}  // namespace
}  // namespace corv::test
