// The JSON text reader. Its failure texts and positions are part of the wire
// (clients show them), so every check happens at the byte where the peer's
// readers find it: a failure "here" points at the last consumed byte, one
// "next" at the byte about to be read.
#include "corv/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corv::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// These are the bytes that stop the fast scan in string_body: the closing quote, an escape, or a
// raw control character. Everything else, including bytes of 0x80 and above, is copied in runs.
bool needs_care(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes. U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogate values are not checked here; escape combines or refuses them before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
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

// When a float literal does not fit a double, tells an overflow (an error)
// from an underflow (zero): the decimal exponent of its first significant
// digit decides. `all_zero` mantissas are zero whatever the exponent.
bool literal_overflows(std::string_view lit) {
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') ++i;
  long long int_digits = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long pos = 0;
  for (; i < lit.size() && is_digit(lit[i]); ++i, ++pos, ++int_digits)
    if (first_nonzero < 0 && lit[i] != '0') first_nonzero = pos;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    for (; i < lit.size() && is_digit(lit[i]); ++i, ++pos)
      if (first_nonzero < 0 && lit[i] != '0') first_nonzero = pos;
  }
  if (first_nonzero < 0) return false;
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    // The cap keeps a very long exponent from overflowing the integer while its remaining digits
    // are still walked over.
    for (; i < lit.size() && is_digit(lit[i]); ++i) exp = std::min(exp * 10 + (lit[i] - '0'), 100000LL);
    if (neg) exp = -exp;
  }
  // For 1e400 this is 1 - 0 - 1 + 400 = 400, an overflow. For 0.001e-400 the first nonzero digit
  // has index 3, so it is 1 - 3 - 1 - 400 = -403, an underflow.
  return (int_digits - first_nonzero - 1) + exp > 0;
}

}  // namespace

Position position_of(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return {line, index - start_of_line};
}

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Returns the next byte that is not whitespace without consuming it, leaving the cursor on it.
// Callers must call advance to move past it. An empty result means the text has ended.
std::optional<unsigned char> Reader::skip_space() {
  while (index_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// The column counts consumed bytes, so it equals the 1-based number of the last byte read: three
// bytes into the first line gives column 3.
Error Reader::error_here(std::string message) const {
  Position p = position_of(text_, index_);
  return Error{std::move(message), p.line, p.column, index_};
}

Error Reader::error_next(std::string message) const {
  // Counting one byte further names the unread byte. At the end of the text there is none, so the
  // position stays at the end.
  std::size_t at = std::min(text_.size(), index_ + 1);
  Position p = position_of(text_, at);
  return Error{std::move(message), p.line, p.column, at};
}

Error Reader::locate(Error e) const { return locate_at(std::move(e), index_); }

Error Reader::locate_at(Error e, std::size_t offset) const {
  // An error that already has a position keeps it, because it was placed closer to the cause. This
  // makes it harmless to locate an error twice.
  if (e.has_position()) return e;
  Position p = position_of(text_, offset);
  e.line = p.line;
  e.column = p.column;
  e.offset = offset;
  return e;
}

// Matches the rest of a literal whose first letter value() has already consumed. The mismatching
// byte is consumed before the failure, so the position names that byte.
VoidResult<Error> Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
    char c = text_[index_++];
    if (c != expected) return fail(error_here("expected ident"));
  }
  return Ok{};
}

