#pragma once
// What one run of `corv` was asked to do, as parsed from its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corv::cmd {

struct Get {
  std::string url;
  std::string output = ".";  // a path: any bytes, used as typed
  std::uint64_t connections = 8;
  std::uint32_t retries = 5;
  std::optional<std::string> name;
  std::optional<std::string> sha256;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  bool operator==(const Get&) const = default;
};

struct Add {
  std::string url;
  std::optional<std::string> output;  // a path; absent: the service's folder
  std::optional<std::string> name;
  std::optional<std::string> sha256;
  bool operator==(const Add&) const = default;
};

struct List {
  bool operator==(const List&) const = default;
};

struct Undo {
  bool operator==(const Undo&) const = default;
};

struct Pause {
  std::uint64_t id = 0;
  bool operator==(const Pause&) const = default;
};

struct Resume {
  std::uint64_t id = 0;
  bool operator==(const Resume&) const = default;
};

struct Remove {
  std::uint64_t id = 0;
  bool delete_partial = false;
  bool operator==(const Remove&) const = default;
};

}  // namespace corv::cmd

namespace corv {

using Command = std::variant<cmd::Get, cmd::Add, cmd::List, cmd::Undo, cmd::Pause, cmd::Resume, cmd::Remove>;

}  // namespace corv
