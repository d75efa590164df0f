#pragma once
// Loopback ports for tests that start their own servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace corv::test {

namespace port_detail {

// A socket of `type` bound to `port` on every address of `family` (IPv6
// alone for AF_INET6); -1 when the port is taken, -2 when the system has
// no such family.
inline int bind_everywhere(int family, int type, std::uint16_t port) {
  const int s = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (s < 0) return errno == EAFNOSUPPORT ? -2 : -1;
  int bound = -1;
  if (family == AF_INET6) {
    const int on = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (bound != 0) {
    const bool no_family = errno == EADDRNOTAVAIL && family == AF_INET6;
    ::close(s);
    return no_family ? -2 : -1;
  }
  return s;
}

// True when `port` is free for TCP and UDP, on IPv4 and IPv6.
inline bool free_for_all(std::uint16_t port) {
  int fds[4] = {-1, -1, -1, -1};
  bool free = true;
  int n = 0;
  for (const int family : {AF_INET, AF_INET6}) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
      const int s = bind_everywhere(family, type, port);
      if (s == -1) free = false;
      if (s >= 0) fds[n++] = s;
    }
  }
  for (int i = 0; i < n; ++i) ::close(fds[i]);
  return free;
}

// The first port the system hands out for outgoing connections; a port
// below it is never taken by one between the check and the server's bind.
inline unsigned first_ephemeral_port() {
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  f >> low;
  return low;
}

}  // namespace port_detail

// A port that was free a moment ago for TCP and UDP alike, on IPv4 and
// IPv6 (a tracker or a torrent session binds all four). It lies below the
// ports the system picks for outgoing connections where there is room, so
// that only another server can take it before the program binds it.
inline std::uint16_t free_port() {
  const unsigned low = port_detail::first_ephemeral_port();
  constexpr unsigned kLowest = 10000;
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::uint16_t port = 0;
    if (low > kLowest + 1000) {
      port = static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(kLowest, low - 1)(pick));
    } else {
      const int s = port_detail::bind_everywhere(AF_INET, SOCK_STREAM, 0);
      if (s < 0) break;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
      ::close(s);
    }
    if (port != 0 && port_detail::free_for_all(port)) return port;
  }
  throw std::runtime_error("cannot find a free port");
}

inline bool port_answers(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace corv::test
