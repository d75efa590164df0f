// Starts the real program: under a virtual X display it shows its window;
// without any display it reports the failure and ends with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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

#include "child_process.hpp"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts argv with the given environment and the output streams in `out`;
// stopped (`stop_signal`, then SIGKILL) if the test leaves it running.
corv::test::OwnedChild spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const fs::path& out, int stop_signal = SIGKILL) {
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  corv::test::ChildSpec spec;
  spec.argv = args;
  spec.env = env;
  spec.stdio = {in, o, o};
  const auto close_both = [&] {
    for (const int fd : {in, o}) {
      if (fd >= 0) ::close(fd);
    }
  };
  try {
    if (in < 0 || o < 0) throw std::runtime_error("cannot open " + out.string());
    corv::test::OwnedChild child(spec, stop_signal);
    close_both();
    return child;
  } catch (...) {
    close_both();
    throw;
  }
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

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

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
  auto app = spawn({(dir / "bin" / "corvane").string()}, env, dir / "out.txt");
  EXPECT_EQ(exit_code(app.wait()), 1);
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
  auto xvfb = spawn({"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {"PATH=/usr/bin:/bin"},
                    dir / "xvfb.txt", SIGTERM);
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(socket)) << read_all(dir / "xvfb.txt");

  std::vector<std::string> with_display = env;
  with_display.push_back("DISPLAY=" + name);
  auto app = spawn({(dir / "bin" / "corvane").string(), "--other", "args"}, with_display, dir / "out.txt");
  // The window appears with its title, class and initial size.
  const std::string query = "DISPLAY=" + name + " xdotool search --class corvane getwindowname %@ getwindowgeometry %@ > " +
                            (dir / "xdo.txt").string() + " 2>/dev/null";
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    shown = std::system(query.c_str()) == 0 && read_all(dir / "xdo.txt").find("Corvane") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  const std::string xdo = read_all(dir / "xdo.txt");
  app.stop();
  xvfb.stop();
  EXPECT_TRUE(shown) << read_all(dir / "out.txt");
  EXPECT_NE(xdo.find("1100x680"), std::string::npos) << xdo;
}

}  // namespace
