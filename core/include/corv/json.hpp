#pragma once
// The strict JSON reader and writer that every record of the system goes
// through. Off-the-shelf parsers cannot give what the wire needs: member order
// and repeated keys kept, a depth limit, fixed failure texts with the exact
// line and column, and the shortest float forms in the field's own precision.
#include "corv/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corv::json {

struct Member;

// One parsed value, kept whole. Numbers keep the form they were written in:
// a plain non-negative integer that fits is U64, a negative one that fits is
// I64, anything else (fraction, exponent, too large) is F64.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0.0;
  std::string str;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object: text order, repeats included
  std::size_t start = 0;        // offset of the value's first byte
  std::size_t end = 0;          // offset just past its last byte
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // offset just past the key's closing quote
  Value value;
};

// A failure. Failures of the text itself carry a line and column (line 0:
// none); failures met while converting a held value carry only `offset`, the
// place where a reader walking the text would have stopped, so that a caller
// that wants a position can still give one.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone.
  std::string text() const;
};

template <class T>
using Result = corv::Result<T, Error>;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
// Line counted from 1; column = bytes from the start of the line up to
// `index` (so the byte at `index - 1` has that 1-based column).
Position position_of(std::string_view text, std::size_t index);

// Walks one JSON text. Decoders drive it token by token where the order of
// failures matters (an envelope and its tag), and take whole values with
// `value()` elsewhere.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, not consumed, or nullopt at the end.
  std::optional<unsigned char> skip_space();
  void advance() { ++index_; }
  std::size_t offset() const { return index_; }
  std::string_view text() const { return text_; }

  // A failure at the last consumed byte, or at the next byte.
  Error error_here(std::string message) const;
  Error error_next(std::string message) const;
  // Gives a positionless failure the current position.
  Error locate(Error e) const;
  Error locate_at(Error e, std::size_t offset) const;

  // One whole value of any kind.
  Result<Value> value();
  // A string's text, the opening quote already consumed.
  Result<std::string> string_body();
  // Description of the next value for an invalid-type failure, consuming
  // scalars as the failure is found after them ("expected value" and syntax
  // failures come out as such).
  Error invalid_type_here(std::string_view expected);

  // Object and array walking.
  VoidResult<Error> enter();  // one nesting level more; the limit is 127
  void leave() { ++depth_left_; }
  // Positions on the next key's opening quote; false at the closing brace
  // (left unconsumed).
  Result<bool> next_key(bool& first);
  VoidResult<Error> colon();
  VoidResult<Error> end_object();
  // Only white space may follow the value.
  VoidResult<Error> finish();

 private:
  Result<Value> number(bool positive);
  VoidResult<Error> escape(std::string& out);
  Result<std::uint16_t> hex4();
  VoidResult<Error> ident(std::string_view rest);
  Result<Value> array_body();
  Result<Value> object_body();

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_left_ = 128;
};

// Parses a whole text as one value followed only by white space.
Result<Value> parse(std::string_view text);

// ---- value rules and failure texts shared by every record reader ----

// "integer `5`", "floating point `7.0`", "string \"x\"", "null", ...
std::string unexpected_text(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected, std::size_t offset);
Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset);
Error missing_field(std::string_view name, std::size_t offset = 0);
Error duplicate_field(std::string_view name, std::size_t offset = 0);
Error unknown_variant(std::string_view got, std::span<const std::string_view> names, std::size_t offset);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

Result<std::uint64_t> to_u64(const Value& v, std::string_view word = "u64");
Result<std::uint32_t> to_u32(const Value& v);
Result<std::uint16_t> to_u16(const Value& v);
Result<bool> to_bool(const Value& v);
Result<std::string> to_string(const Value& v, std::string_view word = "a string");
Result<double> to_f64(const Value& v);
Result<float> to_f32(const Value& v);
// Optional forms: null gives none, anything else goes through the base rule.
Result<std::optional<std::string>> to_opt_string(const Value& v, std::string_view word = "a string");
Result<std::optional<bool>> to_opt_bool(const Value& v);
Result<std::optional<double>> to_opt_f64(const Value& v);

// A double narrowed to single precision; beyond its range it becomes an
// infinity rather than undefined behaviour.
float narrow_to_f32(double d);

// Checks one object's members against a record's keys: unknown keys are
// skipped, a known key met twice fails, each known key's value is handed to
// `read(index, value)` when first met.
template <class F>
VoidResult<Error> read_members(std::span<const Member> members, std::span<const std::string_view> keys,
                           std::vector<bool>& seen, F&& read) {
  seen.assign(keys.size(), false);
  for (const Member& m : members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (m.key != keys[i]) continue;
      if (seen[i]) return fail(duplicate_field(keys[i], m.key_end));
      seen[i] = true;
      if (auto st = read(i, m.value); !st) return fail(std::move(st).error());
      break;
    }
  }
  return Ok{};
}

// One object of an internally tagged enumeration: the member `tag_key`, found
// wherever it stands, names the variant (an index into `tags`); every other
// member is held whole, in order, repeats included, for a later pass.
// Failures carry their position; a value other than an object is refused as
// an invalid type of `what` (e.g. "internally tagged enum Request").
struct Tagged {
  std::size_t tag = 0;
  std::vector<Member> fields;
};
Result<Tagged> read_tagged(Reader& r, std::string_view tag_key, std::span<const std::string_view> tags,
                           std::string_view what);

// ---- writing ----

// Shortest round-trip forms: fixed notation for decimal exponents -5..15
// (double) and -6..12 (float), else 1e+16 / 1.5e-7; NaN and infinities null.
std::string format_f64(double d);
std::string format_f32(float f);
bool is_utf8(std::string_view s);

// Appends JSON to a string, compact or indented by two spaces per level.
class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  void u64(std::uint64_t n);
  void boolean(bool b);
  void null();
  void f64(double d);
  void f32(float f);
  void opt_string(const std::optional<std::string>& s);
  // A path is written as its bytes; false (nothing written) when they are
  // not UTF-8.
  [[nodiscard]] bool path(std::string_view p);
  [[nodiscard]] bool opt_path(const std::optional<std::string>& p);

 private:
  struct Frame {
    bool array;
    bool has_value;
  };
  void before_value();
  void newline_indent();
  void escaped(std::string_view s);

  std::string& out_;
  bool pretty_;
  std::vector<Frame> frames_;
};

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

}  // namespace corv::json
