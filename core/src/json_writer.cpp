// The JSON writer. Float forms are built from std::to_chars' shortest digits
// in the value's own precision (a float 0.8 is "0.8", not the digits of its
// double widening) and laid out by the fixed/exponent rule of the wire.
#include "corv/json.hpp"

#include <charconv>
#include <cmath>

namespace corv::json {
namespace {

// The scientific text is split into bare digits and an exponent, and the point is then put back by
// hand: fixed form when the exponent lies within the two bounds, both included, exponent form
// otherwise.
template <class F>
std::string format_float(F value, int lowest_fixed, int highest_fixed) {
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out += '-';
  F mag = std::fabs(value);
  // Zero is settled here, after the sign, so negative zero gives "-0.0".
  if (mag == 0) return out + "0.0";

  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars takes a minus sign but rejects a plus, and would leave exp at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  const int n = static_cast<int>(digits.size());
  if (exp >= lowest_fixed && exp <= highest_fixed) {
    if (exp >= 0) {
      // 1500 has digits "15" and exponent 3: two zeros fill up the integer part, giving "1500.0".
      // 12.5 has "125" and exponent 1, so the point falls after two digits.
      if (n <= exp + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp + 1 - n), '0');
        out += ".0";
      } else {
        out += digits.substr(0, static_cast<std::size_t>(exp + 1));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exp + 1));
      }
    } else {
      out += "0.";
      // 0.00012 has digits "12" and exponent -4, so three zeros come before them.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

}  // namespace

// The bounds are decimal exponents: 1e15 is written out in full with ".0", 1e16 becomes "1e+16",
// 0.00001 stays fixed and 0.000001 becomes "1e-6".
std::string format_f64(double d) { return format_float(d, -5, 15); }
std::string format_f32(float f) { return format_float(f, -6, 12); }

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    // Only the second byte has a range that depends on the lead byte: the narrower ones shut out
    // overlong forms (E0, F0) and values past U+10FFFF (F4). C0 and C1 could only begin overlong
    // forms, so they fail as leads.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails before its missing bytes are read.
    if (i + static_cast<std::size_t>(len) > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (int k = 2; k < len; ++k) {
      unsigned char ck = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

// Every value passes here before its own text, which places the comma and line break between array
// elements.
void Writer::before_value() {
  if (frames_.empty() || !frames_.back().array) return;  // a member's value: key() placed it
  Frame& f = frames_.back();
  if (f.has_value) out_ += ',';
  f.has_value = true;
  if (pretty_) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after before_value(), which must see the enclosing frame.
  frames_.push_back({false, false});
}

void Writer::end_object() {
  bool had = frames_.back().has_value;
  // Popped before the line break, so the closing brace lines up with the parent's indent; an empty
  // object stays "{}" in pretty form too.
  frames_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true, false});
}

void Writer::end_array() {
  bool had = frames_.back().has_value;
  frames_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

// Needs an open object: the innermost frame is used without a check. The comma is placed here, so
// exactly one value must follow.
void Writer::key(std::string_view k) {
  Frame& f = frames_.back();
  if (f.has_value) out_ += ',';
  f.has_value = true;
  if (pretty_) newline_indent();
  escaped(k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::escaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  // Read as unsigned, so bytes from 0x80 up are copied as they are and not taken for control
  // characters. UTF-8 is not checked here.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
}

void Writer::string(std::string_view s) {
  before_value();
  escaped(s);
}

void Writer::u64(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::f64(double d) {
  before_value();
  out_ += format_f64(d);
}

void Writer::f32(float f) {
  before_value();
  out_ += format_f32(f);
}

void Writer::opt_string(const std::optional<std::string>& s) {
  if (s)
    string(*s);
  else
    null();
}

// Checked before anything is written: on false the output is unchanged, and a key already placed
// still lacks its value.
bool Writer::path(std::string_view p) {
  if (!is_utf8(p)) return false;
  string(p);
  return true;
}

// An absent path is written as null and counts as success; false means only text that is not
// UTF-8.
bool Writer::opt_path(const std::optional<std::string>& p) {
  if (!p) {
    null();
    return true;
  }
  return path(*p);
}

}  // namespace corv::json
