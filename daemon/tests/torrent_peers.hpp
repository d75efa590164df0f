#pragma once
// Loopback BitTorrent peers for the tests: the peer script of fixtures/ run
// as a child process (python3-libtorrent), and a few small helpers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "eventually.hpp"
#include "ports.hpp"

namespace corv::torrent_test {

using namespace std::chrono_literals;

inline const char* const kPeerScript = CORV_SOURCE_DIR "/daemon/tests/fixtures/torrent_peer.py";

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

using test::eventually;

// A child process running the peer script; its "KEY value" lines are kept.
class Peer {
 public:
  // Runs the peer script with these arguments.
  explicit Peer(std::vector<std::string> args) {
    std::vector<std::string> all{"/usr/bin/python3", kPeerScript};
    all.insert(all.end(), args.begin(), args.end());
    spawn(all);
  }
  // Runs any program; `tag` only tells the two constructors apart.
  Peer(std::vector<std::string> argv, int tag) {
    (void)tag;
    spawn(argv);
  }
  ~Peer() { stop(); }

  void send(const std::string& line) {
    const std::string l = line + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Waits for the line "KEY value" and returns value ("" after 30 s or EOF).
  std::string get(const std::string& key) { return wait_for(key).value_or(""); }

  // Waits for the line "KEY..."; nothing after `limit` or at EOF.
  std::optional<std::string> wait_for(const std::string& key, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!lines_.count(key)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        const std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        const auto sp = line.find(' ');
        lines_[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
      }
    }
    return lines_[key];
  }

  // True once the program has ended by itself.
  bool ended() const { return pid_ <= 0 || test::ended_within(pid_, 0ms); }

  void stop() {
    if (pid_ > 0) {
      test::stop_child(pid_);
      pid_ = -1;
    }
    for (int* fd : {&fd_, &in_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  void spawn(std::vector<std::string> all) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe");
    }
    fd_ = out[0];
    in_ = in[1];
    test::ChildSpec spec;
    spec.argv = std::move(all);
    spec.stdio = {in[0], out[1], -1};
    try {
      pid_ = test::spawn_child(spec);
    } catch (...) {
      ::close(out[1]);
      ::close(in[0]);
      stop();
      throw;
    }
    ::close(out[1]);
    ::close(in[0]);
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int in_ = -1;
  std::string pending_;
  std::map<std::string, std::string> lines_;
};

// The first 64 bytes of piece 0, in hex, as the peer at 127.0.0.1:`port`
// hands them to anyone who asks for the torrent with this v1 hash; nothing
// when it hands out none.
inline std::optional<std::string> first_block(const std::string& hash, std::uint16_t port) {
  Peer fetch({"--fetch", "127.0.0.1:" + std::to_string(port), "--hash", hash});
  return fetch.wait_for("BLOCK");
}

inline std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace corv::torrent_test
