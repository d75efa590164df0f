#include "text/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace corv {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale: no Turkish or Lithuanian special rules, the same result on
// every machine. A UCaseMap is read-only once opened, so one serves every
// thread.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &err));
    if (U_FAILURE(err)) m.reset();
    return m;
  }();
  return map.get();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool white_space_at(std::string_view s, std::int32_t& i, std::int32_t end) {
  UChar32 c = 0;
  U8_NEXT(s.data(), i, end, c);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string lower_text(std::string_view utf8) {
  // Most names and addresses are plain ASCII; the per-frame search and sort
  // should not pay for the Unicode tables there.
  if (is_ascii(utf8)) return lower_ascii(utf8);
  const UCaseMap* map = root_case_map();
  if (map == nullptr || utf8.size() > static_cast<std::size_t>(INT32_MAX / 3)) return lower_ascii(utf8);
  const auto len = static_cast<std::int32_t>(utf8.size());
  // Lower-casing grows UTF-8 text by at most a few bytes per character.
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                          utf8.data(), len, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return lower_ascii(utf8);
}

std::string_view trim_white_space(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return utf8;
  const auto end = static_cast<std::int32_t>(utf8.size());
  std::int32_t start = 0;
  while (start < end) {
    std::int32_t next = start;
    if (!white_space_at(utf8, next, end)) break;
    start = next;
  }
  // Walk forward remembering where the last other character ended, so that
  // multi-byte white space at the end is cut whole.
  std::int32_t stop = start;
  for (std::int32_t i = start; i < end;) {
    if (!white_space_at(utf8, i, end)) stop = i;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start));
}

std::string upper_text(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(utf8);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::string out;
  s.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::vector<std::string> split_white_space(std::string_view utf8) {
  std::vector<std::string> out;
  const auto end = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  std::int32_t i = 0;
  std::int32_t piece = -1;  // start of the current piece, -1 between pieces
  while (i < end) {
    const std::int32_t at = i;
    // Bytes that are not UTF-8 belong to a piece, never to a separator.
    const bool space = white_space_at(utf8, i, end);
    if (space && piece >= 0) {
      out.emplace_back(utf8.substr(static_cast<std::size_t>(piece), static_cast<std::size_t>(at - piece)));
      piece = -1;
    } else if (!space && piece < 0) {
      piece = at;
    }
  }
  if (piece >= 0) out.emplace_back(utf8.substr(static_cast<std::size_t>(piece), static_cast<std::size_t>(end - piece)));
  return out;
}

}  // namespace corv
