// Reading one reply line on the client side: the envelope from the text
// (with positions), then the one payload member of the variant from the held
// members (without), then the rest of the line.
#include "corv/reply_decoder.hpp"

#include "corv/record_readers.hpp"

#include <array>

namespace corv {
namespace {

using json::Member;
using json::Value;

constexpr std::array<std::string_view, 9> kTags = {"pong",      "done",     "added", "items", "config",
                                                   "organized", "restored", "tuned", "error"};

// The first member named `key` is read by `read`; a second one fails; none
// at all fails as missing. Other members are never looked at.
template <class T, class F>
json::Result<T> payload(std::span<const Member> fields, std::string_view key, F&& read) {
  std::optional<T> out;
  for (const Member& m : fields) {
    if (m.key != key) continue;
    if (out) return fail(json::duplicate_field(key));
    auto r = read(m.value);
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
  }
  if (!out) return fail(json::missing_field(key));
  return std::move(*out);
}

json::Result<Response> build(std::size_t tag, std::span<const Member> f) {
  auto wrap = [](auto r, auto make) -> json::Result<Response> {
    if (!r) return fail(std::move(r).error());
    return Response{make(std::move(*r))};
  };
  switch (tag) {
    case 0: return Response{response::Pong{}};
    case 1: return Response{response::Done{}};
    case 2:
      return wrap(payload<std::uint64_t>(f, "id", [](const Value& x) { return json::to_u64(x); }),
                  [](std::uint64_t id) { return response::Added{id}; });
    case 3:
      return wrap(payload<std::vector<Item>>(f, "items", read_item_list),
                  [](std::vector<Item> items) { return response::Items{std::move(items)}; });
    case 4:
      return wrap(payload<Config>(f, "config", read_config_json),
                  [](Config c) { return response::Config{std::move(c)}; });
    case 5:
      return wrap(payload<Report>(f, "report", read_report),
                  [](Report r) { return response::Organized{std::move(r)}; });
    case 6:
      return wrap(payload<std::uint64_t>(f, "count", [](const Value& x) { return json::to_u64(x, "usize"); }),
                  [](std::uint64_t n) { return response::Restored{n}; });
    case 7:
      return wrap(payload<Tuned>(f, "tuned", read_tuned), [](Tuned t) { return response::Tuned{std::move(t)}; });
    default:
      return wrap(payload<std::string>(f, "message", [](const Value& x) { return json::to_string(x); }),
                  [](std::string m) { return response::Error{std::move(m)}; });
  }
}

}  // namespace

Result<Response, std::string> decode_response(std::string_view line) {
  json::Reader r(line);
  auto env = json::read_tagged(r, "type", kTags, "internally tagged enum Response");
  if (!env) return fail(env.error().text());
  auto resp = build(env->tag, env->fields);
  if (!resp) return fail(std::move(resp).error().message);
  if (auto st = r.finish(); !st) return fail(st.error().text());
  return std::move(*resp);
}

}  // namespace corv
