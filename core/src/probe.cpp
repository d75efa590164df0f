#include "corv/probe.hpp"

#include "hex_digit.hpp"
#include "utf8_lossy.hpp"

#include <curl/curl.h>

#include <charconv>
#include <vector>

namespace corv {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Unicode White_Space outside the control range (those are removed earlier).
bool is_unicode_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || (c >= 0x09 && c <= 0x0D) ||
         c == 0x85;
}

// The marks that reorder how text is shown: embeddings and overrides, the
// isolates, and the left-to-right, right-to-left and Arabic letter marks.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

struct CodePoint {
  char32_t value;
  std::string_view bytes;
};

// The code points of valid UTF-8 text.
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({v, s.substr(i, len)});
    i += len;
  }
  return out;
}

// The names of a download's work files beside its final name N: the data
// "N.part", the record "N.part.json" and the record's temporary copy.
constexpr std::string_view kWorkEndings[] = {".part", ".part.json", ".part.json.tmp"};

// Whether a file of this name could be taken for the work file of another
// download of the same folder. Compared as the folders downloads often land
// in compare names: vfat and exFAT sticks, SMB shares and casefolded ext4
// folders ignore case, those that fold Unicode case read the long s U+017F
// as "s", and vfat and exFAT drop trailing dots.
bool ends_like_work_file(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\xC5' && i + 1 < name.size() && name[i + 1] == '\xBF') {
      folded += 's';
      ++i;
    } else {
      folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  while (!folded.empty() && folded.back() == '.') folded.pop_back();
  for (std::string_view ending : kWorkEndings)
    if (folded.ends_with(ending)) return true;
  return false;
}

std::string url_path(std::string_view url) {
  CURLU* u = curl_url();
  std::string path;
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK && p) {
      path = p;
      curl_free(p);
    }
  }
  curl_url_cleanup(u);
  return path;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash != std::string_view::npos) value = value.substr(slash + 1);
  return parse_decimal(trim_ascii(value));
}

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  constexpr std::string_view kPrefix = "bytes ";
  if (value.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  value.remove_prefix(kPrefix.size());
  const auto stop = value.find_first_of("-/");
  if (stop != std::string_view::npos) value = value.substr(0, stop);
  return parse_decimal(trim_ascii(value));
}

std::string percent_decode_lossy(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const char a = s[i + 1], b = s[i + 2];
      int v = -1;
      if (a == '+') v = hex_value(b);  // "+F" reads as a number too
      else if (hex_value(a) >= 0 && hex_value(b) >= 0) v = hex_value(a) * 16 + hex_value(b);
      if (v >= 0) {
        bytes.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    bytes.push_back(s[i]);
  }
  return utf8_lossy(bytes);
}

std::string sanitize_file_name(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name = name.substr(sep + 1);
  const std::string valid = utf8_lossy(name);
  std::vector<CodePoint> cps;
  for (const auto& cp : code_points(valid)) {
    if (cp.value <= 0x1F || (cp.value >= 0x7F && cp.value <= 0x9F)) continue;
    // A bidi control would show "invoice<U+202E>fdp.exe" as "invoiceexe.pdf";
    // an underscore keeps the real order visible, as browsers do.
    if (is_bidi_control(cp.value)) cps.push_back({'_', "_"});
    else cps.push_back(cp);
  }
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b].value)) ++b;
  while (e > b && is_unicode_space(cps[e - 1].value)) --e;
  while (b < e && cps[b].value == '.') ++b;
  std::string out;
  for (std::size_t i = b; i < e; ++i) out.append(cps[i].bytes);
  if (out.empty()) return "download";
  // A sender that names its file "X.iso.part" and the next one
  // "X.iso.part.json" would otherwise plant the data and the record that a
  // later download of X.iso takes for its own. The name keeps all it had
  // and gets an "_" at its end, which no work file has.
  if (ends_like_work_file(out)) out += '_';
  return out;
}

std::string replace_bidi_controls(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (const auto& cp : code_points(valid)) {
    if (is_bidi_control(cp.value)) out += '_';
    else out.append(cp.bytes);
  }
  return out;
}

std::string file_name_from_disposition(const std::string* content_disposition, std::string_view final_url) {
  std::optional<std::string> candidate;
  if (content_disposition && is_header_text(*content_disposition)) {
    std::string_view rest(*content_disposition);
    while (true) {
      const auto semi = rest.find(';');
      const std::string_view piece = trim_ascii(rest.substr(0, semi));
      if (piece.substr(0, 10) == "filename*=") {
        const std::string_view v = piece.substr(10);
        const auto quotes = v.find("''");
        if (quotes != std::string_view::npos) {
          candidate = percent_decode_lossy(strip_quotes(v.substr(quotes + 2)));
          break;
        }
      } else if (piece.substr(0, 9) == "filename=") {
        candidate = std::string(strip_quotes(piece.substr(9)));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  std::string name;
  if (candidate) {
    name = std::move(*candidate);
  } else {
    const std::string path = url_path(final_url);
    if (!path.empty() && path.front() == '/') name = percent_decode_lossy(path.substr(path.rfind('/') + 1));
  }
  return sanitize_file_name(name);
}

std::string file_name_from_disposition(const ResponseHead& head) {
  return file_name_from_disposition(head.header("Content-Disposition"), head.final_url);
}

Result<ProbeInfo, EngineError> probe_url(Connection& connection, const std::string& url,
                                         const HeaderMap& headers, const CancelToken* token) {
  std::optional<ResponseHead> head;
  const HttpRequest request{url, &headers, {{"Range", "bytes=0-0"}, {"Accept-Encoding", "identity"}}};
  auto r = connection.get(request, {.on_head =
                                        [&](const ResponseHead& h) {
                                          head = h;
                                          // A server that ignores the range sends the
                                          // whole file: none of it is read here.
                                          return h.status == 206 || h.status == 416 ? Flow::Continue
                                                                                    : Flow::Stop;
                                        },
                                    .on_chunk = [](std::span<const char>) { return Flow::Continue; }},
                          token);
  if (token != nullptr && token->cancelled()) return fail(EngineError::network("cancelled"));
  if (!head) {
    if (!r.ok()) return fail(std::move(r).error());
    return fail(EngineError::network("no response"));
  }
  // An error while reading the thrown-away body of a 206 or 416 is ignored.
  ProbeInfo info;
  const std::uint16_t status = head->status;
  if (status == 416) {
    info.size = 0;
  } else if (status == 206) {
    if (auto cr = head->header_text("Content-Range")) info.size = content_range_total(*cr);
    info.ranges = info.size.has_value();
  } else if (status >= 200 && status <= 299) {
    if (auto cl = head->header_text("Content-Length")) info.size = parse_decimal(*cl);
  } else {
    return fail(EngineError::http_status(status));
  }
  info.file_name = file_name_from_disposition(*head);
  info.etag = head->header_text("ETag");
  info.last_modified = head->header_text("Last-Modified");
  return info;
}

Result<ProbeInfo, EngineError> probe_url(const HttpClientHandle& client, const std::string& url,
                                         const HeaderMap& headers, const CancelToken* token) {
  Connection connection(client);
  return probe_url(connection, url, headers, token);
}

}  // namespace corv
