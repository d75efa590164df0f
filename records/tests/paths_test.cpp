/*
 * Checks where the settings file, the queue and the socket are placed, and how a text is written
 * so that its target is replaced whole or left alone. The path tests set HOME and the XDG
 * variables, then compare resolve_paths() and socket_path() with expected strings; the case
 * without a home folder runs in a forked child because it gives up root. The write tests work in a
 * temporary folder and look at contents, modes and the `.tmp` file beside the target. Error texts
 * are compared through io_text(), Linux error numbers included.
 */
#include "corv/paths.hpp"

#include "test_env.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace corv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields "" just as an empty one does. The reader thread in the
// overlapping-writes test relies on this until the first write lands.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The unnamed stream dies at the end of the statement, so the text is flushed and the file closed
// before the caller goes on.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// lstat reports a symbolic link itself, not what it points to. The mask keeps the set-id and
// sticky bits, so an unexpected extra bit fails a comparison too.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string passwd_home() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

using Env = std::optional<std::string>;

// An XDG value counts when it is an absolute path; unset, empty and relative ones give way to the
// default under HOME. The socket has one more step: without a usable runtime folder it goes beside
// the queue, so a data base of /d gives /d/corvane/daemon.sock.
TEST(ResolvePaths, FollowsTheXdgValues) {
  struct Case {
    const char* name;
    Env home, config, data, runtime;
    Paths expected;
  } cases[] = {
      {"only home", "/h", {}, {}, {},
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"home with trailing slash", "/h/", {}, {}, {},
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"runtime folder", "/h", {}, {}, "/run/user/1000",
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/run/user/1000/corvane/daemon.sock"}},
      {"empty runtime folder", "/h", {}, {}, "",
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"relative runtime folder", "/h", {}, {}, "run",
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"all absolute", "/h", "/c", "/d", "/r",
       {"/c/corvane/config.toml", "/d/corvane/queue.json", "/r/corvane/daemon.sock"}},
      {"relative config and data", "/h", "conf", "./data", {},
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"empty config and data", "/h", "", "", {},
       {"/h/.config/corvane/config.toml", "/h/.local/share/corvane/queue.json", "/h/.local/share/corvane/daemon.sock"}},
      {"data base holds the socket without runtime", "/h", {}, "/d", {},
       {"/h/.config/corvane/config.toml", "/d/corvane/queue.json", "/d/corvane/daemon.sock"}},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("HOME", c.home);
    env.set("XDG_CONFIG_HOME", c.config);
    env.set("XDG_DATA_HOME", c.data);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    auto p = resolve_paths();
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(*p, c.expected) << c.name;
    // socket_path() is a second way to the same answer and has to agree with resolve_paths().
    auto s = socket_path();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(*s, c.expected.socket) << c.name;
  }
}

TEST(ResolvePaths, UnusableHomeFallsBackToTheUserDatabase) {
  const std::string home = passwd_home();
  if (home.empty() || home[0] != '/') GTEST_SKIP() << "no usable user-database home";
  // Ends in one slash either way, so "/root" and "/root/" both lead to "/root/.config/...".
  const std::string base = home.back() == '/' ? home : home + "/";
  for (Env value : {Env{}, Env{""}, Env{"relative"}}) {
    test::ScopedEnv env;
    env.set("HOME", value);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    auto p = resolve_paths();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->config_file, base + ".config/corvane/config.toml") << value.value_or("<unset>");
    EXPECT_EQ(p->socket, base + ".local/share/corvane/daemon.sock");
  }
}

