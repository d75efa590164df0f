#include "corv/config_file.hpp"

#include "corv/file_read.hpp"

#include "corv/paths.hpp"
#include "own_link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace corv {
namespace {

constexpr std::string_view kInvalidPrefix = "Arquivo de configuração inválido: ";

// ---------------------------------------------------------------- keys

using Field = std::variant<std::string Config::*, bool Config::*, std::uint64_t Config::*,
                           std::uint32_t Config::*, std::uint16_t Config::*, double Config::*,
                           float Config::*>;

struct Key {
  std::string_view name;
  Field field;
  std::string_view type_name;  // as named in "expected ..." descriptions
};

const Key kKeys[] = {
    {"download_dir", &Config::download_dir, "a string"},
    {"connections_per_download", &Config::connections_per_download, "usize"},
    {"max_concurrent_downloads", &Config::max_concurrent_downloads, "usize"},
    {"max_connections_per_host", &Config::max_connections_per_host, "usize"},
    {"max_retries", &Config::max_retries, "u32"},
    {"organize", &Config::organize, "a boolean"},
    {"auto_start", &Config::auto_start, "a boolean"},
    {"speed_limit_kib", &Config::speed_limit_kib, "u64"},
    {"proxy", &Config::proxy, "a string"},
    {"user_agent", &Config::user_agent, "a string"},
    {"connect_timeout_secs", &Config::connect_timeout_secs, "u64"},
    {"read_timeout_secs", &Config::read_timeout_secs, "u64"},
    {"torrent_enabled", &Config::torrent_enabled, "a boolean"},
    {"seed_ratio", &Config::seed_ratio, "f64"},
    {"torrent_port", &Config::torrent_port, "u16"},
    {"torrent_download_limit_kib", &Config::torrent_download_limit_kib, "u64"},
    {"torrent_upload_limit_kib", &Config::torrent_upload_limit_kib, "u64"},
    {"theme", &Config::theme, "a string"},
    {"ui_scale", &Config::ui_scale, "f32"},
    {"setup_done", &Config::setup_done, "a boolean"},
    {"launch_at_login", &Config::launch_at_login, "a boolean"},
};
static_assert(std::size(kKeys) == 21);

const Key* find_key(std::string_view name) {
  for (const Key& k : kKeys)
    if (k.name == name) return &k;
  return nullptr;
}

bool is_integer_key(const Key& k) {
  return std::holds_alternative<std::uint64_t Config::*>(k.field) ||
         std::holds_alternative<std::uint32_t Config::*>(k.field) ||
         std::holds_alternative<std::uint16_t Config::*>(k.field);
}

bool is_float_key(const Key& k) {
  return std::holds_alternative<double Config::*>(k.field) || std::holds_alternative<float Config::*>(k.field);
}

// ---------------------------------------------------------------- text helpers

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t codepoints(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// The source line `line` (1-based), without its line ending.
std::string_view source_line(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

// Byte offset of (line, column), columns counted in code points as the
// parser counts them.
std::size_t byte_offset(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  std::size_t i = start;
  for (std::size_t c = 1; c < column && i < text.size(); ++c) {
    ++i;
    while (i < text.size() && is_continuation(text[i])) ++i;
  }
  return i;
}

template <class T>
std::string decimal(T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// "TOML parse error at line L, column C", the line, a marker under the fault
// (as wide as the faulty value when it sits on one line) and the reason.
std::string located_error(std::string_view text, const toml::source_region& where, std::string_view reason) {
  const std::size_t line = where.begin.line == 0 ? 1 : where.begin.line;
  const std::size_t column = where.begin.column == 0 ? 1 : where.begin.column;
  const std::string_view content = source_line(text, line);
  std::size_t width = 1;
  if (where.end.line == where.begin.line && where.end.column > where.begin.column)
    width = where.end.column - where.begin.column;
  const std::size_t room = codepoints(content) >= column ? codepoints(content) - column + 1 : 0;
  width = std::max<std::size_t>(1, std::min(width, room));

  const std::string line_no = decimal(line);
  const std::string gutter(line_no.size() + 1, ' ');
  std::string out = "TOML parse error at line " + line_no + ", column " + decimal(column) + "\n";
  out += gutter + "|\n";
  out += line_no + " | ";
  // A control character of the faulty line is shown as U+FFFD, one column wide.
  for (char ch : content) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && ch != '\t') || c == 0x7F)
      out += "\xEF\xBF\xBD";
    else
      out += ch;
  }
  out += "\n" + gutter + "|" + std::string(column, ' ') + std::string(width, '^') + "\n";
  out += reason;
  return out;
}

// Shortest round-trip digits, laid out positionally. to_chars in its fixed
// format would print the exact binary value of large numbers (DBL_MAX gets
// 309 significant digits); the shortest digits padded with zeros read back
// just as well and are what the file format promises.
template <class F>
std::string float_form(F v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // d[.ddd]e[+-]xx
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  std::string out = std::signbit(v) ? "-" : "";
  const int n = static_cast<int>(digits.size());
  if (exp >= n - 1) {
    out += digits + std::string(static_cast<std::size_t>(exp - (n - 1)), '0') + ".0";
  } else if (exp >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

// How a string value is shown in a description, quoted and escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          out += "\\u{" + std::string(buf, r.ptr) + "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string unexpected(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + quoted(n.as_string()->get());
    case toml::node_type::integer: return "integer `" + decimal(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_form(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    default: return "datetime";
  }
}

// ---------------------------------------------------------------- long numbers
//
// Two forms that this writer produces are beyond toml++: integers above the
// signed 64-bit range (the unsigned 64-bit keys are written as they are, up to
// 18446744073709551615), and positional floats longer than its 128-character
// limit (a seed ratio of 1e-200 is written with 200 zeros). When the parser
// refuses such a number, the number is replaced in place by a quoted
// placeholder of the same width, so every position stays valid, and the parse
// is repeated; the reader then takes the number from the placeholder. A
// placeholder anywhere but as the value of a top-level key of the matching
// type brings back the parser's original refusal.

struct Patched {
  toml::source_position at;  // where the placeholder string begins
  std::variant<std::uint64_t, double> value;
  std::string error;  // the parser's refusal, shown when the value is not ours
};

bool patch_number(std::string& work, const toml::parse_error& e, Patched& out) {
  const std::string_view desc = e.description();
  const bool big_int = desc.find("decimal integer") != std::string_view::npos &&
                       desc.ends_with("is not representable in 64 bits");
  const bool long_float = desc.find("floating-point") != std::string_view::npos &&
                          desc.find("exceeds length limit of") != std::string_view::npos;
  if (!big_int && !long_float) return false;

  const auto& pos = e.source().begin;
  const std::size_t off = std::min(byte_offset(work, pos.line, pos.column), work.size());
  auto body = [&](std::size_t i) { return (work[i] >= '0' && work[i] <= '9') || (long_float && work[i] == '.'); };
  std::size_t begin = off, end = off;
  while (end < work.size() && body(end)) ++end;
  while (begin > 0 && body(begin - 1)) --begin;
  if (long_float && begin > 0 && work[begin - 1] == '-') --begin;
  auto plain_edge = [&](std::size_t i) {
    char c = work[i];
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-');
  };
  if (end - begin < 3 || (begin > 0 && !plain_edge(begin - 1)) || (end < work.size() && !plain_edge(end)))
    return false;
  const std::string_view token = std::string_view(work).substr(begin, end - begin);

  if (big_int) {
    std::uint64_t value = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.front() == '0' || r.ec != std::errc{} || r.ptr != token.data() + token.size()) return false;
    out.value = value;
  } else {
    // Only the writer's own form: -?digits.digits, no leading zero.
    std::string_view unsigned_part = token.substr(token.front() == '-' ? 1 : 0);
    const std::size_t dot = unsigned_part.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == unsigned_part.size() ||
        unsigned_part.find('.', dot + 1) != std::string_view::npos || (dot > 1 && unsigned_part.front() == '0'))
      return false;
    double value = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), value);
    if (r.ec != std::errc{} || r.ptr != token.data() + token.size()) return false;
    out.value = value;
  }

  std::size_t line_start = begin == 0 ? std::string::npos : work.rfind('\n', begin - 1);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  const auto column = codepoints(std::string_view(work).substr(line_start, begin - line_start)) + 1;
  out.at = toml::source_position{pos.line, static_cast<toml::source_index>(column)};
  work.replace(begin, token.size(), "\"" + std::string(token.size() - 2, '0') + "\"");
  return true;
}

