// Writing one request line, as the clients send it.
#include "corv/request.hpp"

#include "tagged_encoder.hpp"

namespace corv {
namespace {

// One overload for each kind of request. Each starts with `tag`, writes its members to `w` and
// ends with `done`. The names written have to match the tags and keys that decode_request reads,
// or the request is refused there.
struct Encoder : TaggedEncoder {
  VoidResult<std::string> operator()(const request::Ping&) {
    tag("ping");
    return done();
  }
  VoidResult<std::string> operator()(const request::List&) {
    tag("list");
    return done();
  }
  VoidResult<std::string> operator()(const request::GetConfig&) {
    tag("get_config");
    return done();
  }
  VoidResult<std::string> operator()(const request::UndoOrganize&) {
    tag("undo_organize");
    return done();
  }
  VoidResult<std::string> operator()(const request::Add& a) {
    tag("add");
    w.key("url");
    w.string(a.url);
    w.key("headers");
    // Headers go out as an array of pairs, not as an object: a header A with value 1 becomes
    // ["A","1"]. Order and repeated names are thereby kept.
    w.begin_array();
    for (const auto& [name, value] : a.headers) {
      w.begin_array();
      w.string(name);
      w.string(value);
      w.end_array();
    }
    w.end_array();
    w.key("dest_dir");
    // A path that cannot be written ends the call here, without `done`, when the earlier members
    // have already gone to `w`.
    if (!w.opt_path(a.dest_dir)) return bad_path();
    w.key("file_name");
    w.opt_string(a.file_name);
    w.key("sha256");
    w.opt_string(a.sha256);
    return done();
  }
  VoidResult<std::string> operator()(const request::Pause& p) {
    tag("pause");
    w.key("id");
    w.u64(p.id);
    return done();
  }
  VoidResult<std::string> operator()(const request::Resume& p) {
    tag("resume");
    w.key("id");
    w.u64(p.id);
    return done();
  }
  VoidResult<std::string> operator()(const request::Remove& r) {
    tag("remove");
    w.key("id");
    w.u64(r.id);
    // Written even when false, although the decoder accepts a request without it.
    w.key("delete_partial");
    w.boolean(r.delete_partial);
    return done();
  }
  VoidResult<std::string> operator()(const request::SetConfig& s) {
    tag("set_config");
    w.key("config");
    if (auto st = write_config_json(w, s.config); !st) return st;
    return done();
  }
  VoidResult<std::string> operator()(const request::OrganizeExisting& o) {
    tag("organize_existing");
    w.key("dir");
    if (!w.opt_path(o.dir)) return bad_path();
    return done();
  }
  VoidResult<std::string> operator()(const request::AutoTune& t) {
    tag("auto_tune");
    w.key("measure");
    w.boolean(t.measure);
    w.key("organize");
    w.boolean(t.organize);
    return done();
  }
};

}  // namespace

// The line in `out` is to be used only when the result is a success.
VoidResult<std::string> encode_request(const Request& req, std::string& out) {
  return encode_tagged<Encoder>(req, out);
}

}  // namespace corv
