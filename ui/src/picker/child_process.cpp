#include "picker/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace corv {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // nothing useful to do when closing fails
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close-on-exec, so a program started by another thread meanwhile
// cannot inherit them and keep the pipe open. Ends are kept above the three
// standard numbers so that placing one end on 1 or 2 in the child cannot
// overwrite the other (possible when the parent runs with a standard stream
// closed).
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  for (Fd* f : {&read_end, &write_end}) {
    if (f->get() > 2) continue;
    int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    f->reset(moved);
  }
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until each reaches its end; a pipe of -1 is skipped.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  char buf[16384];
  for (;;) {
    int open = 0;
    for (auto& p : fds) open += p.fd >= 0 ? 1 : 0;
    if (open == 0) return 0;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) {
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<ChildOutput, int> run_child(const ChildRun& run) {
  Fd out_read, out_write, err_read, err_write;
  if (int e = make_pipe(out_read, out_write)) return fail(e);
  if (run.capture_stderr) {
    if (int e = make_pipe(err_read, err_write)) return fail(e);
  }

  SpawnSetup setup;
  auto* actions = &setup.actions_;
  int rc = ::posix_spawn_file_actions_adddup2(actions, out_write.get(), STDOUT_FILENO);
  if (rc == 0) {
    rc = run.capture_stderr ? ::posix_spawn_file_actions_adddup2(actions, err_write.get(), STDERR_FILENO)
                            : ::posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever the window's threads have set for themselves.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr_, &empty);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(rc);

  std::vector<char*> argv;
  argv.reserve(run.args.size() + 2);
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = run.search_path ? ::posix_spawnp(&pid, run.program.c_str(), actions, &setup.attr_, argv.data(), environ)
                       : ::posix_spawn(&pid, run.program.c_str(), actions, &setup.attr_, argv.data(), environ);
  if (rc != 0) return fail(rc);
  out_write.reset();
  err_write.reset();

  ChildOutput result;
  int read_error = drain(out_read.get(), err_read.get(), result.out, result.err);
  // Closing our ends first means a child still writing gets EPIPE instead of
  // blocking forever while we wait for it.
  out_read.reset();
  err_read.reset();
  int status = 0;
  int wait_error = wait_for(pid, status);
  if (read_error != 0) return fail(read_error);
  if (wait_error != 0) return fail(wait_error);
  result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace corv