struct Source {
  std::string_view text;  // the original text, for the descriptions
  std::vector<Patched> patched;

  const Patched* patched_at(const toml::node& n) const {
    if (!n.is_string()) return nullptr;
    for (const Patched& p : patched)
      if (p.at == n.source().begin) return &p;
    return nullptr;
  }
};

// ---------------------------------------------------------------- reading

using ReadResult = Result<Config, std::string>;

std::optional<std::uint64_t> integer_of(const toml::node& n, const Source& src, bool& negative, std::int64_t& raw) {
  negative = false;
  if (auto* i = n.as_integer()) {
    raw = i->get();
    if (raw < 0) {
      negative = true;
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(raw);
  }
  if (const Patched* p = src.patched_at(n))
    if (auto* v = std::get_if<std::uint64_t>(&p->value)) return *v;
  return std::nullopt;
}

// Converts one known key's value into the record; a description on failure.
std::optional<std::string> read_value(const Key& key, const toml::node& n, const Source& src, Config& c) {
  auto type_error = [&] { return "invalid type: " + unexpected(n) + ", expected " + std::string(key.type_name); };
  auto unsigned_value = [&](std::uint64_t max) -> Result<std::uint64_t, std::string> {
    bool negative = false;
    std::int64_t raw = 0;
    auto v = integer_of(n, src, negative, raw);
    if (negative) return fail("invalid value: integer `" + decimal(raw) + "`, expected " + std::string(key.type_name));
    if (!v) return fail(type_error());
    if (*v > max) return fail("invalid value: integer `" + decimal(*v) + "`, expected " + std::string(key.type_name));
    return *v;
  };

  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using T = std::remove_cvref_t<decltype(c.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          auto* s = n.as_string();
          if (s == nullptr || src.patched_at(n)) return type_error();
          // A NUL byte would silently cut the text short in every C call later.
          if (s->get().find('\0') != std::string::npos)
            return "invalid value: string " + quoted(s->get()) + ", expected a string without NUL bytes";
          c.*member = s->get();
        } else if constexpr (std::is_same_v<T, bool>) {
          auto* b = n.as_boolean();
          if (b == nullptr) return type_error();
          c.*member = b->get();
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          if (auto* f = n.as_floating_point()) {
            if constexpr (std::is_same_v<T, float>)
              c.*member = narrow_to_float(f->get());
            else
              c.*member = f->get();
          } else if (auto* i = n.as_integer()) {
            c.*member = static_cast<T>(i->get());
          } else if (const Patched* p = src.patched_at(n); p && std::holds_alternative<double>(p->value)) {
            if constexpr (std::is_same_v<T, float>)
              c.*member = narrow_to_float(std::get<double>(p->value));
            else
              c.*member = std::get<double>(p->value);
          } else {
            return type_error();
          }
        } else {
          auto v = unsigned_value(std::numeric_limits<T>::max());
          if (!v) return v.error();
          c.*member = static_cast<T>(*v);
        }
        return std::nullopt;
      },
      key.field);
}

