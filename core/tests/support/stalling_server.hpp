#pragma once
// A loopback HTTP "server" that accepts every connection and then keeps the
// client waiting: it answers nothing at all, or trickles a response head one
// byte at a time that never ends, slowly enough to be useless but often
// enough that no read time-out ever fires.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corv::test {

class StallingServer {
 public:
  // `trickle` zero: silent. Otherwise one more byte of the head every `trickle`.
  explicit StallingServer(std::chrono::milliseconds trickle = std::chrono::milliseconds(0)) : trickle_(trickle) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("cannot start the stalling server");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.fd);
    ::close(listen_fd_);
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  struct Client {
    int fd;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point next;
  };

  // The head so far; past its end every further byte is one more letter of
  // a header value that never closes.
  static char head_byte(std::size_t i) {
    static const std::string start = "HTTP/1.1 200 OK\r\nX-Slow: ";
    return i < start.size() ? start[i] : 'a';
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.push_back(Client{fd, 0, Clock::now() + trickle_});
          ++accepted_;
        }
      }
      if (trickle_.count() == 0) continue;
      for (auto& c : clients_) {
        if (Clock::now() < c.next) continue;
        char b = head_byte(c.sent);
        if (::send(c.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
        c.next = Clock::now() + trickle_;
      }
    }
  }

  std::chrono::milliseconds trickle_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<Client> clients_;  // the server thread's own
  std::thread thread_;
};

}  // namespace corv::test
