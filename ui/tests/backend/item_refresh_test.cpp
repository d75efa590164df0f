#include "backend/item_refresh.hpp"

#include "backend_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace corv::uitest {
namespace {

using namespace std::chrono_literals;

TEST(SpeedSmoothing, Table) {
  const Clock::time_point t0{std::chrono::seconds(100)};
  const struct {
    std::optional<Sample> sample;
    std::uint64_t downloaded;
    Clock::time_point now;
    std::optional<double> previous;
    double expected;
  } cases[] = {
      // first listing, already downloading: no sample, no previous speed
      {std::nullopt, 5000, t0, std::nullopt, 0.0},
      // 1 MiB in 0.5 s with no previous speed: the instant rate... smoothed from 0
      {Sample{0, t0}, 1048576, t0 + 500ms, 0.0, 629145.6},
      {Sample{1048576, t0}, 2097152, t0 + 500ms, 629145.6, 1069547.52},
      // nothing arrived: 0.7 of the previous speed
      {Sample{2097152, t0}, 2097152, t0 + 3ms, 1000.0, 700.0},
      // first downloading refresh after another status: exactly the instant rate
      {Sample{0, t0}, 1000, t0 + 2s, std::nullopt, 500.0},
      // the count went down (restart): rate 0
      {Sample{9000, t0}, 10, t0 + 1s, std::nullopt, 0.0},
      // no time passed: rate 0
      {Sample{0, t0}, 10, t0, std::nullopt, 0.0},
      // nanoseconds count
      {Sample{0, t0}, 3, t0 + 1500000ns, std::nullopt, 2000.0},
  };
  for (const auto& c : cases) {
    const double rate = instant_rate(c.sample, c.downloaded, c.now);
    EXPECT_NEAR(smoothed_speed(c.previous, rate), c.expected, 1e-6) << c.downloaded;
  }
}

class Refresh : public BackendTest {
 protected:
  // The listing the fake service answers, changed by the test between
  // refreshes; list_fails makes it refuse the listing.
  void serve_items() {
    serve([this](const std::string& line) {
      std::lock_guard lock(mu);
      const std::string type = request_type(line);
      if (type == "list") {
        if (list_fails) return error_answer("no");
        return answer(response::Items{items});
      }
      if (type == "get_config") {
        ++config_requests;
        if (config_fails) return error_answer("recusado");
        return answer(response::Config{config});
      }
      return answer(response::Done{});
    });
  }
  void set_items(std::vector<Item> v) {
    std::lock_guard lock(mu);
    items = std::move(v);
  }

  std::mutex mu;
  std::vector<Item> items;
  Config config = [] {
    Config c;
    c.download_dir = "/home/u/Downloads";
    return c;
  }();
  bool list_fails = false;
  bool config_fails = false;
  std::atomic<int> config_requests{0};
};

TEST_F(Refresh, InitialState) {
  const ClientState s = state();
  EXPECT_TRUE(s.items.empty());
  EXPECT_FALSE(s.config.has_value());
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.config_generation, 0u);
  EXPECT_FALSE(s.error || s.notice || s.settings_error || s.busy);
  EXPECT_TRUE(s.speeds.empty());
}

TEST_F(Refresh, SpeedsFollowTheByteCounts) {
  serve_items();
  set_items({item(1, Status::Downloading, 0), item(2, Status::Paused, 100)});
  refresh_items(backend);
  ClientState s = state();
  EXPECT_TRUE(s.connected);
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.speeds, (std::map<std::uint64_t, double>{{1, 0.0}}));
  EXPECT_EQ(s.config, config);
  EXPECT_EQ(s.config_generation, 0u);  // fetched settings are not a change

  advance(500ms);
  set_items({item(1, Status::Downloading, 1048576), item(2, Status::Downloading, 100 + 1000)});
  refresh_items(backend);
  s = state();
  EXPECT_NEAR(s.speeds.at(1), 629145.6, 1e-6);
  EXPECT_NEAR(s.speeds.at(2), 2000.0, 1e-9);  // resumed: its instant rate

  advance(500ms);
  set_items({item(1, Status::Downloading, 2097152), item(2, Status::Paused, 1100)});
  refresh_items(backend);
  s = state();
  EXPECT_NEAR(s.speeds.at(1), 1069547.52, 1e-6);
  EXPECT_EQ(s.speeds.count(2), 0u);
  EXPECT_EQ(config_requests, 1);  // settings fetched only while none
  EXPECT_EQ(service->connections(), 1);
}

TEST_F(Refresh, UnchangedListingIsSharedAndStillSmoothsSpeeds) {
  serve_items();
  set_items({item(1, Status::Downloading, 0), item(2, Status::Paused, 100)});
  refresh_items(backend);
  advance(500ms);
  set_items({item(1, Status::Downloading, 1048576), item(2, Status::Paused, 100)});
  refresh_items(backend);
  const ClientState changed = state();
  EXPECT_NEAR(changed.speeds.at(1), 629145.6, 1e-6);

  // The same bytes again: the very list published before, and the speed of
  // the item that gained nothing falls to 0.7 of its value.
  advance(500ms);
  refresh_items(backend);
  const ClientState same = state();
  EXPECT_EQ(same.items.serial(), changed.items.serial());
  EXPECT_EQ(same.items.get(), changed.items.get());
  EXPECT_NEAR(same.speeds.at(1), 629145.6 * 0.7, 1e-6);

  // Its samples moved to this refresh: new bytes 0.5 s later give their rate.
  advance(500ms);
  set_items({item(1, Status::Downloading, 1048576 + 500), item(2, Status::Paused, 100)});
  refresh_items(backend);
  const ClientState moved = state();
  EXPECT_NE(moved.items.serial(), same.items.serial());
  EXPECT_EQ(moved.items[0].downloaded, 1048576u + 500u);
  EXPECT_NEAR(moved.speeds.at(1), 629145.6 * 0.7 + (1000.0 - 629145.6 * 0.7) * 0.3, 1e-6);
}

