// Pure helpers of the torrent bridge: names, rate and target conversions,
// the default trackers. No libtorrent here, so the tests reach them cheaply.
#include "torrent.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corv {

namespace {

// Marks input that could not be decoded. trim_unicode_space also reads it as the sign of an
// invalid piece.
constexpr char32_t kReplacement = 0xFFFD;

// Checks nothing itself: both decoders replace surrogates and stay within U+10FFFF, so every value
// reaching it has a valid encoding. U+00E9 takes the second branch and gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 to code points; each maximal invalid subpart becomes one U+FFFD, the
// way the usual lossy decoders do it.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t c = 0;
    // Bounds for the second byte only; later ones use the full 80..BF. The narrowed cases shut out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the last branch with
    // stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        ok = false;
        break;
      }
      const unsigned char t = byte(j);
      const unsigned char tlo = k == 0 ? lo : 0x80, thi = k == 0 ? hi : 0xBF;
      if (t < tlo || t > thi) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    out.push_back(ok ? c : kReplacement);
    // On failure j rests on the offending byte, which is then read again as a possible start: E2
    // 82 41 gives one U+FFFD and then "A". Since j is at least i + 1, the loop always advances.
    i = j;
  }
  return out;
}

// Expects the byte order mark to be removed already. Unpaired surrogates become U+FFFD, so the
// result can be passed to append_utf8.
std::u32string decode_utf16(std::string_view s, bool big_endian) {
  std::u32string out;
  std::size_t i = 0;
  const auto unit = [&](std::size_t k) -> char32_t {
    const auto a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  while (i + 1 < s.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < s.size()) {
        const char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high surrogate has been consumed here; the unit after it is decoded on its own in
      // the next round.
      out.push_back(kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  if (i < s.size()) out.push_back(kReplacement);  // a lone trailing byte
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string encode(const std::u32string& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, cps[i]);
  return out;
}

// The engine's rule for making one safe file name of a text; kept here until
// the engine's probe module offers it to the service.
std::string sanitize_name(std::string_view text) {
  // The order of steps matters: last path component, then control characters, then white space,
  // then leading dots. "a/b/ ..x. " becomes " ..x. ", then "..x.", then "x."; dots at the end
  // stay.
  const std::u32string all = decode_utf8(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == U'/' || all[i] == U'\\') start = i + 1;
  }
  std::u32string kept;
  for (std::size_t i = start; i < all.size(); ++i) {
    const char32_t c = all[i];
    // Tabs and line breaks are dropped here even inside the name, so "a", tab, "b" becomes "ab";
    // the trimming below only touches the ends.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c);
  }
  std::size_t b = 0, e = kept.size();
  while (b < e && is_unicode_space(kept[b])) ++b;
  while (e > b && is_unicode_space(kept[e - 1])) --e;
  while (b < e && kept[b] == U'.') ++b;
  // Reached by an empty text, ".", ".." and anything ending in a slash or backslash, so the result
  // is never empty.
  if (b == e) return "download";
  return encode(kept, b, e);
}

// udp://host:port/path with a non-empty host and a port of 1..65535.
bool is_tracker_address(std::string_view url) {
  constexpr std::string_view scheme = "udp://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  const std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  // Without a slash the position is npos and substr takes everything, so an address with no path
  // passes too.
  const std::string_view authority = rest.substr(0, slash);
  // The last colon is the one before the port, so a bracketed IPv6 host may contain colons of its
  // own.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view port = authority.substr(colon + 1);
  // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before the
  // range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  // Only whole, valid code points count as white space; every other byte is
  // kept as it is (a path need not be UTF-8). White space is at most three
  // bytes long in UTF-8.
  const auto is_space = [](std::string_view piece) {
    const std::u32string c = decode_utf8(piece);
    return c.size() == 1 && c[0] != kReplacement && is_unicode_space(c[0]);
  };
  std::size_t b = 0, e = text.size();
  for (bool again = true; again && b < e;) {
    again = false;
    // Tries the shortest piece first. A cut-off character decodes to U+FFFD and does not match, so
    // E3 80 80 (U+3000) is only recognised at n = 3.
    for (std::size_t n = 1; n <= 3 && b + n <= e; ++n) {
      if (is_space(text.substr(b, n))) {
        b += n;
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && e > b;) {
    again = false;
    // The tail of a longer character cannot match by mistake, because a continuation byte never
    // starts a valid one.
    for (std::size_t n = 1; n <= 3 && n <= e - b; ++n) {
      if (is_space(text.substr(e - n, n))) {
        e -= n;
        again = true;
        break;
      }
    }
  }
  return std::string(text.substr(b, e - b));
}

// A byte order mark selects the decoding; without one the bytes are taken as UTF-8. A missing
// name, or one with nothing after the mark, gives "torrent", while a name that cleaning empties
// gives "download".
std::string torrent_name(const std::optional<std::string>& name_bytes) {
  if (!name_bytes) return "torrent";
  const std::string_view raw = *name_bytes;
  std::u32string cps;
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
    cps = decode_utf8(raw.substr(3));
  } else if (raw.size() >= 2 && raw.substr(0, 2) == "\xFF\xFE") {
    cps = decode_utf16(raw.substr(2), false);
  } else if (raw.size() >= 2 && raw.substr(0, 2) == "\xFE\xFF") {
    cps = decode_utf16(raw.substr(2), true);
  } else {
    cps = decode_utf8(raw);
  }
  if (cps.empty()) return "torrent";
  return sanitize_name(encode(cps, 0, cps.size()));
}

std::string sanitize_torrent_file_name(std::string_view text) { return sanitize_name(text); }

std::uint32_t rate_limit_bytes(std::uint64_t kib) {
  constexpr std::uint64_t max = 0xFFFF'FFFFull;
  // The limit is 4194304 KiB, where the product would be exactly 2^32. One less still fits, as
  // 4294966272.
  if (kib >= max / 1024 + 1) return static_cast<std::uint32_t>(max);
  return static_cast<std::uint32_t>(kib * 1024);
}

// Larger rates are capped because a plain cast to int could turn them negative.
int rate_limit_setting(std::uint32_t bytes_per_second) {
  if (bytes_per_second > static_cast<std::uint32_t>(INT_MAX)) return INT_MAX;
  return static_cast<int>(bytes_per_second);
}

// The fraction is cut off: a ratio of 1.5 on 1001 bytes gives 1501.
std::uint64_t upload_target(double seed_ratio, std::uint64_t total) {
  const double product = seed_ratio * static_cast<double>(total);
  // NaN fails every comparison; the settings never let one through, but a
  // conversion of it would be undefined, so it is caught here as well.
  if (!(product > 0.0)) return 0;
  // The literal is 2^64, the first double too large for the result type; converting it or infinity
  // would be undefined.
  if (product >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(product);
}

// In test mode the environment list replaces the built-in one entirely, and an unset variable
// means no trackers. Its entries are separated by spaces, with empty ones skipped, and are neither
// checked nor stripped of repeats.
std::vector<std::string> default_trackers() {
  if (torrent_test_mode()) {
    std::vector<std::string> out;
    const char* list = std::getenv("CORV_TORRENT_TEST_TRACKERS");
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      const std::string_view one = rest.substr(0, sp);
      if (!one.empty()) out.emplace_back(one);
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    return out;
  }
  static constexpr std::string_view kTrackers[] = {
      "udp://tracker.opentrackr.org:1337/announce",
      "udp://open.stealth.si:80/announce",
      "udp://tracker.torrent.eu.org:451/announce",
      "udp://exodus.desync.com:6969/announce",
      "udp://open.demonii.com:1337/announce",
  };
  std::vector<std::string> out;
  for (std::string_view t : kTrackers) {
    // A malformed or repeated entry in the table is left out without an error; the others keep
    // their order.
    if (!is_tracker_address(t)) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == t;
    if (!seen) out.emplace_back(t);
  }
  return out;
}

// Only the exact value "1" turns it on. The variable is read at every call, so a change takes
// effect at once.
bool torrent_test_mode() {
  const char* v = std::getenv("CORV_TORRENT_TEST");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace corv
