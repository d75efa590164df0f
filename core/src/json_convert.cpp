// Value rules and failure texts shared by every record reader. The texts are
// fixed English forms that clients show inside their own messages.
#include "corv/json.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace corv::json {
namespace {

// A received text quoted for a failure message: quote and backslash get a
// backslash, control characters a visible escape.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // The loop variable is unsigned so bytes of 0x80 and above are not taken for values below 0x20.
  // They fall through unchanged, which keeps multi-byte UTF-8 characters whole.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Where a reader walking the text would stand when it refuses this value:
// past a scalar, before an array or object.
std::size_t refusal_offset(const Value& v) {
  return v.kind == Value::Kind::Array || v.kind == Value::Kind::Object ? v.start : v.end;
}

// Takes either integer kind and returns it as T. A number outside T's range is an invalid value,
// any other kind an invalid type. For a u16, 70000 gives "invalid value: integer `70000`, expected
// u16".
template <class T>
Result<T> unsigned_in_range(const Value& v, std::string_view word) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  switch (v.kind) {
    case Value::Kind::U64:
      if (v.u64 > max) return fail(invalid_value(fmt::format("integer `{}`", v.u64), word, v.end));
      return static_cast<T>(v.u64);
    case Value::Kind::I64:
      // The sign must be tested before the cast below. Cast to 64 unsigned bits, -1 becomes the
      // largest u64 and would pass the range check when T is that wide.
      if (v.i64 < 0) return fail(invalid_value(fmt::format("integer `{}`", v.i64), word, v.end));
      if (static_cast<std::uint64_t>(v.i64) > max)
        return fail(invalid_value(fmt::format("integer `{}`", v.i64), word, v.end));
      return static_cast<T>(v.i64);
    default:
      // Floats land here even when they are whole, so 1.0 is refused where 1 is accepted. So are
      // integers too large for 64 bits, since the reader holds those as doubles.
      return fail(invalid_type(v, word));
  }
}

}  // namespace

std::string unexpected_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::U64: return fmt::format("integer `{}`", v.u64);
    case Value::Kind::I64: return fmt::format("integer `{}`", v.i64);
    case Value::Kind::F64: return fmt::format("floating point `{}`", format_f64(v.f64));
    case Value::Kind::String: return "string " + quoted(v.str);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  // The switch names each kind without a default, so a compiler can warn when a new kind is added.
  // This line only serves a kind value outside the enumeration.
  return "value";
}

// Sets the message and offset only. Line and column need the text, so Reader::locate_at adds them.
Error invalid_type(const Value& v, std::string_view expected) {
  Error e;
  e.message = fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected);
  e.offset = refusal_offset(v);
  return e;
}

Error invalid_value(std::string_view unexpected, std::string_view expected, std::size_t offset) {
  Error e;
  e.message = fmt::format("invalid value: {}, expected {}", unexpected, expected);
  e.offset = offset;
  return e;
}

Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  Error e;
  e.message = fmt::format("invalid length {}, expected {}", length, expected);
  e.offset = offset;
  return e;
}

Error missing_field(std::string_view name, std::size_t offset) {
  Error e;
  e.message = fmt::format("missing field `{}`", name);
  e.offset = offset;
  return e;
}

Error duplicate_field(std::string_view name, std::size_t offset) {
  Error e;
  e.message = fmt::format("duplicate field `{}`", name);
  e.offset = offset;
  return e;
}

// The wording follows the count: "`a`", then "`a` or `b`", then "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error unknown_variant(std::string_view got, std::span<const std::string_view> names, std::size_t offset) {
  Error e;
  e.message = fmt::format("unknown variant `{}`, expected {}", got, one_of(names));
  e.offset = offset;
  return e;
}

Result<std::uint64_t> to_u64(const Value& v, std::string_view word) {
  return unsigned_in_range<std::uint64_t>(v, word);
}
Result<std::uint32_t> to_u32(const Value& v) { return unsigned_in_range<std::uint32_t>(v, "u32"); }
Result<std::uint16_t> to_u16(const Value& v) { return unsigned_in_range<std::uint16_t>(v, "u16"); }

Result<bool> to_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return fail(invalid_type(v, "a boolean"));
  return v.boolean;
}

Result<std::string> to_string(const Value& v, std::string_view word) {
  if (v.kind != Value::Kind::String) return fail(invalid_type(v, word));
  return v.str;
}

// Both integer kinds are accepted as well as floats. Beyond 2^53 an integer may be rounded:
// 9007199254740993 becomes 9007199254740992.
Result<double> to_f64(const Value& v) {
  switch (v.kind) {
    case Value::Kind::U64: return static_cast<double>(v.u64);
    case Value::Kind::I64: return static_cast<double>(v.i64);
    case Value::Kind::F64: return v.f64;
    default: return fail(invalid_type(v, "f64"));
  }
}

Result<float> to_f32(const Value& v) {
  switch (v.kind) {
    // Integers go straight to float so they are rounded once, not first to double and then again.
    // The largest u64, about 1.8e19, is far inside float's range, so no clamping is needed.
    case Value::Kind::U64: return static_cast<float>(v.u64);
    case Value::Kind::I64: return static_cast<float>(v.i64);
    case Value::Kind::F64: return narrow_to_f32(v.f64);
    default: return fail(invalid_type(v, "f32"));
  }
}

// Null is a success that holds an empty optional. Any other kind that is not a string fails with
// the same message as to_string.
Result<std::optional<std::string>> to_opt_string(const Value& v, std::string_view word) {
  if (v.kind == Value::Kind::Null) return std::optional<std::string>{};
  auto s = to_string(v, word);
  if (!s) return fail(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<bool>> to_opt_bool(const Value& v) {
  if (v.kind == Value::Kind::Null) return std::optional<bool>{};
  auto b = to_bool(v);
  if (!b) return fail(std::move(b).error());
  return std::optional<bool>(*b);
}

Result<std::optional<double>> to_opt_f64(const Value& v) {
  if (v.kind == Value::Kind::Null) return std::optional<double>{};
  auto d = to_f64(v);
  if (!d) return fail(std::move(d).error());
  return std::optional<double>(*d);
}

float narrow_to_f32(double d) {
  // NaN compares false with everything, so none of the range tests below would catch it.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Halfway between FLT_MAX and the next power of two rounds up to infinity.
  constexpr double limit = 0x1.ffffffp127;
  // The halfway value itself counts as infinity, hence the inclusive test. 3.5e38 becomes
  // infinity, while 3.4028235e38 lies between FLT_MAX and the limit and becomes FLT_MAX.
  if (d >= limit) return std::numeric_limits<float>::infinity();
  if (d <= -limit) return -std::numeric_limits<float>::infinity();
  // A cast from a double outside float's finite range is not defined by the language, so values
  // just past FLT_MAX are clamped by hand. The final cast then only sees values that fit.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

}  // namespace corv::json
