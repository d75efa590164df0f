// Reading one request line. The envelope (the object and its "type") is read
// from the text with positions; the variant's fields are then read from the
// held members, whose failures carry no position; trailing bytes are checked
// last, so a bad field wins over trailing garbage.
#include "corv/request.hpp"

#include <array>

namespace corv {
namespace {

using json::Member;
using json::Value;

// The position of a name is the tag number that `build` switches on: "ping" is 0, "auto_tune" is
// 10. A name put in the middle shifts the cases of those after it.
constexpr std::array<std::string_view, 11> kTags = {
    "ping",       "add",        "list",          "pause",        "resume",   "remove",
    "get_config", "set_config", "organize_existing", "undo_organize", "auto_tune"};

// Moves a good result into `dst`, or passes its error on with `dst` untouched, so that a field is
// read and stored in one return.
template <class T, class R>
VoidResult<json::Error> put(T& dst, R&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return Ok{};
}

// Reads the fields of one variant: `keys` in declaration order, `required`
// their indices in the order missing ones are reported.
template <class F>
VoidResult<json::Error> read_fields(std::span<const Member> fields, std::span<const std::string_view> keys,
                                std::span<const std::size_t> required, F&& read) {
  std::vector<bool> seen;
  // Runs before the check for absent keys, so a bad field that is present is reported ahead of a
  // required one that is missing.
  if (auto st = json::read_members(fields, keys, seen, read); !st) return st;
  for (std::size_t r : required)
    if (!seen[r]) return fail(json::missing_field(keys[r]));
  return Ok{};
}

// Turns the tag number and the held members into a request. Each case with fields fills a local
// struct through `read_fields` and returns it only when that succeeded, so a half-read request
// never gets out.
json::Result<Request> build(std::size_t tag, std::span<const Member> f) {
  switch (tag) {
    // These four variants have no fields and `f` is not looked at, so extra members beside the
    // type do not make them fail.
    case 0: return Request{request::Ping{}};
    case 2: return Request{request::List{}};
    case 6: return Request{request::GetConfig{}};
    case 9: return Request{request::UndoOrganize{}};
    case 1: {
      static constexpr std::array<std::string_view, 5> keys = {"url", "headers", "dest_dir", "file_name", "sha256"};
      // Only "url" is required. An absent optional member never reaches the switch, and its field
      // keeps the value that Add starts with.
      static constexpr std::array<std::size_t, 1> req = {0};
      request::Add a;
      auto st = read_fields(f, keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
        switch (i) {
          case 0: return put(a.url, json::to_string(x));
          case 1: return put(a.headers, read_headers_content(x));
          case 2: return put(a.dest_dir, json::to_opt_string(x, "path string"));
          case 3: return put(a.file_name, json::to_opt_string(x));
          default: return put(a.sha256, json::to_opt_string(x));
        }
      });
      if (!st) return fail(std::move(st).error());
      return Request{std::move(a)};
    }
    case 3:
    // Both variants hold just an id, so they share the read; `tag` is looked at again afterwards
    // to choose between Pause (3) and Resume (4).
    case 4: {
      static constexpr std::array<std::string_view, 1> keys = {"id"};
      static constexpr std::array<std::size_t, 1> req = {0};
      std::uint64_t id = 0;
      auto st = read_fields(f, keys, req, [&](std::size_t, const Value& x) { return put(id, json::to_u64(x)); });
      if (!st) return fail(std::move(st).error());
      if (tag == 3) return Request{request::Pause{id}};
      return Request{request::Resume{id}};
    }
    case 5: {
      static constexpr std::array<std::string_view, 2> keys = {"id", "delete_partial"};
      // "delete_partial" may be left out; the field then keeps the value that Remove starts with.
      static constexpr std::array<std::size_t, 1> req = {0};
      request::Remove r;
      auto st = read_fields(f, keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
        if (i == 0) return put(r.id, json::to_u64(x));
        return put(r.delete_partial, json::to_bool(x));
      });
      if (!st) return fail(std::move(st).error());
      return Request{r};
    }
    case 7: {
      static constexpr std::array<std::string_view, 1> keys = {"config"};
      static constexpr std::array<std::size_t, 1> req = {0};
      request::SetConfig s;
      auto st = read_fields(f, keys, req, [&](std::size_t, const Value& x) { return put(s.config, read_config_json(x)); });
      if (!st) return fail(std::move(st).error());
      return Request{std::move(s)};
    }
    case 8: {
      static constexpr std::array<std::string_view, 1> keys = {"dir"};
      request::OrganizeExisting o;
      // The empty list of required keys means a request without "dir" is accepted, with `o.dir`
      // left as constructed.
      auto st = read_fields(f, keys, {}, [&](std::size_t, const Value& x) {
        return put(o.dir, json::to_opt_string(x, "path string"));
      });
      if (!st) return fail(std::move(st).error());
      return Request{std::move(o)};
    }
    // With eleven names in `kTags` and the cases 0 to 9 taken above, this is tag 10, "auto_tune".
    // A new name without a case of its own would also land here.
    default: {
      static constexpr std::array<std::string_view, 2> keys = {"measure", "organize"};
      // Neither flag has a fallback: both must be given, and when both are absent "measure" is the
      // one reported.
      static constexpr std::array<std::size_t, 2> req = {0, 1};
      request::AutoTune t;
      auto st = read_fields(f, keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
        if (i == 0) return put(t.measure, json::to_bool(x));
        return put(t.organize, json::to_bool(x));
      });
      if (!st) return fail(std::move(st).error());
      return Request{t};
    }
  }
}

}  // namespace

Result<Request, std::string> decode_request(std::string_view line) {
  json::Reader r(line);
  auto env = json::read_tagged(r, "type", kTags, "internally tagged enum Request");
  if (!env) return fail(env.error().text());
  // `build` gets a view of the members that `env` holds, so `env` has to stay alive until it
  // returns.
  auto req = build(env->tag, env->fields);
  // Only the message is taken, since these errors have no position to show; the envelope and
  // trailing failures use text() instead.
  if (!req) return fail(std::move(req).error().message);
  if (auto st = r.finish(); !st) return fail(st.error().text());
  return std::move(*req);
}

}  // namespace corv
