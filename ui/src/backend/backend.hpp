#pragma once
// The record the backend thread works on: the kept service connection, the
// start-up bookkeeping, the previous byte-count samples and the handles to
// what it publishes.
#include "backend/client_state.hpp"
#include "corv/ipc_client.hpp"
#include "corv/paths.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace corv {

using Clock = std::chrono::steady_clock;

// Asks the window toolkit for one more frame; callable from any thread,
// never waits.
using RepaintFn = std::function<void()>;

struct Sample {
  std::uint64_t downloaded = 0;
  Clock::time_point at;
};

// The pacing of service starts and the connection attempts after one.
struct LaunchTimings {
  std::chrono::milliseconds min_interval{5000};  // between two start attempts
  std::chrono::milliseconds retry_pause{100};    // before each connection attempt after a start
  int retries = 20;
};

// What the backend reaches outside itself; the defaults are the real ones,
// tests put their own in place.
struct BackendEnv {
  std::function<Result<std::string, ServiceError>()> socket_path;  // corv::socket_path
  std::function<Result<Paths, ServiceError>()> paths;              // corv::resolve_paths
  std::function<void()> start_daemon;                              // corv::start_daemon
  std::function<Clock::time_point()> now;                          // Clock::now
  std::function<void(std::chrono::milliseconds)> pause;            // std::this_thread::sleep_for
  LaunchTimings timings;
};
BackendEnv default_backend_env();

struct Backend {
  std::optional<DaemonConnection> connection;
  std::optional<Clock::time_point> last_launch;
  ClientStateHandle state;
  RepaintFn repaint;
  std::map<std::uint64_t, Sample> samples;
  std::uint64_t samples_serial = 0;  // of the listing the samples were taken from
  // The last items reply line and what it decoded to: the same bytes again
  // are not decoded again.
  std::string list_line;
  ItemList listed;
  // Why the service refused the last listing, shown once until it changes
  // or a listing succeeds.
  std::optional<std::string> refusal;
  // The refusal last put in the state's error, taken back by the first
  // listing that succeeds.
  std::optional<std::string> refusal_shown;
  BackendEnv env = default_backend_env();
};

}  // namespace corv
