#pragma once
// The socket requests: one compact JSON object per line, tagged by "type".
#include "corv/config.hpp"
#include "corv/config_json.hpp"
#include "corv/item.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corv {

namespace request {
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Add {
  std::string url;
  Headers headers;
  std::optional<std::string> dest_dir;  // a path: raw bytes
  std::optional<std::string> file_name;
  std::optional<std::string> sha256;
  bool operator==(const Add&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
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
struct GetConfig {
  bool operator==(const GetConfig&) const = default;
};
struct SetConfig {
  Config config;
  bool operator==(const SetConfig&) const = default;
};
struct OrganizeExisting {
  std::optional<std::string> dir;  // a path: raw bytes
  bool operator==(const OrganizeExisting&) const = default;
};
struct UndoOrganize {
  bool operator==(const UndoOrganize&) const = default;
};
struct AutoTune {
  bool measure = false;
  bool organize = false;
  bool operator==(const AutoTune&) const = default;
};
}  // namespace request

// Alternatives in declaration order; the tag is the snake_case name.
using Request = std::variant<request::Ping, request::Add, request::List, request::Pause, request::Resume,
                             request::Remove, request::GetConfig, request::SetConfig,
                             request::OrganizeExisting, request::UndoOrganize, request::AutoTune>;

// Reads one line (its closing line feed included). The failure text is the
// one the service puts into "Mensagem inválida: {}".
Result<Request, std::string> decode_request(std::string_view line);

// Appends the request's compact JSON, without the line feed: tag first, then
// the fields in declaration order, absent values as null. Fails with "path
// contains invalid UTF-8 characters" for a path that is not UTF-8.
VoidResult<std::string> encode_request(const Request& req, std::string& out);

}  // namespace corv
