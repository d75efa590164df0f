#pragma once
// Other programs at a port, for the tests: one that holds it, and peers
// that only knock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "ports.hpp"

namespace corv::test {

// One port held over TCP and UDP, IPv4 and IPv6, as another program
// holds it, until the test lets go.
class HeldPort {
 public:
  HeldPort() {
    for (int tries = 0; tries < 50 && port_ == 0; ++tries) {
      const std::uint16_t p = free_port();
      if (hold(p)) {
        port_ = p;
      } else {
        let_go();
      }
    }
  }
  ~HeldPort() { let_go(); }
  std::uint16_t port() const { return port_; }
  void let_go() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  bool hold(std::uint16_t port) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
      const int v4 = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
      fds_.push_back(v4);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      if (::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      if (type == SOCK_STREAM && ::listen(v4, 4) != 0) return false;
      const int v6 = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
      if (v6 < 0) continue;  // no IPv6 here
      fds_.push_back(v6);
      const int one = 1;
      ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 b{};
      b.sin6_family = AF_INET6;
      b.sin6_port = htons(port);
      if (::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        if (errno == EADDRNOTAVAIL) continue;
        return false;
      }
      if (type == SOCK_STREAM && ::listen(v6, 4) != 0) return false;
    }
    return true;
  }

  std::vector<int> fds_;
  std::uint16_t port_ = 0;
};

// A connection that only knocks: started without waiting, it never says
// anything.
inline int knock(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

}  // namespace corv::test
