// The kept items reply: after every kind of change to the queue it holds
// exactly the bytes a fresh encoding of the snapshots gives, and while
// nothing changes every client gets the same line.
#include "corv/response.hpp"
#include "handlers.hpp"
#include "list_reply.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace corv::test {
namespace {

// What an items reply carries today, encoded from scratch.
std::optional<std::string> fresh_line(SharedState& state) {
  // Built from the item snapshots on each call, never from the kept line. The newline is part of
  // the result, so the comparison in expect_fresh covers the terminator too.
  std::string out;
  if (!encode_response(response::Items{list_items(state)}, out)) return std::nullopt;
  return out + "\n";
}

// The id must be in the queue, because the search result is dereferenced unchecked. Hold
// queue_mutex while using the reference. If an id occurs twice, the first match wins.
Item& stored(SharedState& state, std::uint64_t id) {
  return *std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
}

// Plays the scheduler: the item runs with live counters.
std::shared_ptr<Progress> start_running(SharedState& state, std::uint64_t id) {
  // The running entry and the caller share these counters, so a test can move them later without
  // touching the queue. This takes queue_mutex itself, so callers must have released it.
  auto progress = std::make_shared<Progress>();
  std::lock_guard lock(state.queue_mutex);
  stored(state, id).status = Status::Downloading;
  state.running.emplace(id, RunningTask{"127.0.0.1", CancelToken{}, progress});
  return progress;
}

// Each test gets its own state in a temporary directory, filled with three items that the tests
// address as ids 1, 2 and 3.
class ListReply : public testing::Test {
 protected:
  void SetUp() override {
    Paths paths{(dir_ / "config.toml").string(), (dir_ / "queue.json").string(), (dir_ / "daemon.sock").string()};
    auto loaded = load_daemon_state(paths);
    ASSERT_TRUE(loaded);
    state_ = std::move(loaded).value();
    // Nothing is started: the tests play the scheduler and item tasks.
    state_->stopping = true;
    // The tab and the quote need escaping in the reply, and the é takes two bytes in UTF-8, so
    // byte equality is tested on more than plain ASCII.
    for (const char* name : {"a.bin", "b\tc.bin", "d\"é.bin"}) {
      auto id = add_item(state_, std::string("http://127.0.0.1:9/") + name, {{"X-A", "1"}}, std::nullopt,
                         std::string(name), std::nullopt);
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a partly
      // filled queue.
      ASSERT_TRUE(id);
    }
  }

  // Asks for the kept line first, then encodes afresh with no change in between. Both are checked
  // before being dereferenced. A failed ASSERT leaves only this helper, so `when` tells which call
  // failed.
  void expect_fresh(const char* when) {
    ReplyLine kept = list_reply_line(*state_);
    auto fresh = fresh_line(*state_);
    ASSERT_TRUE(fresh) << when;
    ASSERT_TRUE(kept) << when;
    EXPECT_EQ(*kept, *fresh) << when;
  }

