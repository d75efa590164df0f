/*
 * Turns an organizer log entry into JSON text and back. Decoding parses the whole line into a
 * value first and checks its fields afterwards, so a syntax error is reported before a missing or
 * mistyped field. Failures of both stages are located through the same reader.
 */
#include "entry_json.hpp"

#include "corv/json.hpp"

#include <array>

namespace corv {
namespace {

using json::Value;

// Indexes drive the switch in read_entry, and the first three are the required ones. "run" may be
// absent.
constexpr std::array<std::string_view, 4> entry_keys = {"time", "from", "to", "run"};

template <class T>
VoidResult<json::Error> put(T& slot, json::Result<T> value) {
  if (!value) return fail(std::move(value).error());
  slot = std::move(*value);
  return Ok{};
}

json::Result<Entry> read_entry(const Value& v) {
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct Entry"));
  Entry entry;
  // put deduces one type from both the slot and the result, so the paths are read into strings and
  // converted once everything has passed.
  std::string from, to;
  std::vector<bool> seen;
  auto st = json::read_members(v.members, entry_keys, seen, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(entry.time, json::to_u64(x));
      case 1: return put(from, json::to_string(x, "path string"));
      case 2: return put(to, json::to_string(x, "path string"));
      default: return put(entry.run, json::to_u64(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  for (std::size_t required : {0, 1, 2}) {
    // An absent field has no position of its own, so the object's end is used. With several
    // absent, the earliest in entry_keys is named: {"to": "b"} reports "time".
    if (!seen[required]) return fail(json::missing_field(entry_keys[required], v.end));
  }
  entry.from = std::move(from);
  entry.to = std::move(to);
  return entry;
}

}  // namespace

Result<std::string, OrganizerError> encode_entry(const Entry& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("time");
  w.u64(e.time);
  w.key("from");
  const bool from_ok = w.path(e.from.native());
  w.key("to");
  // Skipped once `from` has failed. Either failure drops the partly written text, as `out` is
  // local.
  const bool to_ok = from_ok && w.path(e.to.native());
  if (!from_ok || !to_ok) return fail(OrganizerError::corrupt_log(std::string(json::kInvalidUtf8Path)));
  w.key("run");
  w.u64(e.run);
  w.end_object();
  return out;
}

Result<Entry, std::string> decode_entry_line(std::string_view line) {
  json::Reader reader(line);
  auto located = [&](json::Error e) {
    // Copied first because argument evaluation order is unspecified, and `e` could already be
    // moved from when its offset is read.
    const std::size_t at = e.offset;
    return fail(reader.locate_at(std::move(e), at).text());
  };
  auto value = reader.value();
  if (!value) return located(std::move(value).error());
  if (auto st = reader.finish(); !st) return located(std::move(st).error());
  auto entry = read_entry(*value);
  if (!entry) return located(std::move(entry).error());
  return std::move(entry).value();
}

}  // namespace corv
