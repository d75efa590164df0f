// Writing one reply line.
#include "corv/response.hpp"

#include "tagged_encoder.hpp"

namespace corv {
namespace {

// Visitor with one overload per reply kind. encode_tagged builds it around a fresh writer and
// std::visit picks the overload, so a Response alternative that no overload accepts fails to
// compile. The overloads share one order: tag() opens the outer object and writes "type", the
// fields follow, and done() closes the object.
struct Encoder : TaggedEncoder {
  VoidResult<std::string> operator()(const response::Pong&) {
    tag("pong");
    return done();
  }
  VoidResult<std::string> operator()(const response::Done&) {
    tag("done");
    return done();
  }
  VoidResult<std::string> operator()(const response::Added& a) {
    tag("added");
    w.key("id");
    w.u64(a.id);
    return done();
  }
  VoidResult<std::string> operator()(const response::Items& items) {
    tag("items");
    w.key("items");
    w.begin_array();
    // A failing item returns with the array and the object still open. The half-built text sits in
    // encode_tagged's local string and is dropped there, so nothing has to be closed first.
    for (const Item& item : items.items)
      if (auto st = write_item(w, item); !st) return st;
    w.end_array();
    return done();
  }
  VoidResult<std::string> operator()(const response::Config& c) {
    tag("config");
    w.key("config");
    if (auto st = write_config_json(w, c.config); !st) return st;
    return done();
  }
  VoidResult<std::string> operator()(const response::Organized& o) {
    tag("organized");
    w.key("report");
    w.begin_object();
    w.key("moved");
    w.u64(o.report.moved);
    w.key("busy");
    w.u64(o.report.busy);
    w.key("skipped");
    w.u64(o.report.skipped);
    w.key("failed");
    w.u64(o.report.failed);
    w.key("per_folder");
    w.begin_object();
    // Folder names become the keys, in the container's own order; with no entries the result is an
    // empty object.
    for (const auto& [name, count] : o.report.per_folder) {
      w.key(name);
      w.u64(count);
    }
    w.end_object();
    w.end_object();
    return done();
  }
  VoidResult<std::string> operator()(const response::Restored& r) {
    tag("restored");
    w.key("count");
    w.u64(r.count);
    return done();
  }
  VoidResult<std::string> operator()(const response::Tuned& t) {
    const Profile& p = t.tuned.profile;
    const Tuning& n = t.tuned.tuning;
    tag("tuned");
    w.key("tuned");
    w.begin_object();
    w.key("profile");
    w.begin_object();
    w.key("cores");
    w.u64(p.cores);
    w.key("rotational_disk");
    // The optional itself is tested, not the value in it: a disk known to be solid-state gives
    // false, and only an unknown one gives null.
    if (p.rotational_disk)
      w.boolean(*p.rotational_disk);
    else
      w.null();
    w.key("mbps");
    if (p.mbps)
      w.f64(*p.mbps);
    else
      w.null();
    w.end_object();
    w.key("tuning");
    w.begin_object();
    w.key("connections_per_download");
    w.u64(n.connections_per_download);
    w.key("max_concurrent_downloads");
    w.u64(n.max_concurrent_downloads);
    w.key("max_connections_per_host");
    w.u64(n.max_connections_per_host);
    w.end_object();
    // Tells the two reasons for a null "mbps" apart: true when a measurement was tried and failed,
    // false when none was asked for.
    w.key("measure_failed");
    w.boolean(t.tuned.measure_failed);
    w.end_object();
    return done();
  }
  VoidResult<std::string> operator()(const response::Error& e) {
    tag("error");
    w.key("message");
    w.string(e.message);
    return done();
  }
};

}  // namespace

// Appends to what out already holds and adds no line break of its own.
VoidResult<std::string> encode_response(const Response& resp, std::string& out) {
  return encode_tagged<Encoder>(resp, out);
}

}  // namespace corv