ReadResult read_config_toml(const toml::table& root, const Source& src) {
  // A number placeholder must be the value of a top-level key of its type;
  // anywhere else the parser's refusal stands.
  for (const Patched& p : src.patched) {
    bool ours = false;
    for (auto&& [k, v] : root) {
      const Key* key = find_key(k.str());
      if (key == nullptr || src.patched_at(v) != &p) continue;
      ours = std::holds_alternative<double>(p.value) ? is_float_key(*key) : is_integer_key(*key);
    }
    if (!ours) return fail(p.error);
  }

  Config c = default_config();
  // toml::table is ordered by name; the keys are read in document order.
  std::vector<std::pair<const Key*, const toml::node*>> entries;
  for (auto&& [k, v] : root)
    if (const Key* key = find_key(k.str())) entries.emplace_back(key, &v);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  for (const auto& [key, node] : entries) {
    if (auto err = read_value(*key, *node, src, c)) return fail(located_error(src.text, node->source(), *err));
  }
  return c;
}

ReadResult parse_and_read(std::string_view text) {
  Source src{text, {}};
  std::string work(text);
  for (;;) {
    try {
      toml::table root = toml::parse(work);
      return read_config_toml(root, src);
    } catch (const toml::parse_error& e) {
      std::string desc = located_error(text, e.source(), e.description());
      Patched p;
      // More placeholders than there are number keys cannot all be ours.
      if (src.patched.size() < std::size(kKeys) && patch_number(work, e, p)) {
        p.error = std::move(desc);
        src.patched.push_back(std::move(p));
        continue;
      }
      return fail(std::move(desc));
    }
  }
}

// ---------------------------------------------------------------- writing

bool is_control(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c < 0x20 && ch != '\t') || c == 0x7F;
}

