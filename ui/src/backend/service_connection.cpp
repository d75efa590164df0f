#include "backend/service_connection.hpp"

#include "corv/folder_trust.hpp"
#include "corv/paths.hpp"
#include "corv/reply_decoder.hpp"

#include <cerrno>
#include <climits>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

extern char** environ;

namespace corv {

BackendEnv default_backend_env() {
  BackendEnv env;
  env.socket_path = [] { return corv::socket_path(); };
  env.paths = [] { return corv::resolve_paths(); };
  env.start_daemon = [] { corv::start_daemon(); };
  env.now = [] { return Clock::now(); };
  env.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return env;
}

Result<DaemonConnection, ConnectFailure> connect_daemon(const std::string& path) {
  return DaemonConnection::connect(path);
}

namespace {

enum class Attempt { Connected, NoAnswer, Refused };

// A refusal leaves its text in `refusal`.
Attempt try_connect(Backend& b, const std::string& path, std::string& refusal) {
  auto conn = connect_daemon(path);
  if (!conn) {
    if (!conn.error().refused()) return Attempt::NoAnswer;
    refusal = conn.error().refusal;
    return Attempt::Refused;
  }
  b.connection.emplace(std::move(conn).value());
  return Attempt::Connected;
}

// The service that would be started reads its queue and settings from the
// data and settings folders: when another user could have written them, it
// would refuse to start, so the reason is shown instead of a start. Empty
// when there is nothing to refuse (or no folders to judge).
std::string service_folders_refusal(const Backend& b) {
  auto paths = b.env.paths();
  if (!paths) return {};
  for (auto check : {check_data_folder, check_config_folder}) {
    auto trusted = check(*paths);
    if (!trusted && trusted.error().kind == ServiceError::Kind::Message) return service_error_text(trusted.error());
  }
  return {};
}

// Fills the connection slot, starting the service when nothing answers and
// the last start attempt is long enough ago. The failure is the text to show.
// A socket that is not the user's own is shown as such at once: starting a
// service would only meet the same folder or the same stranger.
VoidResult<std::string> ensure_connection(Backend& b) {
  if (b.connection) return Ok{};
  auto path = b.env.socket_path();
  if (path) {
    std::string refusal;
    auto attempt = [&]() -> std::optional<VoidResult<std::string>> {
      switch (try_connect(b, *path, refusal)) {
        case Attempt::Connected: return VoidResult<std::string>(Ok{});
        case Attempt::Refused: return VoidResult<std::string>(fail(refusal));
        case Attempt::NoAnswer: break;
      }
      return std::nullopt;
    };
    if (auto done = attempt()) return std::move(*done);
    if (std::string refusal = service_folders_refusal(b); !refusal.empty()) return fail(std::move(refusal));
    const auto now = b.env.now();
    if (!b.last_launch || now - *b.last_launch >= b.env.timings.min_interval) {
      b.last_launch = now;
      if (auto done = attempt()) return std::move(*done);
      b.env.start_daemon();
      for (int i = 0; i < b.env.timings.retries; ++i) {
        b.env.pause(b.env.timings.retry_pause);
        if (auto done = attempt()) return std::move(*done);
      }
      return fail(std::string(kCannotStartText));
    }
  }
  return fail(std::string(kNoResponseText));
}

std::string drop_connection(Backend& b, const ServiceError& e) {
  b.connection.reset();
  return service_error_text(e);
}

}  // namespace

Result<std::string, std::string> send_request_line(Backend& b, const Request& request) {
  // Encoded first: a request that cannot be written (a folder that is not
  // UTF-8) fails without touching the connection.
  std::string line;
  if (auto enc = encode_request(request, line); !enc) {
    return fail(service_error_text(ServiceError::io_error(IoError::message(enc.error()))));
  }
  line += '\n';

  if (auto c = ensure_connection(b); !c) return fail(std::move(c).error());

  auto reply_line = b.connection->exchange(line);
  if (!reply_line) return fail(drop_connection(b, reply_line.error()));
  return std::move(reply_line).value();
}

Result<Response, std::string> decode_reply_line(Backend& b, std::string_view line) {
  auto reply = decode_response(line);
  if (!reply) return fail(drop_connection(b, ServiceError::unexpected_reply(std::move(reply).error())));

  if (auto* err = std::get_if<response::Error>(&*reply)) return fail(std::move(err->message));
  return std::move(reply).value();
}

Result<Response, std::string> send_request(Backend& b, Request request) {
  auto line = send_request_line(b, request);
  if (!line) return fail(std::move(line).error());
  return decode_reply_line(b, *line);
}

std::vector<std::string> daemon_candidates() {
  std::vector<std::string> out;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash != std::string::npos) {
      std::string beside = exe.substr(0, slash + 1) + "corv-daemon";
      struct stat st;
      if (::stat(beside.c_str(), &st) == 0) out.push_back(std::move(beside));
    }
  }
  out.emplace_back("corv-daemon");
  return out;
}

namespace {

// Starts `program` (a path, or a bare name looked up in PATH) without
// arguments in a session of its own, so that a terminal's Ctrl-C meant for
// the window does not reach the service. Returns the process id, or -1.
pid_t spawn_detached(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    ok = ok && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  }
  // The service installs its own handlers; it must not inherit this
  // thread's blocked signals nor ignored dispositions.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  ok = ok && posix_spawnattr_setsigmask(&attr, &empty) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
       posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) == 0;
  pid_t pid = -1;
  if (ok) {
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    const bool bare = program.find('/') == std::string::npos;
    const int rc = bare ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ)
                        : posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    if (rc != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

bool start_first_of(const std::vector<std::string>& candidates) {
  for (const std::string& program : candidates) {
    const pid_t pid = spawn_detached(program);
    if (pid <= 0) continue;
    // Nobody waits for the service; a quiet reaper keeps a service that
    // ends early (say, one already running elsewhere) from lingering as a
    // zombie for the rest of the window's life.
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
  return false;
}

void start_daemon() { start_first_of(daemon_candidates()); }

}  // namespace corv
