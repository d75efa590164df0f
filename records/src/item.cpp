// The item record: reading it from a held JSON value, writing it, copying it.
#include "corv/item.hpp"

#include <array>

namespace corv {
namespace {

using json::Value;

// The index is cast to and from Status, so the order must stay that of the enum's values; a
// reordering would silently give stored items another status.
constexpr std::array<std::string_view, 5> kStatusNames = {"queued", "downloading", "paused",
                                                          "completed", "failed"};
// Tied to ItemKind by position, in the same way as the status names.
constexpr std::array<std::string_view, 2> kKindNames = {"http", "torrent"};
// The positions are what kRequired and the switch in read_item refer to: a key inserted in the
// middle shifts both, while one added at the end needs its own case, since the default there takes
// index 16, dest_folder_id.
constexpr std::array<std::string_view, 17> kItemKeys = {
    "id",    "url",   "headers", "dest_dir", "file_name", "expected_sha256", "status",      "downloaded",
    "total", "error", "path",    "kind",     "added_at",  "peers",           "uploaded",    "wished_name",
    "dest_folder_id"};
// Checked in this order when absent.
constexpr std::array<std::size_t, 7> kRequired = {0, 1, 2, 3, 6, 7, 8};

// Stores a parsed value in its field or hands the parse error on; on an error the field keeps what
// it had.
template <class T, class R>
VoidResult<json::Error> put(T& dst, R&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return Ok{};
}

// A unit variant named by a string, or by an object of one member whose
// value is null or {}.
json::Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
  // Points into v rather than copying, so it is good only while v lives. name_end moves along with
  // it, so that an unknown name is reported where that name ends and not at the end of the object.
  const std::string* name = nullptr;
  std::size_t name_end = v.end;
  if (v.kind == Value::Kind::String) {
    name = &v.str;
  } else if (v.kind == Value::Kind::Object) {
    if (v.members.size() != 1)
      return fail(json::invalid_value("map", "map with a single key", v.end));
    name = &v.members[0].key;
    name_end = v.members[0].key_end;
  } else {
    return fail(json::invalid_type(v, "string or map"));
  }
  // One past the last index stands for "not found". With the status names, "paused" and {"paused":
  // null} both give 2, while an unknown name leaves 5 and fails.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (*name == names[i]) index = i;
  if (index == names.size()) return fail(json::unknown_variant(*name, names, name_end));
  // The name is checked before its value: {"paused": 1} gets this far and fails for the value, but
  // an unknown name has already been refused whatever it holds.
  if (v.kind == Value::Kind::Object) {
    const Value& inner = v.members[0].value;
    bool unit = inner.kind == Value::Kind::Null ||
                (inner.kind == Value::Kind::Object && inner.members.empty());
    if (!unit) return fail(json::invalid_type(inner, "unit"));
  }
  return index;
}

}  // namespace

std::string_view status_text(Status s) { return kStatusNames[static_cast<std::size_t>(s)]; }
std::string_view kind_text(ItemKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

// Matches the exact spelling, so "Paused" is refused. Bare text has no place in a JSON document,
// hence the position 0 and the use of the error's message alone.
Result<Status, std::string> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i)
    if (text == kStatusNames[i]) return static_cast<Status>(i);
  return fail(json::unknown_variant(text, kStatusNames, 0).message);
}

json::Result<Status> read_status(const Value& v) {
  auto i = read_unit_variant(v, kStatusNames);
  if (!i) return fail(std::move(i).error());
  return static_cast<Status>(*i);
}

json::Result<ItemKind> read_item_kind(const Value& v) {
  auto i = read_unit_variant(v, kKindNames);
  if (!i) return fail(std::move(i).error());
  return static_cast<ItemKind>(*i);
}

