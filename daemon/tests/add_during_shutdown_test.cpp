// Once the shut-down has closed the queue to new items, an add is refused
// rather than answered and then lost with the last save already written.
#include "handlers.hpp"
#include "scheduler.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include "corv/file_read.hpp"

namespace corv::test {
namespace {

TEST(AddDuringShutdown, IsRefusedAndLeavesQueueAndFileAlone) {
  TempDir dir;
  Paths paths{(dir.path() / "config.toml").string(), (dir.path() / "queue.json").string(),
              (dir.path() / "daemon.sock").string()};
  auto loaded = load_daemon_state(paths);
  ASSERT_TRUE(loaded);
  StateHandle state = std::move(loaded).value();
  {
    std::lock_guard lock(state->queue_mutex);
    state->stopping = true;
    state->adds_closed = true;
  }
  save_queue_last(*state);
  auto saved = read_whole_file(paths.queue_file);
  ASSERT_TRUE(saved && *saved);

  auto id = add_item(state, "http://127.0.0.1:9/late.bin", {}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(id);
  EXPECT_EQ(service_error_text(id.error()), "O daemon está sendo encerrado; o download não foi adicionado.");
  EXPECT_TRUE(list_items(*state).empty());
  auto after = read_whole_file(paths.queue_file);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, **saved);
}

}  // namespace
}  // namespace corv::test
