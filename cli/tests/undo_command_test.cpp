/*
 * Runs `corv undo` in a child process against log files written by hand in a temporary folder,
 * then checks the exit status, the exact Portuguese output and what is left on disk. Each test
 * lays out moved files and matching log records, runs the command with the fixture's environment
 * and compares the state afterwards. The refusal cases also change the mode or the owner of the
 * log or its folder before the run, and expect both files and log to stay as they were.
 */
#include "local_user.hpp"
#include "subprocess.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace corv {
namespace {

namespace fs = std::filesystem;

class UndoCommand : public testing::Test {
 protected:
  test::TempDir dir;
  // Members are initialised in declaration order, so `dir` must stay above `data`, and `data`
  // above `log`.
  fs::path data = dir.path() / "data";
  fs::path log = data / "corvane" / "organizer.log";

  // XDG_DATA_HOME must agree with `data`, since the command finds the log through it. NO_COLOR
  // keeps escape codes out of output that is compared exactly.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", dir.str()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_RUNTIME_DIR", std::nullopt}, {"NO_COLOR", "1"}};
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // child process starts.
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as empty text, so a comparison with "" also accepts a
  // missing file.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string line(const fs::path& from, const fs::path& to, std::uint64_t run) {
    // Doubled braces are fmt's escape for literal ones. The paths go in without JSON escaping, so
    // they must hold no quote or backslash.
    return fmt::format("{{\"time\":1700000000,\"from\":\"{}\",\"to\":\"{}\",\"run\":{}}}\n", from.string(),
                       to.string(), run);
  }
};

TEST_F(UndoCommand, ThreeMovesNeedThreeUndosNewestFirst) {
  const fs::path down = dir.path() / "Downloads";
  std::string text;
  std::vector<fs::path> from;
  for (int i = 1; i <= 3; ++i) {
    from.push_back(down / fmt::format("f{}.pdf", i));
    const fs::path to = down / "Documentos" / fmt::format("f{}.pdf", i);
    write(to, fmt::format("content {}", i));
    text += line(from.back(), to, 1700000000);
  }
  write(log, text);

  // Records were appended oldest first, so the first pass (i = 3) expects from[2], f3.pdf. All
  // three share one run number, yet each call restores a single file.
  for (int i = 3; i >= 1; --i) {
    auto r = clitest::run_corv({"undo"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Restaurado: {}\n", from[static_cast<std::size_t>(i - 1)].string()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read(from[static_cast<std::size_t>(i - 1)]), fmt::format("content {}", i));
  }
  EXPECT_EQ(read(log), "");
  auto last = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(last.err, "Erro: Não há nada para desfazer.\n");
}

TEST_F(UndoCommand, NoLogAtAll) {
  auto r = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Erro: Não há nada para desfazer.\n");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(UndoCommand, OccupiedOriginalPlaceKeepsEverything) {
  const fs::path from = dir.path() / "Downloads" / "a.zip";
  const fs::path to = dir.path() / "Downloads" / "Compactados" / "a.zip";
  write(to, "moved");
  write(from, "newcomer");
  const std::string text = line(from, to, 0);
  write(log, text);

  auto r = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Erro: Já existe um arquivo no local original: {}\n", from.string()));
  EXPECT_EQ(read(from), "newcomer");
  EXPECT_EQ(read(to), "moved");
  EXPECT_EQ(read(log), text);
}

// The log is reached through the data folder that was judged; a refusal
// still names it by that folder's own path.
TEST_F(UndoCommand, RefusedLogIsNamedByItsFolder) {
  const fs::path from = dir.path() / "Downloads" / "a.zip";
  const fs::path to = dir.path() / "Downloads" / "Compactados" / "a.zip";
  write(to, "moved");
  const std::string text = line(from, to, 0);
  write(log, text);
  ::chmod(log.parent_path().c_str(), 0700);
  // chmod ignores the umask, so the mode is exactly the 666 quoted in the message. The folder is
  // at 0700 by now, which leaves the file's own mode as the reason for refusal.
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);

  auto r = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Erro: Erro de arquivo: outros usuários podem escrever no arquivo " + log.string() +
                       " (modo 666), que não será lido\n");
  EXPECT_EQ(read(to), "moved");
  EXPECT_EQ(read(log), text);
}

struct DataFolderCase {
  const char* name;
  int mode;
  bool other_owner;
  // Only the start of the reason is compared, so a case may stop before a part that varies, such
  // as the uid.
  std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }

class UndoWithForeignDataFolder : public UndoCommand, public testing::WithParamInterface<DataFolderCase> {};

// A log that another user could have written names whatever files they
// like: `corv undo` refuses the folder before it reads the log.
TEST_P(UndoWithForeignDataFolder, MovesNothing) {
  const auto& c = GetParam();
  const fs::path from = dir.path() / "Downloads" / "a.zip";
  const fs::path to = dir.path() / "Downloads" / "Compactados" / "a.zip";
  write(to, "moved");
  const std::string text = line(from, to, 0);
  write(log, text);
  const fs::path folder = log.parent_path();
  // Done while the folder still has its first owner: after a change of owner, an unprivileged
  // chmod would fail.
  ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
  std::optional<test::LocalUser> other;
  // The helper must fill `other` even when it returns false, because the skip message dereferences
  // it.
  if (c.other_owner && !test::hand_to_other_user(folder, other)) GTEST_SKIP() << other->why_not();
  // Group write lets someone else in only through a group they are in.
  if (!c.other_owner && (c.mode & 020) != 0 && !test::share_group_with_other_user(folder, other)) {
    // Modes 0777, 01777 and 0770 all contain bit 020, so the world-writable cases need the shared
    // group too.
    GTEST_SKIP() << other->why_not();
  }
  auto r = clitest::run_corv({"undo"}, env());
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Erro: Pasta de dados insegura (" + folder.string() + "): " + c.reason)) << r.err;
  // `from` was never created, so its presence would mean the move had been undone.
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read(to), "moved");
  EXPECT_EQ(read(log), text);
}

// The lambda's names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Folders, UndoWithForeignDataFolder,
    testing::Values(DataFolderCase{"WorldWritable", 0777, false, "outros usuários podem escrever nela (modo 777)."},
                    DataFolderCase{"WorldWritableSticky", 01777, false, "outros usuários podem escrever nela (modo 1777)."},
                    DataFolderCase{"GroupWritable", 0770, false, "outros usuários podem escrever nela (modo 770)."},
                    DataFolderCase{"OtherUsers", 0700, true, "pertence a outro usuário (uid "}),
    [](const testing::TestParamInfo<DataFolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv
