#pragma once
// Runs the real corv-daemon in a fresh temporary HOME and talks to it over
// its socket with raw bytes.
#include "child_process.hpp"
#include "descriptors.hpp"
#include "eventually.hpp"
#include "test_server.hpp"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace corv::test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One client connection; every read has a time limit so a test never hangs.
class Client {
 public:
  explicit Client(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // The next line without its line feed; nothing when the connection closed
  // (or nothing came within the limit).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (closed_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when the service closed the connection with nothing more to read.
  bool closed_without_reply(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto line = read_line(limit);
    return !line && closed_ && buffer_.empty();
  }

  // The reply to one request line; null when none came. A service that
  // answered and closed before the line arrived is still heard.
  json request(const std::string& line) {
    const bool sent = send(line + "\n");
    auto reply = read_line(sent ? std::chrono::seconds(20) : std::chrono::seconds(2));
    return reply ? json::parse(*reply) : json();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

struct Exit {
  bool exited = false;  // ended by itself (not killed by the test)
  int status = -1;      // exit status, or -signal
  std::chrono::milliseconds took{0};
};

// A home folder with the three XDG folders, shared by the services a test
// starts one after another.
class Home {
 public:
  Home() {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "downloads");
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path config_file() const { return root() / "config" / "corvane" / "config.toml"; }
  fs::path queue_file() const { return root() / "data" / "corvane" / "queue.json"; }
  fs::path socket() const { return root() / "run" / "corvane" / "daemon.sock"; }
  fs::path downloads() const { return root() / "downloads"; }

  void write_config(const std::string& extra_lines) const {
    fs::create_directories(config_file().parent_path());
    write_file(config_file(), "download_dir = \"" + downloads().string() + "\"\n" + extra_lines);
  }
  void write_queue(const std::string& text) const {
    fs::create_directories(queue_file().parent_path());
    write_file(queue_file(), text);
  }
  json queue() const { return json::parse(read_file(queue_file())); }

 private:
  TempDir dir_;
};

class Daemon {
 public:
  // Starts the service; `env` adds variables (NAME=value, in place of an
  // inherited one) or, as a bare NAME, leaves one out; `wrapper` runs it
  // under another program (such as prlimit with its options); `as` runs it
  // as another user, `umask` with that umask.
  explicit Daemon(const Home& home, std::vector<std::string> env = {}, std::vector<std::string> wrapper = {},
                  std::optional<RunAs> as = {}, std::optional<mode_t> umask = {})
      : home_(home) {
    out_ = home.root() / ("out-" + std::to_string(++starts()) + ".txt");
    err_ = out_;
    err_.replace_filename("err-" + std::to_string(starts()) + ".txt");
    const auto name_of = [](std::string_view v) { return v.substr(0, v.find('=')); };
    ChildSpec spec;
    auto& vars = spec.env.emplace();
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      auto name = name_of(v);
      if (name == "HOME" || name.starts_with("XDG_") || name == "CORV_LOG" || name == "NO_COLOR" ||
          name.ends_with("_proxy") || name.ends_with("_PROXY")) {
        continue;
      }
      if (std::any_of(env.begin(), env.end(), [&](const std::string& x) { return name_of(x) == name; })) continue;
      vars.emplace_back(v);
    }
    vars.push_back("HOME=" + home.home().string());
    vars.push_back("XDG_CONFIG_HOME=" + (home.root() / "config").string());
    vars.push_back("XDG_DATA_HOME=" + (home.root() / "data").string());
    vars.push_back("XDG_RUNTIME_DIR=" + (home.root() / "run").string());
    for (auto& v : env) {
      if (v.find('=') != std::string::npos) vars.push_back(v);
    }
    spec.argv = std::move(wrapper);
    spec.argv.push_back(std::string(CORV_BIN_DIR) + "/corv-daemon");
    spec.as = as;
    spec.umask = umask;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    spec.stdio = {in, out, err};
    try {
      if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the service's output files");
      pid_ = spawn_child(spec);
    } catch (...) {
      for (const int fd : {in, out, err}) ::close(fd);
      throw;
    }
    for (const int fd : {in, out, err}) ::close(fd);
  }
  ~Daemon() {
    if (pid_ > 0 && !reaped_) stop_child(pid_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the service answers ping; false when it ended first.
  bool ready() {
    return eventually([&] {
      if (poll_exit()) return true;
      Client c(home_.socket());
      return c.connected() && c.request(R"({"type":"ping"})") == json{{"type", "pong"}};
    }) && !reaped_;
  }

  // Waits for the process to end by itself.
  Exit wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto start = Clock::now();
    eventually([&] { return poll_exit(); }, limit);
    Exit e;
    e.exited = reaped_;
    e.status = status_;
    e.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return e;
  }

  Exit stop(int sig = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ::kill(pid_, sig);
    return wait(limit);
  }
  void signal(int sig) { ::kill(pid_, sig); }

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

  Client connect() const { return Client(home_.socket()); }

 private:
  static int& starts() {
    static int n = 0;
    return n;
  }
  bool poll_exit() {
    if (reaped_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    return reaped_;
  }

  const Home& home_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  fs::path out_, err_;
};

// A queue.json item object with the required members.
// The item `id` as the service lists it; null when it lists none.
inline json find_item(Client& c, std::uint64_t id) {
  json items = c.request(R"({"type":"list"})");
  for (auto& item : items["items"]) {
    if (item["id"] == id) return item;
  }
  return json();
}

// Waits until the service lists item `id` as completed or failed; `item`
// is then, or at the time limit, the item as last listed.
inline bool until_ended(Client& c, std::uint64_t id, json& item,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return eventually([&] {
    item = find_item(c, id);
    return item["status"] == "completed" || item["status"] == "failed";
  }, limit);
}

inline json queue_item(std::uint64_t id, const std::string& url, const fs::path& dest, const std::string& status) {
  return json{{"id", id},         {"url", url},     {"headers", json::array()}, {"dest_dir", dest.string()},
              {"status", status}, {"downloaded", 0}, {"total", 0}};
}

}  // namespace corv::test
