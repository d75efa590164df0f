#pragma once
// Runs a program as a child process with its own environment and captures
// both output streams, so tests can watch streams and exit statuses.
#include <chrono>
#include <functional>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace corv::clitest {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

class Child {
 public:
  // `env` entries with a value set the variable; with nullopt they unset it.
  // `as` runs it as another user, `umask` with that umask.
  Child(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env = {},
        const std::string& cwd = {}, std::optional<test::RunAs> as = {}, std::optional<mode_t> umask = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v) vars[k] = *v;
      else vars.erase(k);
    }
    test::ChildSpec spec;
    spec.argv = std::move(argv);
    spec.env.emplace();
    for (const auto& [k, v] : vars) spec.env->push_back(k + "=" + v);
    spec.cwd = cwd;
    spec.as = as;
    spec.umask = umask;

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    spec.stdio = {-1, out_pipe[1], err_pipe[1]};
    pid_ = test::spawn_child(spec);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_reader_ = std::thread([this, fd = out_pipe[0]] { pump(fd, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { pump(fd, err_); });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!waited_) {
      test::stop_child(pid_);
      waited_ = true;
      out_reader_.join();
      err_reader_.join();
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // True once the child has ended; it is not reaped, so its id stays valid.
  bool ended() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  // Waits until standard error so far satisfies `holds` (true), or the
  // stream ends or the time is up (false).
  template <class Pred>
  bool wait_for_err(Pred holds, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return holds(err_) || err_done_; });
    return holds(err_);
  }
  bool wait_for_err(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for_err([&](const std::string& err) { return err.find(needle) != std::string::npos; }, timeout);
  }

  ProcessResult wait() {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    out_reader_.join();
    err_reader_.join();
    ProcessResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::lock_guard lock(mutex_);
    r.out = out_;
    r.err = err_;
    return r;
  }

 private:
  void pump(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      into.append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (&into == &err_) err_done_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool err_done_ = false;
  std::thread out_reader_, err_reader_;
};

inline std::string corv_bin() { return std::string(CORV_BIN_DIR) + "/corv"; }

inline ProcessResult run_corv(std::vector<std::string> args,
                              const std::map<std::string, std::optional<std::string>>& env = {},
                              const std::string& cwd = {}) {
  args.insert(args.begin(), corv_bin());
  Child child(std::move(args), env, cwd);
  return child.wait();
}

}  // namespace corv::clitest
