#pragma once
// The settings record shared by every program, with its defaults and rules.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corv {

// Fields in declaration order: the order of "config.toml" lines and of the
// members of the JSON object.
struct Config {
  std::string download_dir;  // a path: raw bytes, UTF-8 on the wire
  std::uint64_t connections_per_download = 8;
  std::uint64_t max_concurrent_downloads = 4;
  std::uint64_t max_connections_per_host = 16;
  std::uint32_t max_retries = 5;
  bool organize = false;
  bool auto_start = true;
  std::uint64_t speed_limit_kib = 0;
  std::string proxy;
  std::string user_agent;
  std::uint64_t connect_timeout_secs = 15;
  std::uint64_t read_timeout_secs = 30;
  bool torrent_enabled = true;
  double seed_ratio = 0.0;
  std::uint16_t torrent_port = 0;
  std::uint64_t torrent_download_limit_kib = 0;
  std::uint64_t torrent_upload_limit_kib = 0;
  std::string theme = "dark";
  float ui_scale = 1.0f;
  bool setup_done = false;
  bool launch_at_login = false;

  bool operator==(const Config&) const = default;
};

// The user's download folder of this moment (user-dirs.dirs, ~/Downloads, or
// the temporary folder's Downloads when there is no home folder).
std::string default_download_dir();
Config default_config();
VoidResult<ServiceError> validate_config(const Config& c);
bool is_known_theme(std::string_view theme);
Config clone_config(const Config& c);
VoidResult<ServiceError> check_rule(bool holds, std::string_view message);

// A double narrowed to the nearest float, rounding to nearest-even; values
// beyond the float range become infinities (a plain cast would be undefined).
float narrow_to_float(double d);

}  // namespace corv
