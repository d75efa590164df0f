#pragma once
// Connections that only knock at a Unix socket, and knocks of either kind
// (knock() of port_users.hpp at a TCP port) held and renewed by the test to
// keep a service's accepts busy.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>

namespace corv::test {

// Room for the hundreds of knocks a test holds, within its hard limit.
inline void raise_own_open_files_limit() {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 2048 && own.rlim_cur < own.rlim_max) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 2048);
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
}

inline int knock_unix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

class Knocks {
 public:
  ~Knocks() { close_all(); }
  void add(int fd) {
    if (fd >= 0) fds_.push_back(fd);
  }
  // The oldest `n` leave and as many new ones arrive.
  template <class Knock>
  void churn(std::size_t n, Knock knock) {
    for (std::size_t i = 0; i < n && !fds_.empty(); ++i) {
      ::close(fds_.front());
      fds_.pop_front();
      add(knock());
    }
  }
  void close_all() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::deque<int> fds_;
};

}  // namespace corv::test
