#pragma once
// What auto-tune found and chose, as carried in the "tuned" reply.
#include <cstdint>
#include <optional>

// The reply records live with the replies; this header stands in for them
// until they are there.
#if __has_include("corv/response.hpp")
#include "corv/response.hpp"
#else
namespace corv {

struct Profile {
  std::uint64_t cores = 2;
  std::optional<bool> rotational_disk;  // absent: could not be found out
  std::optional<double> mbps;           // absent: not measured, or the measurement failed

  bool operator==(const Profile&) const = default;
};

struct Tuning {
  std::uint64_t connections_per_download = 0;
  std::uint64_t max_concurrent_downloads = 0;
  std::uint64_t max_connections_per_host = 0;

  bool operator==(const Tuning&) const = default;
};

struct Tuned {
  Profile profile;
  Tuning tuning;
  bool measure_failed = false;

  bool operator==(const Tuned&) const = default;
};

}  // namespace corv
#endif
