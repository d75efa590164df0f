#pragma once
// What the request and reply writers share: an object tagged by "type", and
// a whole message built aside so that a failed write appends nothing.
#include "corv/json.hpp"
#include "corv/result.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace corv {

struct TaggedEncoder {
  json::Writer& w;

  void tag(std::string_view t) {
    w.begin_object();
    w.key("type");
    w.string(t);
  }
  VoidResult<std::string> done() {
    w.end_object();
    return Ok{};
  }
  static VoidResult<std::string> bad_path() { return fail(std::string(json::kInvalidUtf8Path)); }
};

template <class Encoder, class Message>
VoidResult<std::string> encode_tagged(const Message& message, std::string& out) {
  std::string text;
  json::Writer w(text);
  if (auto st = std::visit(Encoder{{w}}, message); !st) return st;
  out += text;
  return Ok{};
}

}  // namespace corv