Result<Value> Reader::number(bool positive) {
  // For a negative number the caller has consumed the minus sign, so the literal starts one byte
  // back. For a positive one the first digit is still unread.
  std::size_t lit_start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
  unsigned char c = static_cast<unsigned char>(text_[index_++]);
  auto peek = [&]() -> int {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  };
  if (c == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 fails at the 1.
    if (peek() >= '0' && peek() <= '9') return fail(error_next("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (peek() >= '0' && peek() <= '9') ++index_;
  } else {
    return fail(error_here("invalid number"));
  }
  bool is_float = false;
  if (peek() == '.') {
    ++index_;
    is_float = true;
    // The byte after the dot is only peeked at, so a wrong one is reported as "next". The
    // exponent's first digit below is consumed before its check and reported as "here".
    if (!(peek() >= '0' && peek() <= '9')) {
      if (index_ < text_.size()) return fail(error_next("invalid number"));
      return fail(error_next("EOF while parsing a value"));
    }
    while (peek() >= '0' && peek() <= '9') ++index_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    is_float = true;
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ >= text_.size()) return fail(error_here("EOF while parsing a value"));
    unsigned char d = static_cast<unsigned char>(text_[index_++]);
    if (!is_digit(d)) return fail(error_here("invalid number"));
    while (peek() >= '0' && peek() <= '9') ++index_;
  }

  std::string_view lit = text_.substr(lit_start, index_ - lit_start);
  const char* first = lit.data();
  const char* last = lit.data() + lit.size();
  Value v;
  // Without a fraction or exponent, a literal with no minus sign becomes U64 and one with a minus
  // sign I64. 18446744073709551615 still fits U64; one more fails the conversion and falls through
  // to the double below.
  if (!is_float) {
    if (positive) {
      std::uint64_t u = 0;
      if (std::from_chars(first, last, u).ec == std::errc{}) {
        v.kind = Value::Kind::U64;
        v.u64 = u;
        return v;
      }
    } else {
      std::int64_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc{}) {
        v.kind = Value::Kind::I64;
        v.i64 = i;
        return v;
      }
    }
  }
  // Floats, and integers beyond the 64-bit ranges, are held as doubles.
  double d = 0.0;
  auto r = std::from_chars(first, last, d);
  // from_chars reports overflow and underflow with the same code and leaves d unchanged, so the
  // literal's own digits must tell them apart.
  if (r.ec == std::errc::result_out_of_range) {
    if (literal_overflows(lit)) return fail(error_here("number out of range"));
    // An underflow keeps its sign: -1e-400 is read as -0.0.
    d = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc{} || std::isinf(d)) {
    return fail(error_here("number out of range"));
  }
  v.kind = Value::Kind::F64;
  v.f64 = d;
  return v;
}

Result<std::uint16_t> Reader::hex4() {
  // With fewer than four bytes left the cursor moves to the end first, so the failure is placed at
  // the end of the text. This check also covers the four reads in the loop below.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return fail(error_here("EOF while parsing a string"));
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(text_[index_]));
    ++index_;
    if (h < 0) return fail(error_here("invalid escape"));
    // Each digit shifts the earlier ones up four bits, so "20AC" builds 0x2, 0x20, 0x20A, 0x20AC.
    n = static_cast<std::uint16_t>((n << 4) | h);
  }
  return n;
}

// Decodes one escape into out. The caller has already consumed the backslash, and on success the
// cursor stands just past the whole escape, including both halves of a surrogate pair.
VoidResult<Error> Reader::escape(std::string& out) {
  if (index_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
  char c = text_[index_++];
  switch (c) {
    case '"': out += '"'; return Ok{};
    case '\\': out += '\\'; return Ok{};
    case '/': out += '/'; return Ok{};
    case 'b': out += '\b'; return Ok{};
    case 'f': out += '\f'; return Ok{};
    case 'n': out += '\n'; return Ok{};
    case 'r': out += '\r'; return Ok{};
    case 't': out += '\t'; return Ok{};
    case 'u': break;
    default: return fail(error_here("invalid escape"));
  }
  auto n1 = hex4();
  if (!n1) return fail(std::move(n1).error());
  std::uint32_t cp = *n1;
  // The second half of a surrogate pair cannot come first.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (index_ >= text_.size()) return fail(error_here("EOF while parsing a string"));
      char got = text_[index_++];
      if (got != expected) return fail(error_here("unexpected end of hex escape"));
    }
    auto n2 = hex4();
    if (!n2) return fail(std::move(n2).error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
    // Each half carries ten bits above a base of 0x10000. D83D DE00 gives (0x3D << 10 | 0x200) +
    // 0x10000 = 0x1F600.
    cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  }
  // A NUL would silently cut a path or text short once it reaches a C call;
  // it is refused here, where it enters.
  if (cp == 0) return fail(error_here("NUL character (\\u0000) found while parsing a string"));
  append_utf8(out, cp);
  return Ok{};
}

