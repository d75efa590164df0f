// The backend against the real corv-daemon, started in a temporary home:
// what the window sends is what the service understands, and what it
// answers is what the window reads.
#include "backend/backend_loop.hpp"
#include "backend/item_refresh.hpp"
#include "backend/service_connection.hpp"

#include "backend_fixture.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace corv::uitest {
namespace {

using namespace std::chrono_literals;

TEST(RealService, AddPauseListAndStop) {
  test::Home home;
  home.write_config("");
  test::Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  // A download that lasts: one byte every 50 ms of a large body.
  test::TestHttpServer server;
  const std::string url = server.url("/big.bin?size=100000000&trickle=50&trickle_bytes=1");

  Backend b;
  b.state = std::make_shared<SharedClientState>();
  b.env.socket_path = [&]() -> Result<std::string, ServiceError> { return home.socket().string(); };
  b.env.paths = [&]() -> Result<Paths, ServiceError> {
    return Paths{home.config_file().string(), home.queue_file().string(), home.socket().string()};
  };
  int starts = 0;
  b.env.start_daemon = [&] { ++starts; };
  b.env.pause = [](std::chrono::milliseconds) {};

  run_command(b, command::Add{{url}, home.downloads().string(), false});
  refresh_items(b);
  ClientState s = b.state->snapshot();
  EXPECT_FALSE(s.error) << *s.error;
  EXPECT_TRUE(s.connected);
  ASSERT_EQ(s.items.size(), 1u);
  const std::uint64_t id = s.items[0].id;
  EXPECT_EQ(s.items[0].url, url);
  EXPECT_EQ(s.items[0].dest_dir, home.downloads().string());
  ASSERT_TRUE(s.config.has_value());
  EXPECT_EQ(s.config->download_dir, home.downloads().string());

  run_command(b, command::Pause{id});
  EXPECT_TRUE(eventually([&] {
    refresh_items(b);
    const ClientState now = b.state->snapshot();
    return now.items.size() == 1 && now.items[0].status == Status::Paused;
  }));
  EXPECT_FALSE(b.state->snapshot().error);
  // A refused command shows the service's own text and keeps the connection.
  run_command(b, command::Remove{id + 100, false});
  ASSERT_TRUE(b.state->snapshot().error.has_value());
  EXPECT_TRUE(b.connection.has_value());

  const test::Exit exit = daemon.stop(SIGTERM);
  EXPECT_TRUE(exit.exited);
  // The kept connection fails first; the refresh after it tries to start
  // a service, which here starts nothing.
  refresh_items(b);
  EXPECT_FALSE(b.state->snapshot().connected);
  EXPECT_FALSE(b.connection.has_value());
  EXPECT_EQ(starts, 0);
  refresh_items(b);
  EXPECT_FALSE(b.state->snapshot().connected);
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace corv::uitest
