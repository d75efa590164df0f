// Readers of Report, Tuned, Profile, Tuning and of the items list.
#include "corv/record_readers.hpp"

#include <array>

namespace corv {
namespace {

using json::Value;

// Moves a good result into `dst`, or hands its error on and leaves `dst` as it was. It lets each
// case below read, store and report in one return.
template <class T, class R>
VoidResult<json::Error> put(T& dst, R&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return Ok{};
}

// Key rules, then the first absent key among `required` (declaration order).
template <class F>
VoidResult<json::Error> read_record(const Value& v, std::string_view what, std::span<const std::string_view> keys,
                                std::span<const std::size_t> required, F&& read) {
  // Checked first because only an object has members to walk; `what` names the expected type in
  // the error.
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, what));
  std::vector<bool> seen;
  // `read` gets the index of a key within `keys`. A failure here returns before the check for
  // absent keys, so a bad value is reported ahead of a missing one.
  if (auto st = json::read_members(v.members, keys, seen, read); !st) return st;
  // `required` holds indices into `keys`, and its order decides which absence is reported: a Tuned
  // with only "tuning" fails for "profile", not for "measure_failed".
  for (std::size_t r : required)
    if (!seen[r]) return fail(json::missing_field(keys[r], v.end));
  return Ok{};
}

// The keys are free names, so there is no key table and no required member: an empty object gives
// an empty map. The first count that is no valid number fails the whole map.
json::Result<std::map<std::string, std::uint64_t>> read_per_folder(const Value& v) {
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "a map"));
  std::map<std::string, std::uint64_t> out;
  for (const json::Member& m : v.members) {
    auto n = json::to_u64(m.value, "usize");
    if (!n) return fail(std::move(n).error());
    out[m.key] = *n;  // a name given twice keeps its last count
  }
  return out;
}

}  // namespace

// All or nothing: the first item that fails ends the read with its error, and the items read
// before it are dropped. An empty array gives an empty list.
json::Result<std::vector<Item>> read_item_list(const Value& v) {
  if (v.kind != Value::Kind::Array) return fail(json::invalid_type(v, "a sequence"));
  std::vector<Item> items;
  items.reserve(v.items.size());
  for (const Value& element : v.items) {
    auto item = read_item(element);
    if (!item) return fail(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

json::Result<Report> read_report(const Value& v) {
  static constexpr std::array<std::string_view, 5> keys = {"moved", "busy", "skipped", "failed", "per_folder"};
  // All five members must be there. The case numbers below are positions in `keys`, so a change to
  // the order of `keys` has to be made in the switch as well.
  static constexpr std::array<std::size_t, 5> req = {0, 1, 2, 3, 4};
  Report r;
  auto st = read_record(v, "struct Report", keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(r.moved, json::to_u64(x, "usize"));
      case 1: return put(r.busy, json::to_u64(x, "usize"));
      case 2: return put(r.skipped, json::to_u64(x, "usize"));
      case 3: return put(r.failed, json::to_u64(x, "usize"));
      default: return put(r.per_folder, read_per_folder(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  return r;
}

json::Result<Profile> read_profile(const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"cores", "rotational_disk", "mbps"};
  // Only "cores" must be given. When one of the other two is absent its case never runs, and the
  // field keeps the value that Profile starts with.
  static constexpr std::array<std::size_t, 1> req = {0};
  Profile p;
  auto st = read_record(v, "struct Profile", keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(p.cores, json::to_u64(x, "usize"));
      case 1: return put(p.rotational_disk, json::to_opt_bool(x));
      default: return put(p.mbps, json::to_opt_f64(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  return p;
}

json::Result<Tuning> read_tuning(const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"connections_per_download", "max_concurrent_downloads",
                                                           "max_connections_per_host"};
  // No member may be left out, so a Tuning that is returned has had each of its three limits set
  // from the input.
  static constexpr std::array<std::size_t, 3> req = {0, 1, 2};
  Tuning t;
  auto st = read_record(v, "struct Tuning", keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(t.connections_per_download, json::to_u64(x, "usize"));
      case 1: return put(t.max_concurrent_downloads, json::to_u64(x, "usize"));
      default: return put(t.max_connections_per_host, json::to_u64(x, "usize"));
    }
  });
  if (!st) return fail(std::move(st).error());
  return t;
}

json::Result<Tuned> read_tuned(const Value& v) {
  static constexpr std::array<std::string_view, 3> keys = {"profile", "tuning", "measure_failed"};
  static constexpr std::array<std::size_t, 3> req = {0, 1, 2};
  Tuned t;
  auto st = read_record(v, "struct Tuned", keys, req, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      // The nested record applies its own key rules, and `put` carries its failure out through
      // this one. So {"profile": {}} fails for the missing "cores" before "tuning" is missed.
      case 0: return put(t.profile, read_profile(x));
      case 1: return put(t.tuning, read_tuning(x));
      default: return put(t.measure_failed, json::to_bool(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  return t;
}

}  // namespace corv