// Reads from just past the opening quote through the closing one. Plain bytes are appended a run
// at a time, and start marks where the run not yet copied begins.
Result<std::string> Reader::string_body() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size() && !needs_care(static_cast<unsigned char>(text_[index_]))) ++index_;
    if (index_ == text_.size()) return fail(error_here("EOF while parsing a string"));
    char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // The check covers the whole decoded string, so it waits for the closing quote, which is
      // consumed first and is where the failure points.
      if (!is_utf8(out)) return fail(error_here("invalid unicode code point"));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (auto st = escape(out); !st) return fail(std::move(st).error());
      // The next run begins after the escape, otherwise its source text would be copied in beside
      // the decoded character.
      start = index_;
      continue;
    }
    // Stepping over the control character first makes the failure point at it.
    ++index_;
    return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

VoidResult<Error> Reader::enter() {
  // The level that brings the counter to zero is refused, so a counter of 3 allows two open
  // levels. This bounds the recursion between value() and the two body readers, and with it the
  // stack use.
  if (--depth_left_ == 0) return fail(error_next("recursion limit exceeded"));
  return Ok{};
}

// Returns true with the cursor on the key's opening quote, or false with it on the closing brace;
// neither is consumed. The caller starts with first set to true and passes the same variable each
// time, as the first key needs no comma before it.
Result<bool> Reader::next_key(bool& first) {
  auto p = skip_space();
  if (!p) return fail(error_next("EOF while parsing an object"));
  if (*p == '}') return false;
  if (*p == ',' && !first) {
    advance();
    p = skip_space();
  } else if (first) {
    // A comma before the first key also comes through here and is then refused below as "key must
    // be a string".
    first = false;
  } else {
    return fail(error_next("expected `,` or `}`"));
  }
  if (!p) return fail(error_next("EOF while parsing a value"));
  if (*p == '"') return true;
  // An empty object has already returned above, so a brace here can only follow a comma.
  if (*p == '}') return fail(error_next("trailing comma"));
  return fail(error_next("key must be a string"));
}

VoidResult<Error> Reader::colon() {
  auto p = skip_space();
  if (!p) return fail(error_next("EOF while parsing an object"));
  if (*p != ':') return fail(error_next("expected `:`"));
  advance();
  return Ok{};
}

// Consumes the closing brace that next_key leaves unread when it returns false.
VoidResult<Error> Reader::end_object() {
  auto p = skip_space();
  if (!p) return fail(error_next("EOF while parsing an object"));
  if (*p == '}') {
    advance();
    return Ok{};
  }
  if (*p == ',') return fail(error_next("trailing comma"));
  return fail(error_next("trailing characters"));
}

VoidResult<Error> Reader::finish() {
  // Whitespace after the value is allowed, anything else is not.
  if (skip_space()) return fail(error_next("trailing characters"));
  return Ok{};
}

Result<Value> Reader::array_body() {
  Value v;
  v.kind = Value::Kind::Array;
  bool first = true;
  for (;;) {
    auto p = skip_space();
    if (!p) return fail(error_next("EOF while parsing a list"));
    if (*p == ']') break;
    // In "[,1]" the comma arrives while first is still set, so it is left for value() to refuse as
    // "expected value".
    if (*p == ',' && !first) {
      advance();
      p = skip_space();
      if (!p) return fail(error_next("EOF while parsing a value"));
      if (*p == ']') return fail(error_next("trailing comma"));
    } else if (first) {
      first = false;
    } else {
      return fail(error_next("expected `,` or `]`"));
    }
    auto item = value();
    // The first failing item ends the whole array, and its error already carries a position.
    if (!item) return item;
    v.items.push_back(std::move(*item));
  }
  advance();
  return v;
}

