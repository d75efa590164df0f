/*
 * Tests the command channel by itself and then backend_loop on top of it, with real threads and
 * real time. The loop runs each command, follows it with a refresh that sends a list request and
 * calls repaint, and also refreshes on a period of its own. It ends when the last sender is gone
 * and the queue is empty, so the tests assign an empty CommandSender to tx before they join the
 * thread. Order and gaps are read from the requests that the fake service recorded.
 */
#include "backend/backend_loop.hpp"

#include "backend_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace corv::uitest {
namespace {

using namespace std::chrono_literals;

TEST(CommandChannel, FirstInFirstOutAndDrainedAfterClosing) {
  auto [tx, rx] = make_command_channel();
  tx.send(command::Pause{3});
  CommandSender copy = tx;
  copy.send(command::Resume{5});
  // A deadline that has already come is enough, because a queued command counts before the
  // timeout.
  EXPECT_EQ(rx.wait_until(Clock::now()), CommandReceiver::Wait::Command);
  EXPECT_EQ(rx.receive(), BackendCommand(command::Pause{3}));
  tx = CommandSender();
  EXPECT_FALSE(rx.closed_and_empty());  // `copy` still sends
  copy = CommandSender();
  EXPECT_FALSE(rx.closed_and_empty());  // one command left
  EXPECT_EQ(rx.receive(), BackendCommand(command::Resume{5}));
  EXPECT_TRUE(rx.closed_and_empty());
  EXPECT_EQ(rx.receive(), std::nullopt);
  // The deadline is an hour away, so a prompt result can only come from the closed channel.
  EXPECT_EQ(rx.wait_until(Clock::now() + 1h), CommandReceiver::Wait::Closed);
}

TEST(CommandChannel, WaitEndsAtTheDeadlineOrOnASend) {
  auto [tx, rx] = make_command_channel();
  EXPECT_EQ(rx.wait_until(Clock::now() + 5ms), CommandReceiver::Wait::Timeout);
  // The send may happen before the wait begins or during it, and both must end the wait with
  // Command.
  std::thread sender([tx = tx] { tx.send(command::UndoOrganize{}); });
  EXPECT_EQ(rx.wait_until(Clock::now() + 1h), CommandReceiver::Wait::Command);
  sender.join();
  EXPECT_EQ(rx.try_receive(), BackendCommand(command::UndoOrganize{}));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(CommandChannel, SendingToAnEndedBackendIsSilent) {
  auto ch = make_command_channel();
  // Drops the only receiver, so the first command has no reader, and the second goes through a
  // sender without any channel. Nothing is asserted: both calls just have to return.
  ch.receiver = CommandReceiver();
  ch.sender.send(command::Pause{1});
  CommandSender().send(command::Pause{2});
}

class Loop : public BackendTest {
 protected:
  Loop() { backend.repaint = [this] { ++repaints; }; }

  void serve_recording(std::chrono::milliseconds pause_takes = 0ms) {
    serve([this, pause_takes](const std::string& line) {
      const std::string type = request_type(line);
      {
        // The time is taken on arrival, before the sleep, so the reply to a slow command leaves no
        // sooner than this time plus pause_takes. The lock is released before the sleep, so
        // recorded() need not wait for it.
        std::lock_guard lock(mu);
        events.push_back({line, std::chrono::steady_clock::now()});
      }
      if (type == "list") return answer(response::Items{});
      if (type == "get_config") return answer(response::Config{default_config()});
      std::this_thread::sleep_for(pause_takes);
      return answer(response::Done{});
    });
  }
  struct Event {
    std::string line;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Event> recorded() {
    std::lock_guard lock(mu);
    return events;
  }
  std::size_t lists() {
    std::size_t n = 0;
    for (const auto& e : recorded()) n += request_type(e.line) == "list";
    return n;
  }

  std::mutex mu;
  std::vector<Event> events;
  std::atomic<int> repaints{0};
};

TEST_F(Loop, CommandsRunInOrderEachFollowedByARefresh) {
  serve_recording();
  auto [tx, rx] = make_command_channel();
  tx.send(command::Pause{3});
  tx.send(command::Pause{5});
  tx = CommandSender();  // the window closes with both still queued
  // Runs on the test's own thread and returns once the queue is drained, as no sender is left. The
  // 10-second period keeps further ticks out of the record.
  backend_loop(backend, rx, 10s);

  std::vector<std::string> seq;
  for (const auto& e : recorded()) {
    // The settings request is left out so that each command's list request stands right behind it
    // in the sequence.
    if (request_type(e.line) != "get_config") seq.push_back(e.line);
  }
  const std::string p3 = "{\"type\":\"pause\",\"id\":3}\n", p5 = "{\"type\":\"pause\",\"id\":5}\n",
                    list = "{\"type\":\"list\"}\n";
  const auto i3 = std::find(seq.begin(), seq.end(), p3);
  const auto i5 = std::find(seq.begin(), seq.end(), p5);
  ASSERT_NE(i3, seq.end());
  ASSERT_NE(i5, seq.end());
  EXPECT_LT(i3, i5);
  EXPECT_EQ(*(i3 + 1), list);
  ASSERT_NE(i5 + 1, seq.end());
  EXPECT_EQ(*(i5 + 1), list);
  // At most the first tick besides the two commands' refreshes.
  EXPECT_GE(lists(), 2u);
  EXPECT_LE(lists(), 3u);
  EXPECT_EQ(static_cast<std::size_t>(repaints.load()), lists());
  EXPECT_TRUE(state().connected);
  EXPECT_EQ(service->connections(), 1);
}

TEST_F(Loop, TicksRefreshAndRepaintUntilTheWindowCloses) {
  serve_recording();
  auto [tx, rx] = make_command_channel();
  // The receiver moves into the thread, and tx stays here as the only sender, so letting go of it
  // closes the channel.
  std::thread loop([&, rx = std::move(rx)]() mutable { backend_loop(backend, rx, 20ms); });
  EXPECT_TRUE(eventually([&] { return lists() >= 3; }));
  tx = CommandSender();
  loop.join();
  // Compared after the join, since during the run a list may be recorded before its repaint has
  // happened.
  EXPECT_EQ(static_cast<std::size_t>(repaints.load()), lists());
  EXPECT_EQ(service->request_types()[1], "get_config");  // settings fetched once, at the first refresh
}

TEST_F(Loop, SlowCommandIsFollowedByItsRefreshAndTheOverdueTick) {
  // The pause takes 700 ms against a period of 300 ms, so about two ticks fall due while it runs.
  // They are not made up one by one: the pause is followed by its own refresh, one overdue tick at
  // once, and the next tick a full period later.
  const auto period = 300ms;
  serve_recording(700ms);
  auto [tx, rx] = make_command_channel();
  std::thread loop([&, rx = std::move(rx)]() mutable { backend_loop(backend, rx, period); });
  ASSERT_TRUE(eventually([&] { return lists() >= 1; }));
  tx.send(command::Pause{1});
  ASSERT_TRUE(eventually([&] {
    const auto ev = recorded();
    const auto p = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return request_type(e.line) == "pause"; });
    return p != ev.end() && std::count_if(p, ev.end(), [](const Event& e) { return request_type(e.line) == "list"; }) >= 3;
  }));
  tx = CommandSender();
  loop.join();

  const auto ev = recorded();
  auto p = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return request_type(e.line) == "pause"; });
  std::vector<std::chrono::steady_clock::time_point> after;
  for (auto it = p + 1; it != ev.end(); ++it) {
    if (request_type(it->line) == "list") after.push_back(it->at);
  }
  ASSERT_GE(after.size(), 3u);
  // sleep_for waits at least as long as asked, so the reply cannot leave before this moment, and
  // the refresh must come after it.
  const auto reply_at = p->at + 700ms;
  EXPECT_GE(after[0], reply_at);
  // Half a period is the limit that tells a tick run at once from a regular one.
  EXPECT_LT(after[1] - after[0], 150ms);  // the overdue tick, at once
  // The 20 ms allow for uneven arrival at the service, so a gap of 280 ms still passes.
  EXPECT_GE(after[2] - after[1], period - 20ms);  // then the rhythm restarts
}

}  // namespace
}  // namespace corv::uitest
