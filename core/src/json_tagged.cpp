// Reading the envelope of an internally tagged message. The tag is looked
// for among all members in one pass over the text, the other members are
// held as read; failures found here carry a position, failures of the later
// pass over the held members do not.
#include "corv/json.hpp"

namespace corv::json {

Result<Tagged> read_tagged(Reader& r, std::string_view tag_key, std::span<const std::string_view> tags,
                           std::string_view what) {
  auto p = r.skip_space();
  if (!p) return fail(r.error_next("EOF while parsing a value"));
  if (*p != '{') {
    // Any other value is read whole; the failure points at its last byte.
    auto v = r.value();
    if (!v) return fail(std::move(v).error());
    return fail(r.locate(invalid_type(*v, what)));
  }
  if (auto st = r.enter(); !st) return fail(std::move(st).error());
  r.advance();

  // A failure of the envelope itself (not of the text) is placed after the
  // object has been closed as far as it goes, as a streaming reader would.
  auto abandon = [&r](Error e) {
    (void)r.end_object();
    return r.locate(std::move(e));
  };

  std::optional<std::size_t> tag;
  std::vector<Member> fields;
  bool first = true;
  for (;;) {
    auto more = r.next_key(first);
    if (!more) return fail(std::move(more).error());
    if (!*more) break;
    r.advance();
    auto key = r.string_body();
    if (!key) return fail(std::move(key).error());
    std::size_t key_end = r.offset();
    if (*key == tag_key) {
      if (tag) return fail(abandon(duplicate_field(tag_key)));
      if (auto st = r.colon(); !st) return fail(std::move(st).error());
      auto q = r.skip_space();
      if (!q) return fail(r.error_next("EOF while parsing a value"));
      if (*q != '"') return fail(r.invalid_type_here("variant identifier"));
      r.advance();
      auto name = r.string_body();
      if (!name) return fail(std::move(name).error());
      std::size_t index = tags.size();
      for (std::size_t i = 0; i < tags.size(); ++i)
        if (*name == tags[i]) index = i;
      if (index == tags.size()) return fail(r.locate(unknown_variant(*name, tags, r.offset())));
      tag = index;
      continue;
    }
    if (auto st = r.colon(); !st) return fail(std::move(st).error());
    auto v = r.value();
    if (!v) return fail(std::move(v).error());
    fields.push_back(Member{std::move(*key), key_end, std::move(*v)});
  }
  if (!tag) return fail(abandon(missing_field(tag_key)));
  if (auto st = r.end_object(); !st) return fail(std::move(st).error());
  r.leave();
  return Tagged{*tag, std::move(fields)};
}

}  // namespace corv::json