// Without HOME and without a user-database entry there is no home folder,
// even when every XDG value is set. Needs root to take an unknown user id.
TEST(ResolvePaths, NoHomeFolderIsNoHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown user id";
  if (getpwuid(54321) != nullptr) GTEST_SKIP() << "user id 54321 exists";
  // Giving up root cannot be undone, so a child does it and the test process keeps its user id and
  // environment.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    ::setenv("XDG_CONFIG_HOME", "/c", 1);
    ::setenv("XDG_DATA_HOME", "/d", 1);
    ::setenv("XDG_RUNTIME_DIR", "/r", 1);
    if (setuid(54321) != 0) _exit(2);
    auto p = resolve_paths();
    auto s = socket_path();
    // Both calls must fail although the three XDG values are absolute: a missing home folder is an
    // error in itself, not just a missing default.
    bool ok = !p && !s && p.error().kind == ServiceError::Kind::NoHome &&
              service_error_text(s.error()) == "Não foi possível localizar a pasta pessoal do usuário.";
    // _exit skips the exit handlers and stream flushing inherited from the test process. Status 0
    // means both calls failed as expected, 1 a wrong answer, 2 that the user id could not be
    // changed.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A success becomes "<ok>", which matches no expected error text, so a write that should have
// failed shows up plainly in the comparison.
std::string io_text(const VoidResult<ServiceError>& st) {
  if (st) return "<ok>";
  EXPECT_EQ(st.error().kind, ServiceError::Kind::Io);
  return service_error_text(st.error());
}

TEST(AtomicWrite, CreatesTheFolderChainWithAPrivateFile) {
  test::TempDir dir;
  const std::string target = dir / "a/b/c/queue.json";
  ASSERT_TRUE(atomic_write(target, "[]\n"));
  EXPECT_EQ(read_file(target), "[]\n");
  EXPECT_EQ(mode_of(target), 0600u);
  // The temporary name swaps the extension, queue.json to queue.tmp, and the rename into place
  // leaves nothing under it.
  EXPECT_FALSE(fs::exists(dir / "a/b/c/queue.tmp"));

  ASSERT_TRUE(atomic_write(target, ""));
  EXPECT_EQ(read_file(target), "");
  ASSERT_TRUE(atomic_write(target, std::string(3 << 20, 'x')));
  EXPECT_EQ(fs::file_size(target), 3u << 20);
}

// The folders it makes hold the service's settings and queue, which are
// refused when others may write into their folder: they are the user's
// alone whatever the umask.
TEST(AtomicWrite, FoldersItMakesAreTheUsersAlone) {
  test::TempDir dir;
  // With no umask, a folder made with the usual 0777 would keep those bits, so 0700 below can come
  // only from the writer's own choice.
  const mode_t old = ::umask(0);
  // The result is kept instead of asserted here, because a failed ASSERT returns at once and would
  // leave the process-wide umask at 0.
  const bool written = atomic_write(dir / "a/b/queue.json", "[]\n").ok();
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
}

// Opening an existing file does not change its mode, so the 0666 must be tightened explicitly. The
// 1000 old bytes outnumber the 15 new ones; without truncation a tail of z's would survive.
TEST(AtomicWrite, LeftoverTemporaryFileIsTruncatedAndMadePrivate) {
  test::TempDir dir;
  const std::string target = dir / "config.toml";
  const std::string tmp = dir / "config.tmp";
  write_file(tmp, std::string(1000, 'z'));
  ::chmod(tmp.c_str(), 0666);
  ASSERT_TRUE(atomic_write(target, "theme = \"dark\"\n"));
  EXPECT_EQ(read_file(target), "theme = \"dark\"\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(AtomicWrite, FailedRenameLeavesTheTargetAndTheTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder at the target cannot be replaced by a file.
  const std::string target = dir / "queue.json";
  fs::create_directory(target);
  write_file(target + "/inside", "keep");
  EXPECT_EQ(io_text(atomic_write(target, "new")), "Erro de arquivo: Is a directory (os error 21)");
  EXPECT_EQ(read_file(target + "/inside"), "keep");
  // The new text was already complete in the temporary file when the rename failed, and it stays
  // there.
  EXPECT_EQ(read_file(dir / "queue.tmp"), "new");

  // The next write of that name reuses the leftover, which is truncated.
  const std::string data = dir / "data";
  fs::create_directory(data);
  write_file(data + "/x", "");
  write_file(dir / "data.tmp", "a much longer leftover text");
  EXPECT_FALSE(atomic_write(data, "short"));
  EXPECT_EQ(read_file(dir / "data.tmp"), "short") << "a target without extension gets .tmp appended";
}

TEST(AtomicWrite, TemporaryPathIsNeverFollowedOrMisused) {
  test::TempDir dir;
  const std::string target = dir / "config.toml";
  write_file(target, "old");
  const std::string victim = dir / "victim";
  write_file(victim, "precious");

  // Opening through this link would overwrite `victim`. Error 40 is ELOOP, the answer to an open
  // that refuses to follow links.
  fs::create_symlink(victim, dir / "config.tmp");
  EXPECT_EQ(io_text(atomic_write(target, "new")), "Erro de arquivo: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "old");
  fs::remove(dir / "config.tmp");

  fs::create_symlink(dir / "nowhere", dir / "config.tmp");  // dangling: would create the file
  EXPECT_FALSE(atomic_write(target, "new"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(read_file(target), "old");
  fs::remove(dir / "config.tmp");

  // Opening a FIFO for writing normally waits for a reader. None comes here, so a plain open would
  // hang the test.
  ASSERT_EQ(::mkfifo((dir / "config.tmp").c_str(), 0600), 0);  // must not block
  EXPECT_FALSE(atomic_write(target, "new"));
  EXPECT_EQ(read_file(target), "old");
  fs::remove(dir / "config.tmp");

  fs::create_directory(dir / "config.tmp");
  EXPECT_EQ(io_text(atomic_write(target, "new")), "Erro de arquivo: Is a directory (os error 21)");
  EXPECT_EQ(read_file(target), "old");
}

TEST(AtomicWrite, FolderCreationFailureIsIo) {
  test::TempDir dir;
  write_file(dir / "file", "x");
  // `file` is a regular file, so no folder can be made below it.
  EXPECT_EQ(io_text(atomic_write(dir / "file/sub/queue.json", "[]")), "Erro de arquivo: Not a directory (os error 20)");
}

TEST(AtomicWrite, OverlappingWritesOfOneTargetStayWhole) {
  test::TempDir dir;
  const std::string target = dir / "queue.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      // Length and letter both name the writer: thread 2 writes 100002 times 'c'. Mixed letters or
      // a length that doesn't fit the letter therefore betray two writes running into each other.
      const std::string text(100000 + i, static_cast<char>('a' + i));
      for (int k = 0; k < 5; ++k)
        if (!atomic_write(target, text)) ++failures;
    });
  // A reader meanwhile always sees one whole text.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string t = read_file(target);
      // Empty is accepted because the target may not exist yet. Otherwise a text is torn when it
      // is shorter than the shortest one written or holds a second letter.
      if (!t.empty() && (t.size() < 100000 || t.find_first_not_of(t[0]) != std::string::npos)) ++torn;
    }
  });
  // The writers finish first, so the reader watches through the last rename; the counters are read
  // after both have been joined.
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  const std::string final_text = read_file(target);
  ASSERT_GE(final_text.size(), 100000u);
  EXPECT_EQ(final_text.size(), 100000u + static_cast<unsigned>(final_text[0] - 'a'));
}

}  // namespace
}  // namespace corv
