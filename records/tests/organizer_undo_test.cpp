/*
 * Checks that undo moves organized files back by reading the log from its newest entry, and that
 * the log afterwards holds just what can still be undone. Moves sharing a nonzero run number are
 * undone together by undo_organize, while moves with run 0 go back one per call; undo_last takes a
 * single entry. An entry leaves the log when its file is back or is known to be gone, and stays
 * when the move is refused or fails. The last two tests run undos alongside other writers or each
 * other, where no entry may be lost or undone twice.
 */
#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"
#include "organizer_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace corv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Nonzero, so that entries carrying it form one run; 0 stands for single moves.
constexpr std::uint64_t run_r = 1700000000;

class Undo : public ::testing::Test {
 protected:
  // Must stay the first member: dir and log are built from it, and members are initialized in
  // order of declaration.
  TempDir tmp;
  fs::path dir = tmp / "Downloads";
  fs::path log = tmp / "data" / "organizer.log";

  // Creates only the log's folder. The log itself stays absent until something is written, which
  // NothingToUndo relies on.
  void SetUp() override { fs::create_directories(log.parent_path()); }

  // Writes a file whose content is its own name, so a test can tell which file came back, and
  // organizes it for real so that the log entry is genuine. Returns the new place, or an empty
  // path after a recorded failure.
  fs::path organize(const std::string& name, std::uint64_t run) {
    write_file(dir / name, name);
    auto moved = organize_file(dir / name, dir, log, run);
    EXPECT_TRUE(moved.ok()) << (moved.ok() ? "" : organizer_error_text(moved.error()));
    return moved.ok() ? *moved : fs::path();
  }
  std::vector<Entry> entries() {
    auto r = read_organizer_log(log);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<Entry>{};
  }
  std::string undo_text() {
    auto r = undo_organize(log);
    return r.ok() ? "ok" : organizer_error_text(r.error());
  }
};

TEST_F(Undo, UndoesTheWholeNewestRunThenOneDownloadMoveAtATime) {
  organize("early.pdf", 0);
  organize("late.mp3", 0);
  organize("a.jpg", run_r);
  organize("b.jpg", run_r);
  organize("c.zip", run_r);

  // Takes the three run_r entries and leaves the two with run 0, although all five are in the same
  // log.
  auto count = undo_organize(log);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3u);
  for (const char* name : {"a.jpg", "b.jpg", "c.zip"}) EXPECT_EQ(read_file(dir / name), name);
  EXPECT_FALSE(fs::exists(dir / "Imagens" / "a.jpg"));
  ASSERT_EQ(entries().size(), 2u);

  count = undo_organize(log);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);  // run 0: the newest move only
  EXPECT_TRUE(fs::exists(dir / "late.mp3"));
  EXPECT_FALSE(fs::exists(dir / "early.pdf"));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].from, dir / "early.pdf");
}

TEST_F(Undo, MovesBackNewestFirst) {
  // Two files of one run that came from the same name: the newest goes back
  // first and takes the original name; the older one then finds its place
  // taken, and the run stops there with what came back.
  write_file(dir / "x.png", "older");
  organize_file(dir / "x.png", dir, log, run_r).value();
  write_file(dir / "x.png", "newer");
  organize_file(dir / "x.png", dir, log, run_r).value();
  ASSERT_EQ(read_file(dir / "Imagens" / "x (1).png"), "newer");
  auto count = undo_organize(log);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_file(dir / "x.png"), "newer");
  EXPECT_EQ(read_file(dir / "Imagens" / "x.png"), "older");
  ASSERT_EQ(entries().size(), 1u);
  // The same obstacle is now an error because nothing came back before it; in the first call one
  // file had, so that call gave a count of 1.
  EXPECT_EQ(undo_text(), "Já existe um arquivo no local original: " + (dir / "x.png").string());
}

TEST_F(Undo, NothingToUndo) {
  EXPECT_EQ(undo_text(), "Não há nada para desfazer.");
  EXPECT_FALSE(fs::exists(log));  // a missing log is not created
  // An empty log and one holding only blank lines, with either line ending, both count as having
  // no entries.
  for (const char* text : {"", "\n \r\n"}) {
    write_file(log, text);
    EXPECT_EQ(undo_text(), "Não há nada para desfazer.");
    auto last = undo_last(log);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().kind, OrganizerError::Kind::NothingToUndo);
  }
}

TEST_F(Undo, ACorruptLineStopsEverything) {
  const fs::path moved = organize("a.jpg", run_r);
  std::string text = read_file(log);
  // The bad line, which lacks "to", is older than the run to be undone. The log is still rejected
  // as a whole before anything moves, and its bytes stay as they were.
  write_file(log, "{\"time\":1,\"from\":\"/x\"}\n" + text);
  auto count = undo_organize(log);
  ASSERT_FALSE(count.ok());
  const std::string message = organizer_error_text(count.error());
  EXPECT_EQ(message.rfind("Log de organização corrompido: ", 0), 0u) << message;
  EXPECT_NE(message.find("at line 1"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_EQ(read_file(log), "{\"time\":1,\"from\":\"/x\"}\n" + text);
}

TEST_F(Undo, AGoneFileDropsItsEntry) {
  organize("a.jpg", run_r);
  const fs::path b = organize("b.jpg", run_r);
  organize("c.jpg", run_r);
  fs::remove(dir / "Imagens" / "c.jpg");

  // Reports the missing file as an error and still drops its entry, leaving those of a.jpg and
  // b.jpg.
  auto last = undo_last(log);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(organizer_error_text(last.error()),
            "O arquivo organizado não existe mais: " + (dir / "Imagens" / "c.jpg").string());
  ASSERT_EQ(entries().size(), 2u);

  // Within a run the gone file is skipped and the rest comes back.
  fs::remove(b);
  write_file(dir / "Imagens" / "c.jpg", "again");
  organize_file(dir / "Imagens" / "c.jpg", dir, log, run_r).value();  // already in place: not logged
  auto count = undo_organize(log);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(fs::exists(dir / "a.jpg"));
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(fs::exists(log));
  // Undoing the last entry empties the log but does not delete it.
  EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(Undo, AFileThatCannotBeExaminedKeepsItsEntry) {
  // The organized file's folder is now a link loop: the file cannot be
  // looked at, but that does not mean it is gone.
  write_file(log, "{\"time\":1,\"from\":\"" + (dir / "a.jpg").string() + "\",\"to\":\"" +
                      (dir / "loop" / "a.jpg").string() + "\",\"run\":5}\n");
  fs::create_directories(dir);
  // The link's relative target is its own name, so a lookup through it never ends and fails with
  // ELOOP. Unlike a file that is gone, this keeps the entry, and a later undo can still succeed.
  fs::create_symlink("loop", dir / "loop");
  const std::string before = read_file(log);
  auto last = undo_last(log);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(organizer_error_text(last.error()),
            "Erro de arquivo: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(log), before);
  auto count = undo_organize(log);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(read_file(log), before);
}

TEST_F(Undo, AnOccupiedOriginalKeepsTheEntry) {
  const fs::path moved = organize("a.jpg", 0);
  // A new file now has the original name. Undo must neither overwrite it nor pick another name, so
  // both files and the entry stay.
  write_file(dir / "a.jpg", "newcomer");
  const std::string before = read_file(log);
  auto last = undo_last(log);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(organizer_error_text(last.error()), "Já existe um arquivo no local original: " + (dir / "a.jpg").string());
  EXPECT_EQ(read_file(log), before);
  EXPECT_EQ(read_file(dir / "a.jpg"), "newcomer");
  EXPECT_TRUE(fs::exists(moved));
}

TEST_F(Undo, RecreatesADeletedOriginalFolder) {
  const fs::path sub = dir / "sub";
  write_file(sub / "a.jpg", "x");
  auto moved = organize_file(sub / "a.jpg", dir, log, 0);
  ASSERT_TRUE(moved.ok());
  // Works because the move left sub empty; remove fails on a folder with content.
  fs::remove(sub);
  auto last = undo_last(log);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->from, sub / "a.jpg");
  EXPECT_EQ(read_file(sub / "a.jpg"), "x");
}

TEST_F(Undo, RefusesOriginalsWithoutAUsableName) {
  write_file(dir / "Outros" / "f", "x");
  struct Case {
    std::string from;
    std::string message;
  } cases[] = {
      {"", "Erro de arquivo: caminho original inválido"},
      {(dir / "missing" / "..").string(), "Erro de arquivo: nome original inválido"},
  };
  for (const Case& c : cases) {
    // Writes the entry directly, to get originals that a real move would not log: an empty path,
    // and one whose last part is "..", which cannot name a file.
    rewrite_log(log, {Entry{1, c.from, dir / "Outros" / "f", 0}}).value();
    const std::string before = read_file(log);
    auto last = undo_last(log);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(organizer_error_text(last.error()), c.message);
    EXPECT_EQ(read_file(log), before);
  }
}

TEST_F(Undo, CannotMoveBackAcrossFileSystems) {
  struct stat shm {}, here {};
  // The test means something only if the two folders are on different devices; on the same one the
  // move back would succeed.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  TempDir other("/dev/shm");
  write_file(dir / "Outros" / "f", "x");
  rewrite_log(log, {Entry{1, other / "f", dir / "Outros" / "f", 0}}).value();
  const std::string before = read_file(log);
  auto count = undo_organize(log);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(organizer_error_text(count.error()), "Erro de arquivo: Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_file(log), before);
  EXPECT_TRUE(fs::exists(dir / "Outros" / "f"));
}

// Writers in several threads and a second process: every append survives
// the rewrites of concurrent undos, and no run is undone twice.
TEST_F(Undo, ConcurrentWritersLoseNothing) {
  // The entries added meanwhile also name files that do not exist. Whichever entry is newest at
  // the time, each undo_last finds its file gone and drops exactly one, and the 150 starting
  // entries ensure there is always one to take.
  constexpr int gone = 150;  // entries whose file is gone: each undo_last drops one
  std::vector<Entry> start;
  for (int i = 0; i < gone; ++i) start.push_back(Entry{1, dir / "x", tmp / "gone" / std::to_string(i), 0});
  rewrite_log(log, start).value();

  constexpr int child_appends = 300, thread_appends = 100;
  // Forked before the appender thread starts, so the child does not copy a process in the middle
  // of that thread's work. It leaves through _exit, which runs no destructors and so leaves the
  // shared scratch folder to the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < child_appends; ++i) {
      // The append comes before "&& ok", so it still runs after an earlier failure.
      ok = append_log_entry(log, Entry{2, dir / "c", tmp / "child" / std::to_string(i), 0}).ok() && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  std::thread appender([&] {
    for (int i = 0; i < thread_appends; ++i) {
      append_log_entry(log, Entry{3, dir / "t", tmp / "thread" / std::to_string(i), 0}).value();
    }
  });
  int dropped = 0;
  for (int i = 0; i < gone; ++i) {
    auto r = undo_last(log);
    if (!r.ok() && r.error().kind == OrganizerError::Kind::OrganizedMissing) ++dropped;
  }
  // Both writers must have finished before the entries are counted.
  appender.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dropped, gone);
  // 150 + 300 + 100 entries written less 150 dropped leaves 400; a rewrite that overwrote a
  // concurrent append would leave fewer.
  EXPECT_EQ(entries().size(), static_cast<std::size_t>(gone + child_appends + thread_appends - dropped));
}

TEST_F(Undo, TwoUndoRunsAtOnceUndoEachEntryOnce) {
  // Logged first, so it is the oldest entry and is left for whichever undo comes second.
  organize("first.pdf", 0);
  organize("a.jpg", run_r);
  organize("b.jpg", run_r);
  organize("c.jpg", run_r);
  std::uint64_t counts[2] = {0, 0};
  std::thread one([&] { counts[0] = undo_organize(log).value(); });
  std::thread two([&] { counts[1] = undo_organize(log).value(); });
  one.join();
  two.join();
  // Either thread may win: the first takes the run of three, the other then finds only first.pdf.
  // Comparing the larger and smaller counts keeps the check independent of the order.
  EXPECT_EQ(std::max(counts[0], counts[1]), 3u);
  EXPECT_EQ(std::min(counts[0], counts[1]), 1u);
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(fs::exists(dir / "first.pdf"));
}

}  // namespace
}  // namespace corv
