#pragma once
// Child processes a test owns. Each runs in a process group of its own, so
// its owner stops it whole (a server's workers, a wrapper's program), and
// it is told to end when the test process ends first (a crash, or ctest's
// time limit): nothing a test started outlives it holding ctest's output.
// A child may run as another user, with a umask of its own, set here
// between fork and exec rather than by a wrapper that would have to reach
// the program's folder as that user.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corv::test {

// Who a child runs as: this user and group, with no supplementary groups.
struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH
  // The whole environment ("NAME=value"); nothing: the test's own.
  std::optional<std::vector<std::string>> env;
  std::string cwd;
  std::optional<mode_t> umask;
  std::optional<RunAs> as;
  // Descriptors of the test's that become the child's standard input,
  // output and error; -1 leaves the test's own.
  std::array<int, 3> stdio{-1, -1, -1};
};

// A program named without a slash, looked up in PATH as execvp would.
inline std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = (colon == start ? "." : dirs.substr(start, colon - start)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return name;
}

// Starts the child; its process id, which is also its process group's.
inline pid_t spawn_child(const ChildSpec& spec) {
  if (spec.argv.empty()) throw std::invalid_argument("spawn_child: no program");
  // Everything is made before the fork: the child of a threaded process
  // may only make calls that are safe in a signal handler.
  const std::string program = program_path(spec.argv.front());
  std::vector<std::string> env_strings;
  if (spec.env) env_strings = *spec.env;
  else
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child writes why it failed into `report`; closed by a successful
  // exec, it reads as nothing.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const auto fail = [&] {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    ::close(report[0]);
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd) {
      if (spec.stdio[fd] >= 0 && ::dup2(spec.stdio[fd], fd) < 0) fail();
    }
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) fail();
    int exe = -1;
    if (spec.as) {
      // Opened before the change of user: the user may have no way into
      // the folder the program lies in (a clone in a private folder).
      exe = ::open(program.c_str(), O_PATH | O_CLOEXEC);
      if (exe < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(spec.as->gid, spec.as->gid, spec.as->gid) != 0 ||
          ::setresuid(spec.as->uid, spec.as->uid, spec.as->uid) != 0) {
        fail();
      }
    }
    if (spec.umask) ::umask(*spec.umask);
    // After the change of user, which clears it. SIGTERM lets a server
    // stop its own children.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (exe >= 0) ::fexecve(exe, argv.data(), envp.data());
    else ::execve(program.c_str(), argv.data(), envp.data());
    fail();
  }
  // Here as well, so that the group exists before the owner may signal it.
  ::setpgid(pid, pid);
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error("cannot start " + spec.argv.front() + ": " + std::strerror(error));
  }
  return pid;
}

// True once `pid` has ended, within `limit`. It is not reaped: its id, and
// its group's, stay this test's to signal.
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits for `pid` and reaps it; its wait status, or -1.
inline int reap_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Stops the child's whole group: `sig` first, then SIGKILL after `grace`
// (at once for SIGKILL itself) for whatever is left; reaps the child. Its
// wait status, or -1.
inline int stop_child(pid_t pid, int sig = SIGKILL, std::chrono::milliseconds grace = std::chrono::seconds(2)) {
  if (pid <= 0) return -1;
  ::kill(-pid, sig);
  if (sig != SIGKILL) ended_within(pid, grace);
  // The child is not reaped yet, so the group is still the one it made.
  ::kill(-pid, SIGKILL);
  return reap_child(pid);
}

// A started child, stopped (its whole group) and reaped when it goes,
// unless it was waited for first.
class OwnedChild {
 public:
  // `stop_signal` is what stop() sends first; SIGKILL follows.
  explicit OwnedChild(const ChildSpec& spec, int stop_signal = SIGKILL)
      : pid_(spawn_child(spec)), stop_signal_(stop_signal) {}
  OwnedChild(OwnedChild&& o) noexcept : pid_(o.pid_), stop_signal_(o.stop_signal_) { o.pid_ = -1; }
  OwnedChild& operator=(OwnedChild&&) = delete;
  OwnedChild(const OwnedChild&) = delete;
  ~OwnedChild() { stop(); }

  pid_t pid() const { return pid_; }
  // Waits for it to end by itself; its wait status, or -1.
  int wait() { return pid_ > 0 ? reap_child(std::exchange(pid_, -1)) : -1; }
  int stop() { return pid_ > 0 ? stop_child(std::exchange(pid_, -1), stop_signal_) : -1; }

 private:
  pid_t pid_ = -1;
  int stop_signal_ = SIGKILL;
};

}  // namespace corv::test
