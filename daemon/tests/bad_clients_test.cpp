// Clients that misbehave, many at once: the service keeps answering others
// and its queue stays as it was.
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <random>

namespace corv::test {
namespace {

const json kPong = json{{"type", "pong"}};

class BadClients : public testing::Test {
 protected:
  void SetUp() override {
    // Paused items: the queue must come out of the abuse unchanged.
    home_.write_config("auto_start = false\n");
    // Room for a thousand clients in the service and in this test.
    daemon_ = std::make_unique<Daemon>(home_, std::vector<std::string>{},
                                       std::vector<std::string>{"/usr/bin/prlimit", "--nofile=8192:8192"});
    ASSERT_TRUE(daemon_->ready()) << daemon_->err();
    Client c = daemon_->connect();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(c.request(json{{"type", "add"}, {"url", "http://127.0.0.1:9/f" + std::to_string(i)}}.dump())["type"],
                "added");
    }
    before_ = c.request(R"({"type":"list"})");
  }

  // A fresh client is answered and the queue is what it was.
  void expect_healthy(const char* after) {
    Client c = daemon_->connect();
    ASSERT_TRUE(c.connected()) << after;
    EXPECT_EQ(c.request(R"({"type":"ping"})"), kPong) << after << "\n" << daemon_->err();
    EXPECT_EQ(c.request(R"({"type":"list"})"), before_) << after;
    EXPECT_EQ(home_.queue(), before_["items"]) << after;
  }

  Home home_;
  std::unique_ptr<Daemon> daemon_;
  json before_;
};

TEST_F(BadClients, RandomBytes) {
  const auto seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 50; ++round) {
    Client c = daemon_->connect();
    std::string junk(std::uniform_int_distribution<int>(1, 20000)(rng), '\0');
    for (auto& b : junk) b = static_cast<char>(rng());
    c.send(junk);
    if (round % 2 == 0) c.shutdown_write();
    // Whatever comes back is one of the framing replies, or nothing.
    while (auto line = c.read_line(std::chrono::milliseconds(200))) {
      EXPECT_EQ(json::parse(*line)["type"], "error") << "seed " << seed << ": " << *line;
    }
  }
  expect_healthy("random bytes");
}

TEST_F(BadClients, OverLongLinesAndHalfLines) {
  {
    // Far more than the line limit, sent while the service has stopped reading.
    Client c = daemon_->connect();
    std::thread writer([&] { c.send(std::string(8 * 1048576, 'x')); });
    auto reply = c.read_line();
    writer.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply)["message"], "Mensagem grande demais ou incompleta.");
  }
  {
    // Half a request, then the sending side closed: one error, then the end.
    Client c = daemon_->connect();
    c.send(R"({"type":"pi)");
    c.shutdown_write();
    auto reply = c.read_line();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply)["message"], "Mensagem grande demais ou incompleta.");
    EXPECT_TRUE(c.closed_without_reply());
  }
  {
    // A whole request, then the sending side closed: the reply still comes.
    Client c = daemon_->connect();
    c.send("{\"type\":\"ping\"}\n");
    c.shutdown_write();
    auto reply = c.read_line();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply), kPong);
  }
  expect_healthy("over-long and half lines");
}

TEST_F(BadClients, AbruptlyClosedConnections) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, home_.socket().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Requests whose replies are never read, a half line, or nothing.
    const std::string what = i % 3 == 0 ? std::string(R"({"type":"list"})") + "\n" + R"({"type":"list"})" + "\n"
                             : i % 3 == 1 ? std::string(R"({"type":"li)")
                                          : std::string();
    if (!what.empty()) (void)::send(fd, what.data(), what.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  expect_healthy("abruptly closed connections");
}

TEST_F(BadClients, ClientThatNeverReadsItsReplies) {
  // Requests pile up until the service's replies fill the socket; the
  // writer then blocks, and only this connection may wait for it.
  Client greedy = daemon_->connect();
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "{\"type\":\"list\"}\n";
  std::atomic<int> sent{0};
  std::thread writer([&] {
    for (int i = 0; i < 5 && greedy.send(burst); ++i) ++sent;
  });
  // Once a burst is in, the service is busy with this client.
  if (eventually([&] { return sent.load() > 0; })) expect_healthy("a client that never reads");
  else ADD_FAILURE() << "the service took no requests";
  greedy.shutdown_write();
  // Reading its replies lets it finish; the service then closes it.
  int replies = 0;
  while (greedy.read_line(std::chrono::seconds(5))) ++replies;
  writer.join();
  EXPECT_GT(replies, 0);
  expect_healthy("the greedy client gone");
}

TEST_F(BadClients, AThousandConnectionsAtOnce) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096) {
    lim.rlim_cur = std::min<rlim_t>(4096, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1100) GTEST_SKIP() << "descriptor limit too low: " << lim.rlim_cur;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(std::make_unique<Client>(home_.socket()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // Every one sends before any reads, so all are open at the same time.
  for (auto& c : clients) ASSERT_TRUE(c->send("{\"type\":\"ping\"}\n{\"type\":\"list\"}\n"));
  int answered = 0;
  for (auto& c : clients) {
    auto pong = c->read_line();
    auto list = c->read_line();
    answered += pong && json::parse(*pong) == kPong && list && json::parse(*list) == before_;
  }
  EXPECT_EQ(answered, 1000);
  expect_healthy("a thousand connections");
  clients.clear();
  expect_healthy("a thousand connections closed");
}

}  // namespace
}  // namespace corv::test
