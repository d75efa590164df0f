#pragma once
// A second, real user of the machine for tests that play another local user
// in a shared folder: created with useradd under a name no other test uses,
// deleted again at the end. Creating users needs root; where that cannot be
// done, `available()` is false and `why_not()` says why, for GTEST_SKIP.
#include "child_process.hpp"
#include "eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace corv::test {

// Runs a program (searched in PATH), its output dropped, and waits for it;
// true when it exited 0.
inline bool run_silently(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LocalUser {
 public:
  LocalUser() {
    if (::geteuid() != 0) {
      why_ = "creating a second local user needs root";
      return;
    }
    static std::atomic<unsigned> counter{0};
    name_ = "corvt" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    // useradd refuses while another one holds the lock of /etc/passwd, as
    // parallel test binaries may.
    const bool made = eventually(
        [&] {
          return run_silently({"useradd", "--system", "--no-create-home", "--user-group", "--no-log-init",
                              "--shell", "/usr/sbin/nologin", name_});
        },
        std::chrono::seconds(20));
    if (!made) {
      why_ = "useradd could not create a local user on this machine";
      name_.clear();
      return;
    }
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name_.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
      why_ = "the user made by useradd cannot be looked up";
      return;
    }
    uid_ = pw.pw_uid;
    gid_ = pw.pw_gid;
  }
  ~LocalUser() {
    if (name_.empty()) return;
    eventually([&] { return run_silently({"userdel", name_}); }, std::chrono::seconds(20));
  }
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;

  bool available() const { return why_.empty(); }
  const std::string& why_not() const { return why_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // For a child process that runs as this user, with no supplementary groups.
  RunAs as() const { return {uid_, gid_}; }

  // Runs a shell command as this user, with no supplementary groups.
  bool sh(const std::string& command) const {
    return run_silently({"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                        "--clear-groups", "--", "/bin/sh", "-c", command});
  }

 private:
  std::string name_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Hands `path` to a second local user, made into `other`; false when none
// can be made (other->why_not() says why, for GTEST_SKIP).
inline bool hand_to_other_user(const std::string& path, std::optional<LocalUser>& other) {
  other.emplace();
  if (!other->available()) return false;
  if (::chown(path.c_str(), other->uid(), other->gid()) != 0) ADD_FAILURE() << "chown " << path;
  return true;
}

// Gives `path` the group of a second local user, made into `other`, so that
// its group bits let someone else in (a user's own private group lets
// nobody else in); false when none can be made.
inline bool share_group_with_other_user(const std::string& path, std::optional<LocalUser>& other) {
  other.emplace();
  if (!other->available()) return false;
  if (::chown(path.c_str(), static_cast<uid_t>(-1), other->gid()) != 0) ADD_FAILURE() << "chgrp " << path;
  return true;
}

// Shell quoting for paths handed to LocalUser::sh.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace corv::test
