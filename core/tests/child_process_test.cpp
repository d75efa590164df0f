// The processes tests start end with the test, even one that crashes, and
// one run as another user gets its umask and groups from the test itself,
// wherever the program lies.
#include "support/child_process.hpp"
#include "support/local_user.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace corv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything in the standard output of `fd` until it closes.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Makes this process the reaper of its orphaned descendants for a scope, so
// that the test can wait for a grandchild whose parent is gone.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// How `pid` (a descendant this process reaps) ended within `limit`: its
// wait status, or nothing while it still runs (it is then killed).
std::optional<int> ends_within(pid_t pid, std::chrono::milliseconds limit) {
  if (ended_within(pid, limit)) return reap_child(pid);
  ::kill(pid, SIGKILL);
  reap_child(pid);
  return std::nullopt;
}

TEST(ChildProcess, EndsWhenTheTestThatStartedItDies) {
  Subreaper reaper;
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const pid_t crashed_test = ::fork();
  ASSERT_GE(crashed_test, 0);
  if (crashed_test == 0) {
    ChildSpec spec;
    spec.argv = {"sleep", "60"};
    const pid_t pid = spawn_child(spec);
    (void)!::write(pipefd[1], &pid, sizeof pid);
    ::_exit(1);  // gone without stopping what it started
  }
  ::close(pipefd[1]);
  pid_t left = -1;
  ASSERT_EQ(::read(pipefd[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
  ::close(pipefd[0]);
  reap_child(crashed_test);
  const auto status = ends_within(left, 10s);
  ASSERT_TRUE(status.has_value()) << "the child outlived the test that started it";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

TEST(ChildProcess, StoppingItStopsWhatItStarted) {
  Subreaper reaper;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 60 & echo $! && exec 1>&- && wait"};
  spec.stdio = {-1, out[1], -1};
  auto shell = std::make_unique<OwnedChild>(spec);
  ::close(out[1]);
  std::string said;
  for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) said += c;
  ::close(out[0]);
  const pid_t sleeper = std::stoi(said);
  shell.reset();
  EXPECT_TRUE(ends_within(sleeper, 10s).has_value()) << "the shell's own child outlived it";
}

// A build tree in a folder the user cannot enter (a clone in a private
// folder): the program still starts as the user, with the umask and the
// groups the test gives it.
TEST(ChildProcess, RunsAsAnotherUserFromAFolderOnlyRootEnters) {
  LocalUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0700));
  const fs::path program = dir.path() / "bin" / "sh";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sh", program);
  fs::permissions(program, fs::perms(0755));

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ChildSpec spec;
  spec.argv = {program.string(), "-c", "umask && id -u && id -g && id -G"};
  spec.as = user.as();
  spec.umask = 002;
  spec.cwd = "/";
  spec.stdio = {-1, out[1], -1};
  OwnedChild child(spec);
  ::close(out[1]);
  const std::string said = read_all(out[0]);
  ::close(out[0]);
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << said;
  const std::string uid = std::to_string(user.uid()), gid = std::to_string(user.gid());
  EXPECT_EQ(said, "0002\n" + uid + "\n" + gid + "\n" + gid + "\n");
}

}  // namespace
}  // namespace corv::test