bool has_control_besides_lf(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c != '\n' && is_control(c); });
}

void append_escaped(std::string& out, std::string_view s, bool multiline) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += multiline ? "\n" : "\\n"; break;
      default:
        if (is_control(ch)) {
          char buf[8];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          std::string hex(buf, r.ptr);
          std::transform(hex.begin(), hex.end(), hex.begin(), [](char h) { return static_cast<char>(std::toupper(h)); });
          out += "\\u" + std::string(4 - hex.size(), '0') + hex;
        } else {
          out += ch;
        }
    }
  }
}

// The first TOML string form that holds the text without escapes, else a
// basic string with escapes.
std::string toml_string(std::string_view s) {
  const bool lf = s.find('\n') != std::string_view::npos;
  const bool ctrl = has_control_besides_lf(s);
  const std::string_view opening_lf = lf ? "\n" : "";
  if (!lf && !ctrl && s.find_first_of("\"\\") == std::string_view::npos) return "\"" + std::string(s) + "\"";
  if (!lf && !ctrl && s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
  if (!ctrl && s.find('\\') == std::string_view::npos && s.find("\"\"\"") == std::string_view::npos)
    return "\"\"\"" + std::string(opening_lf) + std::string(s) + "\"\"\"";
  if (!ctrl && s.find("'''") == std::string_view::npos)
    return "'''" + std::string(opening_lf) + std::string(s) + "'''";
  std::string out = lf ? "\"\"\"\n" : "\"";
  append_escaped(out, s, lf);
  out += lf ? "\"\"\"" : "\"";
  return out;
}

}  // namespace

std::string format_float(double v) { return float_form(v); }
std::string format_float(float v) { return float_form(v); }

// Written by hand rather than with toml++'s formatter: the file's string
// forms, float forms and unsigned values above the signed 64-bit range are
// fixed, and the formatter gives none of them.
Result<std::string, ServiceError> config_toml_text(const Config& c) {
  std::string out;
  for (const Key& key : kKeys) {
    std::string value;
    std::optional<std::string> refused;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(c.*member)>;
          const auto& v = c.*member;
          if constexpr (std::is_same_v<T, std::string>) {
            if (!valid_utf8(v))
              refused = key.name == "download_dir" ? "path contains invalid UTF-8 characters"
                                                   : "string contains invalid UTF-8 characters";
            else if (v.find('\0') != std::string::npos)
              refused = "string contains a NUL character";  // the reader would refuse it
            else
              value = toml_string(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            value = v ? "true" : "false";
          } else if constexpr (std::is_floating_point_v<T>) {
            value = float_form(v);
          } else {
            value = decimal(v);
          }
        },
        key.field);
    if (refused) return fail(ServiceError::invalid(std::move(*refused)));
    out += key.name;
    out += " = ";
    out += value;
    out += '\n';
  }
  return out;
}

VoidResult<ServiceError> save_config(const std::string& path, const Config& c) {
  auto text = config_toml_text(c);
  if (!text) return fail(std::move(text).error());
  // Through a link, each save reaches the temporary file by a path of its
  // own (a fresh descriptor of the folder the link leads to), which the
  // per-path lock of atomic_write cannot tell is the same file.
  static std::mutex saves;
  std::lock_guard lock(saves);
  auto file = follow_own_link(path, LinkUse::Write);
  if (!file) return fail(std::move(file).error());
  return atomic_write((*file)->path, *text);
}

Result<Config, ServiceError> read_config_text(std::string_view text) {
  if (!valid_utf8(text)) return fail(ServiceError::io_error(IoError::message("stream did not contain valid UTF-8")));
  auto read = parse_and_read(text);
  if (!read) return fail(ServiceError::invalid(std::string(kInvalidPrefix) + read.error()));
  auto st = validate_config(*read);
  if (!st) return fail(std::move(st).error());
  return std::move(read).value();
}

Result<Config, ServiceError> load_config(const std::string& path) {
  auto file = follow_own_link(path, LinkUse::Read);
  if (!file) return fail(std::move(file).error());
  // A link into a folder not made yet reads as no file.
  Result<std::optional<std::string>, ServiceError> text = std::optional<std::string>();
  if (*file) text = read_whole_file((*file)->path);
  if (!text) return fail(std::move(text).error());
  if (!*text) {
    Config c = default_config();
    auto st = validate_config(c);
    if (!st) return fail(std::move(st).error());
    return c;
  }
  return read_config_text(**text);
}

}  // namespace corv
