#pragma once
// Choosing the three connection limits for this machine and network: the
// processor count, whether the download folder sits on a rotational disk,
// and an optional timed speed test.
//
// Environment: CORV_SPEEDTEST_URL replaces the speed-test service's base
// URL; CORV_SYSFS_ROOT replaces "/sys" where the disk and the processor
// quota are looked up.
#include "corv/config.hpp"
#include "corv/result.hpp"
#include "corv/response.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corv {

inline constexpr std::string_view default_speed_test_base_url = "https://speed.cloudflare.com";
inline constexpr std::string_view speed_test_path = "/__down?bytes=40000000";
inline constexpr int speed_test_requests = 4;
inline constexpr std::chrono::seconds speed_test_budget{6};

// The HTTP client settings the speed test runs with (those of the service's
// client: proxy, user agent, time-outs).
struct SpeedTestClient {
  std::optional<std::string> proxy;       // absent: the platform's proxy variables apply
  std::optional<std::string> user_agent;  // absent: "Corvane/0.1.0"
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds read_timeout{30};
  // A stop requested here ends the measurement at once, whatever the
  // servers are doing (the service's shut-down).
  std::stop_token stop;
};
SpeedTestClient speed_test_client(const Config& config);

// CORV_SPEEDTEST_URL when set and not empty, else the built-in service.
std::string speed_test_base_url();

// Processor count and the download folder's disk kind; `mbps` absent.
Profile detect_profile(const std::filesystem::path& download_dir);

// Megabits per second over four parallel GETs of `base_url` +
// speed_test_path sharing one `budget` from a common start. Blocking (it
// runs its own transfer loop): callers on an event loop run it on a worker
// thread. The failure is the engine's error text: "URL inválida: …" for an
// unusable address, the ConnectionClosed text when no byte arrived at all.
Result<double, std::string> measure_speed(const SpeedTestClient& client, std::string_view base_url,
                                          std::chrono::milliseconds budget = speed_test_budget);

// The limits table with the rotational-disk and few-processor caps; an
// absent speed counts as 100 Mbit/s.
Tuning choose_tuning(const Profile& profile);

// Everything up to the settings change: profile, optional measurement (a
// failure is logged and reported as measure_failed), limits. Blocking.
Tuned run_auto_tune(const Config& settings, bool measure, const SpeedTestClient& client);

// The settings to save: `current` (the settings as they are when the
// measurement has ended, so edits saved meanwhile survive) with the three
// limits, `organize` and setup_done set.
Config apply_tuning(Config current, const Tuning& tuning, bool organize);

}  // namespace corv
