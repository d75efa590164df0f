#pragma once
// A scripted stand-in for the service on a Unix socket: each request line is
// handed to a callback whose answer is written back; the connection stays
// open for more requests unless the answer says to close it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corv::test {

struct Answer {
  std::string bytes;   // written as is (a reply line carries its own line feed)
  bool close = false;  // close the connection after writing
};

// The "type" of a request line as our encoder writes it: the first member.
inline std::string request_type(const std::string& line) {
  const std::string prefix = "{\"type\":\"";
  if (line.rfind(prefix, 0) != 0) return {};
  const auto end = line.find('"', prefix.size());
  return line.substr(prefix.size(), end - prefix.size());
}

class FakeService {
 public:
  using Handler = std::function<Answer(const std::string& request_line)>;

  // Answers every request line with `bytes`, then closes the connection: a
  // client that sends one request and reads one reply.
  static Handler fixed_reply(std::string bytes) {
    return [bytes = std::move(bytes)](const std::string&) { return Answer{bytes, true}; };
  }

  FakeService(std::string socket_path, Handler handler) : path_(std::move(socket_path)), handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
      throw std::runtime_error("bind");
    }
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conn_threads_) t.join();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  int connections() const { return connections_.load(); }

  // Every request line received so far, line feeds included; bytes a client
  // left without a line feed before closing count as a last line.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> request_types() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(request_type(r));
    return out;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      if (stopping_) ::shutdown(fd, SHUT_RDWR);
      conn_threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string pending;
    char buf[4096];
    bool open = true;
    while (open) {
      const auto nl = pending.find('\n');
      if (nl == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
      }
      Answer a = handler_(line);
      std::size_t sent = 0;
      while (sent < a.bytes.size()) {
        ssize_t n = ::send(fd, a.bytes.data() + sent, a.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (a.close) open = false;
    }
    std::lock_guard lock(mutex_);
    if (open && !pending.empty()) requests_.push_back(pending);
    std::erase(open_fds_, fd);
    ::close(fd);
  }

  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> conn_threads_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
};

}  // namespace corv::test
