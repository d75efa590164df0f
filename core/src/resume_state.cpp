#include "corv/resume_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

namespace corv {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* kStateFields[] = {"url", "size", "etag", "last_modified", "segments"};
constexpr const char* kSegmentFields[] = {"start", "end", "done"};

struct ReadError {
  std::string message;
};

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::uint64_t read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) throw ReadError{"invalid value: " + describe(v) + ", expected u64"};
  throw ReadError{"invalid type: " + describe(v) + ", expected u64"};
}

std::string read_string(const Json& v) {
  if (!v.is_string()) throw ReadError{"invalid type: " + describe(v) + ", expected a string"};
  return v.get<std::string>();
}

std::optional<std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

// The record's fields, from the object or the array form, in field order;
// nullptr for a missing optional field.
template <std::size_t N>
std::array<const Json*, N> fields(const Json& v, const char* const (&names)[N], const char* what,
                                  std::size_t required_mask) {
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = v.find(names[i]);
      if (it != v.end()) out[i] = &*it;
      else if (required_mask & (std::size_t{1} << i)) throw ReadError{std::string("missing field `") + names[i] + "`"};
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() < N)
      throw ReadError{"invalid length " + std::to_string(v.size()) + ", expected struct " + what + " with " +
                      std::to_string(N) + " elements"};
    if (v.size() > N) throw ReadError{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  throw ReadError{"invalid type: " + describe(v) + ", expected struct " + what};
}

SegmentState read_segment(const Json& v) {
  const auto f = fields(v, kSegmentFields, "SegmentState", 0b111);
  return SegmentState{read_u64(*f[0]), read_u64(*f[1]), read_u64(*f[2])};
}

State read_state(const Json& v) {
  const auto f = fields(v, kStateFields, "State", 0b10011);
  State s;
  s.url = read_string(*f[0]);
  s.size = read_u64(*f[1]);
  if (f[2]) s.etag = read_optional_string(*f[2]);
  if (f[3]) s.last_modified = read_optional_string(*f[3]);
  if (!f[4]->is_array()) throw ReadError{"invalid type: " + describe(*f[4]) + ", expected a sequence"};
  for (const auto& seg : *f[4]) s.segments.push_back(read_segment(seg));
  return s;
}

// Where a known field of a record sits, so that a key given twice is refused
// (the parser itself would keep the last one silently).
struct Frame {
  enum Role { State, Segments, Segment, Other } role;
  bool is_object;
  std::size_t index = 0;  // array element count so far
  std::string key;        // last key of an object
  std::vector<std::string> seen;
};

// nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 1:
// syntax error ..." as "syntax error ... at line 1 column 1".
std::string parse_error_text(const std::string& what) {
  const auto at = what.find(" at line ");
  const auto colon = what.find(": ", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || colon == std::string::npos) return what;
  std::string position = what.substr(at + 9, colon - at - 9);  // "1, column 1"
  const auto comma = position.find(", column ");
  if (comma != std::string::npos) position = position.substr(0, comma) + " column " + position.substr(comma + 9);
  return what.substr(colon + 2) + " at line " + position;
}

}  // namespace

std::string state_to_json(const State& state) {
  OrderedJson j;
  j["url"] = state.url;
  j["size"] = state.size;
  j["etag"] = state.etag ? OrderedJson(*state.etag) : OrderedJson(nullptr);
  j["last_modified"] = state.last_modified ? OrderedJson(*state.last_modified) : OrderedJson(nullptr);
  OrderedJson segs = OrderedJson::array();
  for (const auto& s : state.segments) {
    OrderedJson o;
    o["start"] = s.start;
    o["end"] = s.end;
    o["done"] = s.done;
    segs.push_back(std::move(o));
  }
  j["segments"] = std::move(segs);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<State, std::string> state_from_json(std::string_view text) {
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  const auto role_of_new = [&]() -> Frame::Role {
    if (stack.empty()) return Frame::State;
    const Frame& p = stack.back();
    if (p.role == Frame::State && ((p.is_object && p.key == "segments") || (!p.is_object && p.index == 4)))
      return Frame::Segments;
    if (p.role == Frame::Segments) return Frame::Segment;
    return Frame::Other;
  };
  const auto known = [](Frame::Role r, const std::string& k) {
    if (r == Frame::State)
      return std::find(std::begin(kStateFields), std::end(kStateFields), k) != std::end(kStateFields);
    if (r == Frame::Segment)
      return std::find(std::begin(kSegmentFields), std::end(kSegmentFields), k) != std::end(kSegmentFields);
    return false;
  };
  const auto value_done = [&] {
    if (!stack.empty() && !stack.back().is_object) ++stack.back().index;
  };
  Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start: stack.push_back({role_of_new(), true, 0, {}, {}}); break;
      case E::array_start: stack.push_back({role_of_new(), false, 0, {}, {}}); break;
      case E::key: {
        Frame& f = stack.back();
        f.key = parsed.get<std::string>();
        if (known(f.role, f.key)) {
          if (std::find(f.seen.begin(), f.seen.end(), f.key) != f.seen.end()) {
            if (!duplicate) duplicate = f.key;
          } else {
            f.seen.push_back(f.key);
          }
        }
        break;
      }
      case E::object_end:
      case E::array_end:
        stack.pop_back();
        value_done();
        break;
      case E::value: value_done(); break;
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(parse_error_text(e.what()));
  }
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");
  try {
    return read_state(doc);
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}

std::filesystem::path state_temp_path(const std::filesystem::path& state_path) {
  auto p = state_path;
  p += ".tmp";
  return p;
}

Status<EngineError> save_state(const std::filesystem::path& path, const State& state) {
  return save_state(path, state, {});
}

Status<EngineError> save_state(const std::filesystem::path& path, const State& state,
                               const std::function<Status<EngineError>()>& before_write) {
  const std::string text = state_to_json(state);
  if (before_write) {
    auto s = before_write();
    if (!s.ok()) return s;
  }
  const auto tmp = state_temp_path(path);
  // 0600: the record holds the URL, which may carry an access token.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(EngineError::disk(errno));
  const auto close_fail = [fd](int err) {
    ::close(fd);
    return fail(EngineError::disk(err));
  };
  if (::fchmod(fd, 0600) != 0) return close_fail(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return close_fail(errno);
    if (n == 0) return close_fail(EIO);
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the name points at a
  // whole record, never at an empty or half-written one.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return close_fail(errno);
  if (::close(fd) != 0 && errno != EINTR) return fail(EngineError::disk(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(EngineError::disk(errno));
  return Ok{};
}

Result<std::optional<State>, EngineError> load_state(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<State>();
    return fail(EngineError::disk(errno));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(EngineError::disk(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto state = state_from_json(text);
  if (!state.ok()) return fail(EngineError::invalid_state(path, std::move(state).error()));
  return std::optional<State>(std::move(*state));
}

}  // namespace corv
