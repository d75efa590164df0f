// Config as a JSON object, for config replies and set_config requests.
#include "corv/config_json.hpp"

#include <array>

namespace corv {
namespace {

using json::Value;

// The position of a name here is the index that read_config_json switches on, so this order and
// the case labels must change together: "seed_ratio" stands at 13 and is stored by case 13. The
// last name, at 20, is taken by the default label, so a name added after it would overwrite
// launch_at_login until it gets its own case.
constexpr std::array<std::string_view, 21> kKeys = {
    "download_dir",     "connections_per_download",   "max_concurrent_downloads",
    "max_connections_per_host", "max_retries",        "organize",
    "auto_start",       "speed_limit_kib",            "proxy",
    "user_agent",       "connect_timeout_secs",       "read_timeout_secs",
    "torrent_enabled",  "seed_ratio",                 "torrent_port",
    "torrent_download_limit_kib", "torrent_upload_limit_kib", "theme",
    "ui_scale",         "setup_done",                 "launch_at_login"};

// Moves a successful value into dst and passes a failure on, leaving dst as it was. The assignment
// checks no range, so the reader called for each field has to match that field's width.
template <class T, class R>
VoidResult<json::Error> put(T& dst, R&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return Ok{};
}

}  // namespace

// Builds a whole Config from one object. The first failing member ends the read, and the
// half-filled Config is dropped with it.
json::Result<Config> read_config_json(const Value& v) {
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct Config"));
  // Members left out keep these defaults, not the settings in force: {"max_retries": 5} yields the
  // default configuration with just that one value changed.
  Config c = default_config();
  // Required by read_members but not consulted afterwards, because no member is mandatory here.
  std::vector<bool> seen;
  auto st = json::read_members(v.members, kKeys, seen, [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(c.download_dir, json::to_string(x, "path string"));
      case 1: return put(c.connections_per_download, json::to_u64(x, "usize"));
      case 2: return put(c.max_concurrent_downloads, json::to_u64(x, "usize"));
      case 3: return put(c.max_connections_per_host, json::to_u64(x, "usize"));
      case 4: return put(c.max_retries, json::to_u32(x));
      case 5: return put(c.organize, json::to_bool(x));
      case 6: return put(c.auto_start, json::to_bool(x));
      case 7: return put(c.speed_limit_kib, json::to_u64(x));
      case 8: return put(c.proxy, json::to_string(x));
      case 9: return put(c.user_agent, json::to_string(x));
      case 10: return put(c.connect_timeout_secs, json::to_u64(x));
      case 11: return put(c.read_timeout_secs, json::to_u64(x));
      case 12: return put(c.torrent_enabled, json::to_bool(x));
      case 13: return put(c.seed_ratio, json::to_f64(x));
      case 14: return put(c.torrent_port, json::to_u16(x));
      case 15: return put(c.torrent_download_limit_kib, json::to_u64(x));
      case 16: return put(c.torrent_upload_limit_kib, json::to_u64(x));
      case 17: return put(c.theme, json::to_string(x));
      case 18: return put(c.ui_scale, json::to_f32(x));
      case 19: return put(c.setup_done, json::to_bool(x));
      default: return put(c.launch_at_login, json::to_bool(x));
    }
  });
  if (!st) return fail(std::move(st).error());
  return c;
}

// Writes the members in the order of kKeys. The names are spelled out again, so a renamed or added
// field needs a change in both places, or a written configuration will not read back.
VoidResult<std::string> write_config_json(json::Writer& w, const Config& c) {
  w.begin_object();
  w.key("download_dir");
  // The one value whose write can fail the call. The return comes before end_object, leaving an
  // unclosed object in the writer's output that the caller must discard.
  if (!w.path(c.download_dir)) return fail(std::string(json::kInvalidUtf8Path));
  w.key("connections_per_download");
  w.u64(c.connections_per_download);
  w.key("max_concurrent_downloads");
  w.u64(c.max_concurrent_downloads);
  w.key("max_connections_per_host");
  w.u64(c.max_connections_per_host);
  w.key("max_retries");
  w.u64(c.max_retries);
  w.key("organize");
  w.boolean(c.organize);
  w.key("auto_start");
  w.boolean(c.auto_start);
  w.key("speed_limit_kib");
  w.u64(c.speed_limit_kib);
  w.key("proxy");
  w.string(c.proxy);
  w.key("user_agent");
  w.string(c.user_agent);
  w.key("connect_timeout_secs");
  w.u64(c.connect_timeout_secs);
  w.key("read_timeout_secs");
  w.u64(c.read_timeout_secs);
  w.key("torrent_enabled");
  w.boolean(c.torrent_enabled);
  w.key("seed_ratio");
  w.f64(c.seed_ratio);
  w.key("torrent_port");
  w.u64(c.torrent_port);
  w.key("torrent_download_limit_kib");
  w.u64(c.torrent_download_limit_kib);
  w.key("torrent_upload_limit_kib");
  w.u64(c.torrent_upload_limit_kib);
  w.key("theme");
  w.string(c.theme);
  w.key("ui_scale");
  // Kept in single precision to match to_f32 on reading. Widened to double, 1.1f becomes about
  // 1.1000000238, and those extra digits could end up in the text.
  w.f32(c.ui_scale);
  w.key("setup_done");
  w.boolean(c.setup_done);
  w.key("launch_at_login");
  w.boolean(c.launch_at_login);
  w.end_object();
  return Ok{};
}

}  // namespace corv