// Headers are an array of [name, value] pairs, kept in their order and with repeated names, since
// each pair is appended without a lookup.
json::Result<Headers> read_headers_content(const Value& v) {
  if (v.kind != Value::Kind::Array) return fail(json::invalid_type(v, "a sequence"));
  Headers out;
  out.reserve(v.items.size());
  for (const Value& entry : v.items) {
    if (entry.kind != Value::Kind::Array) return fail(json::invalid_type(entry, "a tuple of size 2"));
    std::pair<std::string, std::string> pair;
    for (std::size_t k = 0; k < 2; ++k) {
      // k is also the number of elements found: ["a"] passes for k = 0 and fails at k = 1 with
      // length 1.
      if (entry.items.size() <= k) {
        return fail(json::invalid_length(k, "a tuple of size 2", entry.end));
      }
      auto s = json::to_string(entry.items[k]);
      if (!s) return fail(std::move(s).error());
      (k == 0 ? pair.first : pair.second) = std::move(*s);
    }
    // Surplus elements are looked at last, so a bad name or value in the same entry is reported
    // first.
    if (entry.items.size() > 2) {
      return fail(json::invalid_length(entry.items.size(), "2 elements in sequence", entry.end));
    }
    out.push_back(std::move(pair));
  }
  return out;
}

json::Result<Item> read_item(const Value& v) {
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct Item"));
  Item item;
  std::vector<bool> seen;
  // read_members calls back with a key's index in kItemKeys, and each case fills the matching
  // field. The indexes it marks in seen are what the check for required keys reads afterwards.
  auto st = json::read_members(v.members, kItemKeys, seen, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(item.id, json::to_u64(x));
      case 1: return put(item.url, json::to_string(x));
      case 2: return put(item.headers, read_headers_content(x));
      case 3: return put(item.dest_dir, json::to_string(x, "path string"));
      case 4: return put(item.file_name, json::to_opt_string(x));
      case 5: return put(item.expected_sha256, json::to_opt_string(x));
      case 6: return put(item.status, read_status(x));
      case 7: return put(item.downloaded, json::to_u64(x));
      case 8: return put(item.total, json::to_u64(x));
      case 9: return put(item.error, json::to_opt_string(x));
      case 10: return put(item.path, json::to_opt_string(x, "path string"));
      case 11: return put(item.kind, read_item_kind(x));
      case 12: return put(item.added_at, json::to_u64(x));
      case 13: return put(item.peers, json::to_u64(x));
      case 14: return put(item.uploaded, json::to_u64(x));
      case 15: return put(item.wished_name, json::to_opt_string(x));
      default: return put(item.dest_folder_id, json::to_opt_string(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  // The first absent key in the order of kRequired is the one reported: without url and status,
  // the error names url. Other absent keys leave the field as Item's own initial value.
  for (std::size_t r : kRequired)
    if (!seen[r]) return fail(json::missing_field(kItemKeys[r], v.end));
  return item;
}

Item clone_item(const Item& item) { return item; }

// Writes the keys in the order of kItemKeys. On a failure the outer object is still open in the
// writer, so the caller has to discard what was written.
VoidResult<std::string> write_item(json::Writer& w, const Item& item) {
  w.begin_object();
  w.key("id");
  w.u64(item.id);
  w.key("url");
  w.string(item.url);
  w.key("headers");
  w.begin_array();
  for (const auto& [name, value] : item.headers) {
    w.begin_array();
    w.string(name);
    w.string(value);
    w.end_array();
  }
  w.end_array();
  w.key("dest_dir");
  // JSON text must be UTF-8 but a path may hold other bytes; such a path fails the whole item
  // instead of being stored altered.
  if (!w.path(item.dest_dir)) return fail(std::string(json::kInvalidUtf8Path));
  w.key("file_name");
  w.opt_string(item.file_name);
  w.key("expected_sha256");
  w.opt_string(item.expected_sha256);
  w.key("status");
  w.string(status_text(item.status));
  w.key("downloaded");
  w.u64(item.downloaded);
  w.key("total");
  w.u64(item.total);
  w.key("error");
  w.opt_string(item.error);
  w.key("path");
  if (!w.opt_path(item.path)) return fail(std::string(json::kInvalidUtf8Path));
  w.key("kind");
  w.string(kind_text(item.kind));
  w.key("added_at");
  w.u64(item.added_at);
  w.key("peers");
  w.u64(item.peers);
  w.key("uploaded");
  w.u64(item.uploaded);
  // Unlike the other optional fields, this one and dest_folder_id are left out when unset;
  // read_item accepts that because neither index is in kRequired.
  if (item.wished_name) {
    w.key("wished_name");
    w.string(*item.wished_name);
  }
  if (item.dest_folder_id) {
    w.key("dest_folder_id");
    w.string(*item.dest_folder_id);
  }
  w.end_object();
  return Ok{};
}

}  // namespace corv