// A listing refused with a reason (a service serving too many clients)
// disconnects and shows the reason once; one that nothing answers only
// disconnects.
TEST_F(Refresh, FailedListingDisconnectsAndTellsARefusalOnce) {
  serve_items();
  set_items({item(1, Status::Downloading, 0)});
  refresh_items(backend);
  advance(500ms);
  set_items({item(1, Status::Downloading, 500)});
  refresh_items(backend);
  backend.state->with([](ClientState& s) { s.notice = "antes"; });

  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    if (refused) {
      std::lock_guard lock(mu);
      list_fails = true;
    } else {
      service.reset();  // nothing answers; no start either
      backend.last_launch = clock;
    }
    refresh_items(backend);
    const ClientState s = state();
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.speeds.empty());
    EXPECT_EQ(s.items.size(), 1u);
    EXPECT_TRUE(s.config.has_value());
    EXPECT_EQ(s.notice, "antes");
    EXPECT_EQ(s.error, refused ? std::optional<std::string>("no") : std::nullopt);
    backend.state->dismiss_error();
    if (refused) {
      // Asked again on a new connection, and the same reason is not shown
      // again.
      const int before = service->connections();
      refresh_items(backend);
      EXPECT_EQ(service->connections(), before + 1);
      EXPECT_FALSE(state().error.has_value());
      EXPECT_FALSE(state().connected);
    }
  }

  // Back again: the speed starts from the rate over the whole gap.
  {
    std::lock_guard lock(mu);
    list_fails = false;
  }
  serve_items();
  advance(1500ms);
  set_items({item(1, Status::Downloading, 2000)});  // 1500 bytes in 1.5 s
  refresh_items(backend);
  const ClientState s = state();
  EXPECT_TRUE(s.connected);
  EXPECT_NEAR(s.speeds.at(1), 1000.0, 1e-9);
}

// While the service turns the window away, the window knows it runs (it
// is not starting), and the first listing that succeeds takes back the
// refusal it showed, never an error the window shows since.
TEST_F(Refresh, RefusalIsNamedAndTakenBackByTheFirstListing) {
  const std::string busy =
      "O serviço está atendendo conexões demais ao mesmo tempo (32); tente de novo quando alguma for fechada.";
  std::atomic<int> mode = 0;  // 0 lists, 1 turns away as the service does, 2 answers nonsense
  serve([&](const std::string& line) {
    if (mode == 1) return Answer{reply(response::Error{busy}), true};
    if (mode == 2) return Answer{"{\"kind\":\"nonsense\"}\n", true};
    if (request_type(line) == "list") return answer(response::Items{{item(1, Status::Queued, 0)}});
    return answer(response::Config{config});
  });
  const struct {
    const char* what;
    std::optional<std::string> error_since;  // what the window shows meanwhile
    std::optional<std::string> left;         // the error after the listing that succeeds
  } cases[] = {
      {"the refusal is taken back", std::nullopt, std::nullopt},
      {"another error stays", "Não foi possível adicionar", "Não foi possível adicionar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mode = 1;
    for (int tick = 0; tick < 2; ++tick) {
      refresh_items(backend);
      const ClientState s = state();
      EXPECT_FALSE(s.connected);
      EXPECT_EQ(service_link(s), ServiceLink::TurnedAway);
      EXPECT_EQ(s.error, busy);
    }
    if (c.error_since) backend.state->with([&](ClientState& s) { s.error = c.error_since; });
    mode = 0;
    refresh_items(backend);
    const ClientState s = state();
    EXPECT_EQ(service_link(s), ServiceLink::Connected);
    EXPECT_EQ(s.error, c.left);
    backend.state->dismiss_error();
  }

  // A reply that is no reply, or no answer at all, is no refusal.
  mode = 2;
  refresh_items(backend);
  EXPECT_EQ(service_link(state()), ServiceLink::Connecting);
  mode = 1;
  refresh_items(backend);
  EXPECT_EQ(service_link(state()), ServiceLink::TurnedAway);
  service.reset();
  backend.last_launch = clock;
  refresh_items(backend);
  EXPECT_EQ(service_link(state()), ServiceLink::Connecting);
}

TEST_F(Refresh, ReplyOfAnotherTypeIsAFailedListing) {
  serve([](const std::string&) { return answer(response::Done{}); });
  refresh_items(backend);
  EXPECT_FALSE(state().connected);
  EXPECT_EQ(service->request_types(), (std::vector<std::string>{"list"}));
}

TEST_F(Refresh, RefusedSettingsAreAskedForAgain) {
  config_fails = true;
  serve_items();
  set_items({item(4, Status::Queued, 0)});
  refresh_items(backend);
  refresh_items(backend);
  ClientState s = state();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.items.size(), 1u);
  EXPECT_FALSE(s.config.has_value());
  EXPECT_EQ(config_requests, 2);
  EXPECT_EQ(service->request_types(), (std::vector<std::string>{"list", "get_config", "list", "get_config"}));
  {
    std::lock_guard lock(mu);
    config_fails = false;
  }
  refresh_items(backend);
  EXPECT_EQ(state().config, config);
}

}  // namespace
}  // namespace corv::uitest
