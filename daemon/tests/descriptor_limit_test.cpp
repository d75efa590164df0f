// The whole service under a small open-files limit, with a torrent's files
// open and hundreds of connections arriving at its BitTorrent port and at its
// socket: the log stays small, the process stays idle and requests are still
// answered.
#include "daemon_harness.hpp"
#include "port_users.hpp"
#include "ports.hpp"
#include "process_stats.hpp"
#include "torrent_peers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <deque>
#include <fstream>
#include <sstream>

namespace corv::test {
namespace {

using torrent_test::Peer;
using torrent_test::random_bytes;
using namespace std::chrono_literals;

int knock_unix(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

class Knocks {
 public:
  ~Knocks() { close_all(); }
  void add(int fd) {
    if (fd >= 0) fds_.push_back(fd);
  }
  // The oldest `n` leave and as many new ones arrive.
  template <class Knock>
  void churn(std::size_t n, Knock knock) {
    for (std::size_t i = 0; i < n && !fds_.empty(); ++i) {
      ::close(fds_.front());
      fds_.pop_front();
      add(knock());
    }
  }
  void close_all() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::deque<int> fds_;
};

TEST(DescriptorLimit, FloodOfConnectionsAtTheLimitStaysQuietAndServed) {
  // The test itself holds hundreds of sockets.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 2048 && own.rlim_cur < own.rlim_max) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 2048);
    ::setrlimit(RLIMIT_NOFILE, &own);
  }

  Home home;
  // Four files, sent slowly, so that they stay open while the connections
  // arrive.
  const fs::path seed_root = home.root() / "seed";
  fs::create_directories(seed_root / "pasta");
  for (int i = 0; i < 4; ++i) {
    write_file(seed_root / "pasta" / ("f" + std::to_string(i) + ".bin"), random_bytes(1024 * 1024, 40 + i));
  }
  Peer seeder({"--root", seed_root.string(), "--name", "pasta", "--make", (home.root() / "pasta.torrent").string(),
               "--rate", "32768"});
  const std::string hash = seeder.get("HASH");
  const std::string seeder_port = seeder.get("PORT");
  ASSERT_FALSE(seeder_port.empty());
  const std::uint16_t port = free_port();
  home.write_config("torrent_port = " + std::to_string(port) + "\n");
  Daemon daemon(home, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn"}, {"/usr/bin/prlimit", "--nofile=64:64", "--"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();

  Client c = daemon.connect();
  json added = c.request(
      json{{"type", "add"}, {"url", "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + seeder_port}}.dump());
  ASSERT_EQ(added["type"], "added") << added;
  const std::uint64_t id = added["id"];
  const auto item = [&] {
    json items = daemon.connect().request(R"({"type":"list"})");
    for (auto& it : items["items"]) {
      if (it["id"] == id) return it;
    }
    return json();
  };
  json seen;
  ASSERT_TRUE(eventually([&] {
    seen = item();
    return seen["status"] == "downloading" && seen.value("downloaded", 0) > 0;
  })) << seen;

  Knocks peers, clients;
  for (int i = 0; i < 300; ++i) peers.add(knock(port));
  for (int i = 0; i < 200; ++i) clients.add(knock_unix(home.socket()));
  // Let the flood reach its steady state before measuring it.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    peers.churn(20, [&] { return knock(port); });
  }

  const auto log_before = daemon.out().size();
  const auto cpu_before = cpu_time(daemon.pid());
  const auto start = Clock::now();
  int most_open = 0;
  // A measuring window, not a wait for a condition: connections keep
  // arriving at the BitTorrent port and at the socket throughout.
  while (Clock::now() - start < 6s) {
    std::this_thread::sleep_for(100ms);
    peers.churn(20, [&] { return knock(port); });
    clients.churn(5, [&] { return knock_unix(home.socket()); });
    most_open = std::max(most_open, open_descriptors(daemon.pid()));
  }
  const std::chrono::duration<double> window = Clock::now() - start;
  const double log_per_minute = static_cast<double>(daemon.out().size() - log_before) * 60.0 / window.count();
  const double cpu_share = (cpu_time(daemon.pid()) - cpu_before) / window;

  RecordProperty("log_bytes_per_minute", static_cast<int>(log_per_minute));
  RecordProperty("cpu_percent", static_cast<int>(cpu_share * 100));
  RecordProperty("most_open_descriptors", most_open);
  // Every share within the limit: no accept ever meets a full table.
  EXPECT_LT(most_open, 64);
  EXPECT_LT(log_per_minute, 256.0 * 1024) << daemon.out().substr(0, 1500);
  // Loose, for a loaded machine: a spinning loop takes a whole core.
  EXPECT_LT(cpu_share, 0.25);

  // Once the knocks on the socket leave, a new client is answered while the
  // peers still knock (until the service has seen them leave, it may still
  // be told that too many clients are served).
  clients.close_all();
  json listed;
  EXPECT_TRUE(eventually([&] {
    Client after = daemon.connect();
    listed = after.request(R"({"type":"list"})");
    return listed.contains("items");
  })) << listed;
  seen = item();
  EXPECT_TRUE(seen["status"] == "downloading" || seen["status"] == "completed") << seen;
  peers.close_all();
  EXPECT_EQ(daemon.stop().status, 0);
}

}  // namespace
}  // namespace corv::test
