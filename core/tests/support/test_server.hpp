#pragma once
// Servers for the engine tests, all on 127.0.0.1 and started per test:
//   TestHttpServer  our own fixture server (fixtures/http_server.py); see the
//                   top of that file for the behaviours its query selects
//   Nginx           fast ranged files from a folder (optional limit_rate)
//   Tinyproxy       an HTTP proxy;  Microsocks: a SOCKS5 proxy
//   TestCa          a private CA with a server certificate for 127.0.0.1 and
//                   localhost, and an untrusted self-signed one
// Each object stops its process when it goes out of scope. Helpers:
// expected_body() gives the fixture server's bytes, http_get_text() a plain
// GET without the engine, ScopedEnv sets an environment variable for a scope.
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "ports.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace corv::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sets (or with nullopt unsets) one environment variable until the end of
// the scope. Tests that use it must not run threads reading the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Clears every proxy variable for a scope, so a developer's own proxy never
// leaks into a test.
class NoProxyEnv {
 public:
  NoProxyEnv() {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      vars_.emplace_back(std::make_unique<ScopedEnv>(n, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// A child process, stopped (SIGTERM, then SIGKILL) when the object ends.
class Process {
 public:
  Process() = default;
  // Starts argv; with capture_stdout the child's standard output is a pipe
  // whose first line read_line() returns.
  // With quiet the child's standard error goes to /dev/null.
  // `as` runs it as another user.
  explicit Process(const std::vector<std::string>& argv, bool capture_stdout = false, bool quiet = false,
                   std::optional<RunAs> as = {}) {
    ChildSpec spec;
    spec.argv = argv;
    spec.as = as;
    int pipefd[2] = {-1, -1};
    if (capture_stdout && ::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int null = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    spec.stdio = {-1, capture_stdout ? pipefd[1] : null, null};
    try {
      pid_ = spawn_child(spec);
    } catch (...) {
      for (const int fd : {pipefd[0], pipefd[1], null}) {
        if (fd >= 0) ::close(fd);
      }
      throw;
    }
    for (const int fd : {pipefd[1], null}) {
      if (fd >= 0) ::close(fd);
    }
    out_ = pipefd[0];
  }
  ~Process() { stop(); }
  Process(Process&& o) noexcept : pid_(o.pid_), out_(o.out_) { o.pid_ = -1; o.out_ = -1; }
  Process& operator=(Process&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = o.pid_;
      out_ = o.out_;
      o.pid_ = -1;
      o.out_ = -1;
    }
    return *this;
  }

  pid_t pid() const { return pid_; }

  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Waits for the process to end by itself; its exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop() {
    if (pid_ > 0) {
      stop_child(pid_, SIGTERM);
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Runs a program to its end; its exit status.
inline int run_program(const std::vector<std::string>& argv) {
  return Process(argv, false, true).wait();
}

inline void wait_for_port(std::uint16_t port, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!port_answers(port)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The fixture server's body generator: byte i of every generated body.
inline const std::vector<unsigned char>& fixture_block() {
  static const std::vector<unsigned char> block = [] {
    std::vector<unsigned char> b(65521);
    std::uint32_t x = 12345;
    for (auto& c : b) {
      x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
      c = static_cast<unsigned char>((x >> 16) & 0xFF);
    }
    return b;
  }();
  return block;
}

// Bytes [start, start + len) of the fixture server's body.
inline std::string expected_body(std::uint64_t len, std::uint64_t start = 0) {
  const auto& b = fixture_block();
  std::string out(len, '\0');
  for (std::uint64_t i = 0; i < len; ++i) out[i] = static_cast<char>(b[(start + i) % b.size()]);
  return out;
}

// A GET with libcurl alone (no engine), for reading the fixture's log.
inline std::string http_get_text(const std::string& url) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION,
                   +[](char* p, size_t, size_t n, void* ud) -> size_t {
                     static_cast<std::string*>(ud)->append(p, n);
                     return n;
                   });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error("GET " + url + " failed");
  return body;
}

// Our own fixture server. tls: certificate and key files for HTTPS; host:
// the loopback address it listens on (another one than 127.0.0.1 makes
// another host for the service's per-host limits).
class TestHttpServer {
 public:
  explicit TestHttpServer(std::optional<std::pair<fs::path, fs::path>> tls = std::nullopt,
                          std::string host = "127.0.0.1")
      : tls_(tls.has_value()), host_(std::move(host)) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(CORV_SOURCE_DIR) + "/core/tests/fixtures/http_server.py"};
    if (tls) {
      argv.push_back("--tls");
      argv.push_back(tls->first.string());
      argv.push_back(tls->second.string());
    }
    argv.push_back("--host");
    argv.push_back(host_);
    proc_ = Process(argv, true, true);
    const std::string line = proc_.read_line();
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }

  std::uint16_t port() const { return port_; }
  // path_and_query starts with "/".
  std::string url(const std::string& path_and_query) const {
    return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_) + path_and_query;
  }
  // Plain-HTTP address of the control paths (only for a server without TLS).
  std::string log_json() const { return http_get_text(url("/__log")); }
  std::string stats_json() const { return http_get_text(url("/__stats")); }
  void reset() const { http_get_text(url("/__reset")); }

 private:
  bool tls_;
  std::string host_;
  Process proc_;
  std::uint16_t port_ = 0;
};

// nginx serving the files of `root` (create them before the requests).
class Nginx {
 public:
  explicit Nginx(const fs::path& root, std::optional<std::string> limit_rate = std::nullopt) {
    port_ = free_port();
    const fs::path conf = dir_ / "nginx.conf";
    std::string text =
        "worker_processes 1;\n"
        "daemon off;\n"
        "user root;\n"
        "error_log " + (dir_ / "error.log").string() + " error;\n"
        "pid " + (dir_ / "nginx.pid").string() + ";\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log off;\n"
        "  sendfile on;\n"
        "  keepalive_requests 100000;\n"
        "  client_body_temp_path " + (dir_ / "body").string() + ";\n"
        "  proxy_temp_path " + (dir_ / "proxy").string() + ";\n"
        "  fastcgi_temp_path " + (dir_ / "fastcgi").string() + ";\n"
        "  uwsgi_temp_path " + (dir_ / "uwsgi").string() + ";\n"
        "  scgi_temp_path " + (dir_ / "scgi").string() + ";\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
        "    root " + root.string() + ";\n" +
        (limit_rate ? "    limit_rate " + *limit_rate + ";\n" : std::string()) +
        "  }\n"
        "}\n";
    write_file(conf, text);
    proc_ = Process({"nginx", "-p", dir_.path().string(), "-c", conf.string()});
    wait_for_port(port_, "nginx");
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  Process proc_;
};

class Tinyproxy {
 public:
  Tinyproxy() {
    port_ = free_port();
    const fs::path conf = dir_ / "tinyproxy.conf";
    write_file(conf, "User root\nGroup root\nPort " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 50\n"
                         "LogLevel Critical\n");
    proc_ = Process({"tinyproxy", "-d", "-c", conf.string()});
    wait_for_port(port_, "tinyproxy");
  }
  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  Process proc_;
};

class Microsocks {
 public:
  Microsocks() {
    port_ = free_port();
    proc_ = Process({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)});
    wait_for_port(port_, "microsocks");
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  Process proc_;
};

// A private CA with a server certificate for 127.0.0.1 and localhost, and an
// untrusted self-signed certificate for the same names.
class TestCa {
 public:
  TestCa() {
    const auto p = [&](const char* n) { return (dir_ / n).string(); };
    write_file(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    check(run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Corv Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"}));
    check(run_program({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"),
                       "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"}));
    check(run_program({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"),
                       "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days",
                       "2", "-extfile", p("san.ext")}));
    check(run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       p("untrusted.key"), "-out", p("untrusted.pem"), "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}));
  }
  fs::path ca_file() const { return dir_ / "ca.pem"; }
  std::pair<fs::path, fs::path> server() const { return {dir_ / "server.pem", dir_ / "server.key"}; }
  std::pair<fs::path, fs::path> untrusted() const {
    return {dir_ / "untrusted.pem", dir_ / "untrusted.key"};
  }

 private:
  static void check(int rc) {
    if (rc != 0) throw std::runtime_error("openssl failed");
  }
  TempDir dir_;
};

}  // namespace corv::test
