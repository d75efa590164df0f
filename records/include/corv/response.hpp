#pragma once
// The socket replies: one compact JSON object per line, tagged by "type",
// and the result records they carry.
#include "corv/config.hpp"
#include "corv/config_json.hpp"
#include "corv/item.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corv {

// The result of organizing one folder. per_folder is ordered by the names'
// bytes, so a name that is a prefix of another comes first.
struct Report {
  std::uint64_t moved = 0;
  std::uint64_t busy = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::map<std::string, std::uint64_t> per_folder;
  bool operator==(const Report&) const = default;
};

struct Profile {
  std::uint64_t cores = 0;
  std::optional<bool> rotational_disk;
  std::optional<double> mbps;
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

namespace response {
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Added {
  std::uint64_t id = 0;
  bool operator==(const Added&) const = default;
};
struct Items {
  std::vector<Item> items;
  bool operator==(const Items&) const = default;
};
struct Config {
  corv::Config config;
  bool operator==(const Config&) const = default;
};
struct Organized {
  Report report;
  bool operator==(const Organized&) const = default;
};
struct Restored {
  std::uint64_t count = 0;
  bool operator==(const Restored&) const = default;
};
struct Tuned {
  corv::Tuned tuned;
  bool operator==(const Tuned&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace response

// Alternatives in declaration order; the tag is the snake_case name.
using Response = std::variant<response::Pong, response::Done, response::Added, response::Items,
                              response::Config, response::Organized, response::Restored,
                              response::Tuned, response::Error>;

// Appends the reply's compact JSON (no line feed). Fails, appending nothing,
// with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
VoidResult<std::string> encode_response(const Response& resp, std::string& out);

}  // namespace corv
