// The organizer log is the only JSON this library reads outside the protocol
// records; its reader follows the same rules (first failure wins, duplicate
// and missing fields named, position inside the line) on a record of four
// keys, so a small dedicated reader keeps it self-contained.
#include "entry_json.hpp"

#include "path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace corv {
namespace {

// Appends `s` as a quoted JSON string. Quotes, backslashes and bytes below 0x20 are escaped, so a
// path containing a line break still fits on one log line; other bytes, those of multi-byte UTF-8
// characters included, are copied unchanged. The UTF-8 is not checked here but in encode_entry.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the `<
    // 0x20` test below; the cast keeps it at 195.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// skip_value calls itself once per nested container, so this bound keeps a line full of brackets
// from exhausting the stack.
constexpr int max_depth = 128;

// Single-pass reader with one cursor, i_. A step that fails stores its text in err_ and returns
// false or nullopt, and callers pass that up at once, so the first failure is the one reported. It
// holds a view, so the text must outlive the reader.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : s_(text) {}

  // Takes the keys in any order; `time`, `from` and `to` are required and `run` is optional. A
  // slot stays empty until its value has been read in full, which is how both repeated and missing
  // fields are noticed.
  Result<Entry, std::string> entry() {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    if (peek() != '{') {
      // The wrong value is consumed first so that the message can name it; if it is malformed
      // itself, that syntax error is reported instead.
      auto kind = describe_value();
      if (!kind) return fail(err_);
      return error_after(fmt::format("invalid type: {}, expected struct Entry", *kind));
    }
    ++i_;
    std::optional<std::uint64_t> time, run;
    std::optional<std::string> from, to;
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) return error_here("EOF while parsing an object");
      // Tested before the comma, so `{}` ends the loop normally and fails below for its missing
      // fields, not for its syntax.
      if (peek() == '}') {
        ++i_;
        break;
      }
      if (!first) {
        if (peek() != ',') return error_here("expected `,` or `}`");
        ++i_;
        skip_ws();
        if (at_end()) return error_here("EOF while parsing a value");
        // Without this test `{"time":1,}` would be reported as "key must be a string".
        if (peek() == '}') return error_here("trailing comma");
      }
      first = false;
      if (peek() != '"') return error_here("key must be a string");
      ++i_;
      auto key = string_body();
      if (!key) return fail(err_);
      // A repeated field is refused as soon as its key has been read.
      if ((*key == "time" && time) || (*key == "run" && run) || (*key == "from" && from) || (*key == "to" && to)) {
        return error_after(fmt::format("duplicate field `{}`", *key));
      }
      skip_ws();
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() != ':') return error_here("expected `:`");
      ++i_;
      skip_ws();
      if (at_end()) return error_here("EOF while parsing a value");
      bool ok = true;
      if (*key == "time") {
        ok = read_u64_field(time);
      } else if (*key == "run") {
        ok = read_u64_field(run);
      } else if (*key == "from") {
        ok = read_path_field(from);
      } else if (*key == "to") {
        ok = read_path_field(to);
      } else {
        // Unknown keys are tolerated, even repeated ones, but their values must still be
        // well-formed JSON.
        ok = skip_value(0);
      }
      if (!ok) return fail(err_);
    }
    // Checked before trailing text, so a line with both faults is reported for the missing field.
    if (!time) return error_after("missing field `time`");
    if (!from) return error_after("missing field `from`");
    if (!to) return error_after("missing field `to`");
    skip_ws();
    if (!at_end()) return error_here("trailing characters");
    // A line without `run` is read as run 0.
    return Entry{*time, std::filesystem::path(*from), std::filesystem::path(*to), run.value_or(0)};
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // Does no bounds check: callers must have ruled out at_end() first.
  char peek() const { return s_[i_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  // A fault at the character under the cursor, or after what was consumed.
  bool set_error(std::string_view msg, std::size_t column) {
    err_ = fmt::format("{} at line 1 column {}", msg, column);
    return false;
  }
  // At the end of the line the position is that of the last character.
  bool err_here(std::string_view msg) { return set_error(msg, std::min(i_ + 1, s_.size())); }
  // With i_ bytes consumed, i_ is also the one-based column of the last of them: after `12` at the
  // start of a line, the column is 2. Columns count bytes, not characters.
  bool err_after(std::string_view msg) { return set_error(msg, i_); }
  Unexpected<std::string> error_here(std::string_view msg) { err_here(msg); return fail(err_); }
  Unexpected<std::string> error_after(std::string_view msg) { err_after(msg); return fail(err_); }

  // Must not be called at the end of the text. number() consumes the whole token before it is
  // judged, so the messages can quote it: `1e3` is refused as floating point, and `-0` as a
  // negative integer although its value would fit.
  bool read_u64_field(std::optional<std::uint64_t>& slot) {
    const std::size_t start = i_;
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
      bool is_float = false;
      if (!number(is_float)) return false;
      const std::string_view text = s_.substr(start, i_ - start);
      if (is_float) return err_after(fmt::format("invalid type: floating point `{}`, expected u64", text));
      if (text.front() == '-') return err_after(fmt::format("invalid value: integer `{}`, expected u64", text));
      std::uint64_t v = 0;
      const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The token is known to be all digits here, so this catches overflow: 18446744073709551616
      // is one more than a u64 can hold.
      if (ec != std::errc() || p != text.data() + text.size()) return err_after("number out of range");
      slot = v;
      return true;
    }
    auto kind = describe_value();
    if (!kind) return false;
    return err_after(fmt::format("invalid type: {}, expected u64", *kind));
  }

  bool read_path_field(std::optional<std::string>& slot) {
    if (peek() != '"') {
      auto kind = describe_value();
      if (!kind) return false;
      return err_after(fmt::format("invalid type: {}, expected path string", *kind));
    }
    ++i_;
    auto text = string_body();
    if (!text) return false;
    // A NUL would silently cut the path short in every system call.
    if (text->find('\0') != std::string::npos) return err_after("invalid value: path with a NUL byte, expected path string");
    slot = std::move(*text);
    return true;
  }

  // Consumes a value that is not of the expected type and names it as the
  // type error does.
  std::optional<std::string> describe_value() {
    const std::size_t start = i_;
    const char c = peek();
    if (c == '"') {
      ++i_;
      auto text = string_body();
      if (!text) return std::nullopt;
      return fmt::format("string \"{}\"", *text);
    }
    if (c == '{' || c == '[') {
      if (!skip_value(0)) return std::nullopt;
      return std::string(c == '{' ? "map" : "sequence");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool is_float = false;
      if (!number(is_float)) return std::nullopt;
      return fmt::format("{} `{}`", is_float ? "floating point" : "integer", s_.substr(start, i_ - start));
    }
    // Any other first character makes skip_value fail with its own message, so past this line the
    // word is true, false or null.
    if (!skip_value(0)) return std::nullopt;
    const std::string_view word = s_.substr(start, i_ - start);
    if (word == "null") return std::string("null");
    return fmt::format("boolean `{}`", word);
  }

  // Compares letter by letter so that the error falls on the first wrong one: `trux` fails at its
  // fourth character. What follows the word is left to the caller.
  bool literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return err_here("EOF while parsing a value");
      if (peek() != expected) return err_here("expected ident");
      ++i_;
    }
    return true;
  }

  // Consumes one number by the JSON grammar without computing its value. is_float is set for a
  // fraction or an exponent but not cleared, so callers must pass it in as false.
  bool number(bool& is_float) {
    if (peek() == '-') {
      ++i_;
      if (at_end()) return err_here("EOF while parsing a value");
    }
    if (peek() == '0') {
      ++i_;
      // Leading zeros are refused: for `01` the error points at the 1.
      if (!at_end() && peek() >= '0' && peek() <= '9') return err_here("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return err_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return err_here("EOF while parsing a value");
      // The point needs a digit after it, so `1.x` is refused here and a bare `1.` one line
      // earlier.
      if (!(peek() >= '0' && peek() <= '9')) return err_here("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return err_here("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return err_here("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    return true;
  }

  // Reads exactly four hex digits, highest first: `00e9` gives 0, 0, 14 and then 14 * 16 + 9 =
  // 233.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return err_here("EOF while parsing a string");
      const char c = peek();
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return err_here("invalid escape");
      out = out * 16 + d;
      ++i_;
    }
    return true;
  }

  // Writes a code point as one to four bytes. 0xE9 takes the two-byte branch: 0xC0 | 3 = 0xC3,
  // then 0x80 | 0x29 = 0xA9. Surrogates must not get here; string_body joins or refuses them
  // first.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // After the opening quote; the whole text is already known to be UTF-8.
  std::optional<std::string> string_body() {
    std::string out;
    for (;;) {
      if (at_end()) {
        err_here("EOF while parsing a string");
        return std::nullopt;
      }
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return out;
      }
      // Control characters are accepted in escaped form alone, which is how append_json_string
      // writes them.
      if (c < 0x20) {
        err_here("control character (\\u0000-\\u001F) found while parsing a string");
        return std::nullopt;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) {
        err_here("EOF while parsing a string");
        return std::nullopt;
      }
      const char e = peek();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return std::nullopt;
          // Code points above 0xFFFF are written as two escapes, high half first, so a low half
          // met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            err_after("lone trailing surrogate in hex escape");
            return std::nullopt;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_end() || peek() != '\\' || i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') {
              err_after("unexpected end of hex escape");
              return std::nullopt;
            }
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return std::nullopt;
            if (low < 0xDC00 || low > 0xDFFF) {
              err_after("lone leading surrogate in hex escape");
              return std::nullopt;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // The cursor has already passed the escape letter; stepping back makes the column point
          // at it.
          --i_;
          err_here("invalid escape");
          return std::nullopt;
      }
    }
  }

  // Checks one value of any type and discards it; strings are decoded too, so a bad escape in an
  // ignored field still fails the line. `depth` is the number of skipped containers already open
  // around the value: 128 may nest, the 129th is refused.
  bool skip_value(int depth) {
    if (at_end()) return err_here("EOF while parsing a value");
    const char c = peek();
    switch (c) {
      case '"': {
        ++i_;
        return string_body().has_value();
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{':
      case '[': {
        if (depth + 1 > max_depth) return err_here("recursion limit exceeded");
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        ++i_;
        bool first = true;
        for (;;) {
          skip_ws();
          if (at_end()) return err_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
          // As in entry(), testing for the end first lets an empty container through, while `[1,]`
          // is caught below as a trailing comma.
          if (peek() == close) {
            ++i_;
            return true;
          }
          if (!first) {
            if (peek() != ',') return err_here(object ? "expected `,` or `}`" : "expected `,` or `]`");
            ++i_;
            skip_ws();
            if (at_end()) return err_here("EOF while parsing a value");
            if (peek() == close) return err_here("trailing comma");
          }
          first = false;
          if (object) {
            if (peek() != '"') return err_here("key must be a string");
            ++i_;
            if (!string_body()) return false;
            skip_ws();
            if (at_end()) return err_here("EOF while parsing an object");
            if (peek() != ':') return err_here("expected `:`");
            ++i_;
            skip_ws();
          }
          // Text that ends after the colon is caught by the first test of this call.
          if (!skip_value(depth + 1)) return false;
        }
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          bool is_float = false;
          return number(is_float);
        }
        return err_here("expected value");
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string err_;
};

}  // namespace

// Produces one line without its line break, such as {"time":5,"from":"/a","to":"/b","run":2}. The
// path bytes are copied into the JSON text, so both paths must be valid UTF-8; otherwise the entry
// is refused before anything is written.
Result<std::string, OrganizerError> encode_entry(const Entry& entry) {
  const std::string& from = entry.from.native();
  const std::string& to = entry.to.native();
  if (!utf8_valid(from) || !utf8_valid(to)) {
    return fail(OrganizerError::corrupt_log("path contains invalid UTF-8 characters"));
  }
  // fmt prints a doubled brace as a single one; the closing brace comes from the last format
  // string below, after the run number.
  std::string out = fmt::format("{{\"time\":{},\"from\":", entry.time);
  append_json_string(out, from);
  out += ",\"to\":";
  append_json_string(out, to);
  out += fmt::format(",\"run\":{}}}", entry.run);
  return out;
}

Result<Entry, std::string> decode_entry_line(std::string_view line) { return LineReader(line).entry(); }

}  // namespace corv