Result<Value> Reader::object_body() {
  Value v;
  v.kind = Value::Kind::Object;
  bool first = true;
  for (;;) {
    auto more = next_key(first);
    if (!more) return fail(std::move(more).error());
    if (!*more) break;
    // Steps over the opening quote that next_key left in place, as string_body expects.
    advance();
    Member m;
    auto key = string_body();
    if (!key) return fail(std::move(key).error());
    m.key = std::move(*key);
    // The offset just past the key's closing quote is kept so that later failures about the key
    // can point there.
    m.key_end = index_;
    if (auto st = colon(); !st) return fail(std::move(st).error());
    auto val = value();
    if (!val) return val;
    m.value = std::move(*val);
    // Members stay in text order and repeated keys are all kept; nothing here looks for
    // duplicates.
    v.members.push_back(std::move(m));
  }
  if (auto st = end_object(); !st) return fail(std::move(st).error());
  return v;
}

// Reads one value of any kind after optional whitespace and records its byte range. Arrays and
// objects call back into it for their contents.
Result<Value> Reader::value() {
  auto p = skip_space();
  if (!p) return fail(error_next("EOF while parsing a value"));
  std::size_t start = index_;
  Result<Value> out = Value{};
  switch (*p) {
    case 'n':
      advance();
      // Nothing is set after the match: null relies on the kind a fresh Value starts with.
      if (auto st = ident("ull"); !st) return fail(std::move(st).error());
      break;
    case 't':
    case 'f': {
      advance();
      // p holds a copy of the byte, so it still tells the two literals apart after the cursor has
      // moved.
      bool b = *p == 't';
      if (auto st = ident(b ? "rue" : "alse"); !st) return fail(std::move(st).error());
      out->kind = Value::Kind::Bool;
      out->boolean = b;
      break;
    }
    case '-':
      advance();
      out = number(false);
      break;
    case '"': {
      advance();
      auto s = string_body();
      if (!s) return fail(std::move(s).error());
      out->kind = Value::Kind::String;
      out->str = std::move(*s);
      break;
    }
    case '[':
    case '{': {
      // The depth is checked before the bracket is consumed, so a refusal points at the bracket.
      if (auto st = enter(); !st) return fail(std::move(st).error());
      advance();
      out = *p == '[' ? array_body() : object_body();
      // The level is given back whether or not the body succeeded, so each successful enter is
      // matched.
      leave();
      break;
    }
    default:
      if (is_digit(*p)) {
        out = number(true);
        break;
      }
      return fail(error_next("expected value"));
  }
  if (!out) return out;
  // The range runs from the first byte to just past the last. refusal_offset picks one of these
  // two ends when the value is later refused.
  out->start = start;
  out->end = index_;
  return out;
}

// Builds the error for a value of the wrong kind at the cursor. Whitespace must already be
// skipped, since the byte at the cursor picks the branch.
Error Reader::invalid_type_here(std::string_view expected) {
  // Scalars are read first so the failure points at their last byte;
  // arrays and objects are left unread.
  unsigned char c = index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
  if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
    auto v = value();
    // A malformed scalar reports its own syntax error in place of the type mismatch.
    if (!v) return std::move(v).error();
    return locate(invalid_type(*v, expected));
  }
  if (c == '[' || c == '{') {
    // The kind alone is enough, as the message says only "sequence" or "map". The cursor has not
    // moved, so the position is just before the bracket.
    Value v;
    v.kind = c == '[' ? Value::Kind::Array : Value::Kind::Object;
    return locate(invalid_type(v, expected));
  }
  return error_next("expected value");
}

// Accepts exactly one value with nothing but whitespace around it. Empty text fails in value() as
// an unexpected end.
Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.value();
  if (!v) return v;
  if (auto st = r.finish(); !st) return fail(std::move(st).error());
  return v;
}

}  // namespace corv::json
