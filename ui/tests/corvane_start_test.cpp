// Starts the real program: under a virtual X display it shows its window;
// without any display it reports the failure and ends with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Spawns argv with the given environment and the output streams in `out`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of its own holding a copy of the program, so that it finds no
// service or browser helper beside it and starts none; its per-user folders
// point inside it too.
class Corvane : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvane-start-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::copy_file(fs::path(CORV_BIN_DIR) / "corvane", dir / "bin" / "corvane");
    env = {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
           "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
           "PATH=" + (dir / "empty").string()};
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::vector<std::string> env;
};

TEST_F(Corvane, WithoutADisplayReportsTheErrorAndExitsWithStatusOne) {
  const pid_t pid = spawn({(dir / "bin" / "corvane").string()}, env, dir / "out.txt");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid), 1);
  const std::string out = read_all(dir / "out.txt");
  EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(Corvane, UnderAVirtualDisplayShowsItsWindow) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
  // A display number nobody holds.
  int display = 90;
  while (fs::exists("/tmp/.X" + std::to_string(display) + "-lock") ||
         fs::exists("/tmp/.X11-unix/X" + std::to_string(display)))
    ++display;
  const std::string name = ":" + std::to_string(display);
  const pid_t xvfb = spawn({"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                           {"PATH=/usr/bin:/bin"}, dir / "xvfb.txt");
  ASSERT_GT(xvfb, 0);
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(socket)) << read_all(dir / "xvfb.txt");

  std::vector<std::string> with_display = env;
  with_display.push_back("DISPLAY=" + name);
  const pid_t app = spawn({(dir / "bin" / "corvane").string(), "--other", "args"}, with_display, dir / "out.txt");
  ASSERT_GT(app, 0);
  // The window appears with its title, class and initial size.
  const std::string query = "DISPLAY=" + name + " xdotool search --class corvane getwindowname %@ getwindowgeometry %@ > " +
                            (dir / "xdo.txt").string() + " 2>/dev/null";
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = std::system(query.c_str()) == 0 && read_all(dir / "xdo.txt").find("Corvane") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  const std::string xdo = read_all(dir / "xdo.txt");
  kill(app, SIGKILL);
  wait_exit(app);
  kill(xvfb, SIGTERM);
  wait_exit(xvfb);
  EXPECT_TRUE(shown) << read_all(dir / "out.txt");
  EXPECT_NE(xdo.find("1100x680"), std::string::npos) << xdo;
}

}  // namespace