  // Declared before state_, so it is destroyed after it: the fixture lets go of the state while
  // the directory still exists.
  TempDir dir_;
  StateHandle state_;
};

// Both steps share the counters of the item they started, if any.
using Step = std::function<void(const StateHandle&, std::shared_ptr<Progress>&)>;
// `prepare` may be null and is then skipped; `change` is called unchecked and must be set.
struct Change {
  const char* name;
  Step prepare;  // before the reply is first kept
  Step change;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class EveryChange : public ListReply, public testing::WithParamInterface<Change> {};

// The first call leaves a kept reply for the change to make stale. Without it, the second would
// build its line from nothing and could not show a missed update.
TEST_P(EveryChange, KeptReplyEqualsAFreshEncoding) {
  const Change& c = GetParam();
  std::shared_ptr<Progress> progress;
  if (c.prepare) c.prepare(state_, progress);
  expect_fresh("before the change");
  c.change(state_, progress);
  expect_fresh("after the change");
  // And again, now from what was kept after the change.
  expect_fresh("asked again");
}

// The name function at the end turns each `name` into a test name suffix, so names must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Queue, EveryChange,
    testing::Values(
        Change{"Add", nullptr,
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 ASSERT_TRUE(add_item(s, "http://127.0.0.1:9/new.bin", {}, std::nullopt, std::nullopt, "ab12"));
               }},
        Change{"FileNameLearned", nullptr, [](const StateHandle& s, std::shared_ptr<Progress>&) { update_item(*s, 2, "learned.bin"); }},
        Change{"ProgressStarts", nullptr,
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 // The local pointer ends with this step, but the running entry still holds the
                 // counters, so the next reply can read the 4096.
                 auto p = start_running(*s, 2);
                 p->downloaded = 4096;
               }},
        Change{"ProgressMoves", [](const StateHandle& s, std::shared_ptr<Progress>& p) { p = start_running(*s, 2); },
               [](const StateHandle&, std::shared_ptr<Progress>& p) {
                 // Counters move without the queue lock.
                 p->downloaded = 1 << 20;
                 // The item was already running when the first reply was kept, so only counters
                 // differ now: 1048576 of 4194304 bytes, a quarter.
                 p->total = 4 << 20;
                 p->peers = 3;
                 p->uploaded = 17;
               }},
        Change{"ProgressTotalStillUnknown",
               [](const StateHandle& s, std::shared_ptr<Progress>& p) {
                 {
                   // The stored item says 777 while the live total is never set, so both encodings
                   // must settle that difference alike. The inner scope frees the lock before
                   // start_running takes it.
                   std::lock_guard lock(s->queue_mutex);
                   stored(*s, 2).total = 777;
                 }
                 p = start_running(*s, 2);
               },
               [](const StateHandle&, std::shared_ptr<Progress>& p) { p->downloaded = 100; }},
        Change{"Pause", nullptr, [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(pause_item(*s, 2)); }},
        Change{"PauseRunning",
               [](const StateHandle& s, std::shared_ptr<Progress>& p) {
                 p = start_running(*s, 2);
                 // These 512 bytes are written only to the live counters, not to the stored item,
                 // before the pause.
                 p->downloaded = 512;
               },
               [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(pause_item(*s, 2)); }},
        Change{"Resume", [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(pause_item(*s, 3)); },
               [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(resume_item(s, 3)); }},
        Change{"RemoveFirst", nullptr, [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(remove_item(s, 1, false)); }},
        Change{"RemoveLast", nullptr, [](const StateHandle& s, std::shared_ptr<Progress>&) { ASSERT_TRUE(remove_item(s, 3, false)); }},
        Change{"TaskFinishes", [](const StateHandle& s, std::shared_ptr<Progress>& p) { p = start_running(*s, 1); },
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 // One lock covers the end of the task and the item's final values, so no other
                 // holder sees one without the other.
                 std::lock_guard lock(s->queue_mutex);
                 s->running.erase(1);
                 Item& item = stored(*s, 1);
                 item.status = Status::Completed;
                 item.downloaded = item.total = 10;
                 item.path = "/tmp/a.bin";
               }},
        Change{"TaskFails", [](const StateHandle& s, std::shared_ptr<Progress>& p) { p = start_running(*s, 3); },
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 std::lock_guard lock(s->queue_mutex);
                 s->running.erase(3);
                 stored(*s, 3).status = Status::Failed;
                 // Control characters must be escaped: a raw newline would cut the one-line reply
                 // in two.
                 stored(*s, 3).error = "falhou:\n\x1f";
               }},
        Change{"SetConfig", nullptr,
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 Config config = s->config_copy();
                 config.download_dir = "/tmp/elsewhere";
                 ASSERT_TRUE(set_config(s, config));
               }},
        Change{"RepeatedIdFromAHandEditedFile", nullptr,
               [](const StateHandle& s, std::shared_ptr<Progress>&) {
                 std::lock_guard lock(s->queue_mutex);
                 // A copy, since inserting at the front may move the items. Ids 1, 2, 3 become 2,
                 // 1, 2, 3, and anything matched by id alone would confuse the two.
                 Item twin = stored(*s, 2);
                 twin.url = "http://127.0.0.1:9/twin.bin";
                 s->items.insert(s->items.begin(), twin);
               }}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// Compares addresses, not text. `first` keeps its line alive throughout, so a newly made line
// cannot reuse that address and pass for the old one.
TEST_F(ListReply, UnchangedQueueGivesEveryClientTheSameLine) {
  ReplyLine first = list_reply_line(*state_);
  ReplyLine second = list_reply_line(*state_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // A holder of the lock that changed nothing leaves the line as it was.
  { std::lock_guard lock(state_->queue_mutex); }
  EXPECT_EQ(list_reply_line(*state_).get(), first.get());
  // A running item whose counters stand still changes nothing either.
  start_running(*state_, 1);
  ReplyLine running = list_reply_line(*state_);
  EXPECT_NE(running.get(), first.get());
  EXPECT_EQ(list_reply_line(*state_).get(), running.get());
}

TEST_F(ListReply, PathNotUtf8FailsTheWholeReplyUntilItGoes) {
  {
    std::lock_guard lock(state_->queue_mutex);
    // The byte 0xff never occurs in valid UTF-8, so this one path makes the encoding of all three
    // items fail.
    stored(*state_, 2).path = std::string("/tmp/\xff.bin");
  }
  EXPECT_FALSE(fresh_line(*state_));
  EXPECT_FALSE(list_reply_line(*state_));
  // Asked twice so that a failed attempt is seen to leave nothing behind that a later call would
  // return as a line.
  EXPECT_FALSE(list_reply_line(*state_));
  ASSERT_TRUE(remove_item(state_, 2, false));
  expect_fresh("after the item went");
}

TEST_F(ListReply, DroppedWhenNobodyAsksThenMadeAgain) {
  // `before` holds its own share of the line, so dropping the state's copy does not free it. The
  // queue is unchanged, so its text must still match a fresh encoding.
  ReplyLine before = list_reply_line(*state_);
  drop_list_reply(*state_);
  EXPECT_FALSE(state_->list_cache);
  // A line already handed out stays whole.
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, *fresh_line(*state_));
  expect_fresh("made again");
}

}  // namespace
}  // namespace corv::test
