// Pure helpers of the torrent bridge: names, rate and target conversions,
// the default trackers. No libtorrent here, so the tests reach them cheaply.
#include "torrent.hpp"

#include "corv/probe.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corv {

namespace {

// Stands in for each piece that cannot be decoded, so a damaged name still yields text rather than
// an error.
constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest UTF-8 form by range: U+20AC becomes E2 82 AC. It checks nothing itself and
// relies on the decoders below, which pass on neither surrogates nor values above U+10FFFF.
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
    // Bounds for the first continuation byte only; later ones may be anything in 80..BF. The lead
    // byte narrows them below.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      // A0 keeps out overlong forms of values below U+0800; the 9F limit after ED keeps out the
      // surrogates, U+D800 to U+DFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      // 90 keeps out overlong forms of values below U+10000; the 8F limit after F4 stops at
      // U+10FFFF.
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
    // On failure j is at the offending byte, which is not consumed but read again as a possible
    // lead: E2 82 41 gives one U+FFFD and then 'A'.
    i = j;
  }
  return out;
}

// Expects the byte order mark to be gone already. Surrogate pairs are joined and unpaired halves
// replaced, so the result holds only values that append_utf8 can encode.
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
          // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high half is consumed here; the unit after it is decoded on its own in the next
      // round.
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

std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

// udp://host:port/path with a non-empty host and a port of 1..65535.
bool is_tracker_address(std::string_view url) {
  constexpr std::string_view scheme = "udp://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  const std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  // Without a slash, find gives npos and substr takes the whole rest as the authority.
  const std::string_view authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view port = authority.substr(colon + 1);
  // Five digits at most keep the value below 100000, so the sum cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

// A leading byte order mark selects the decoder and is dropped; without one the bytes are read as
// UTF-8. The re-encoded text still passes through sanitize_file_name before it is returned.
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
  // Reached by an empty name and by one that is nothing but a byte order mark.
  if (cps.empty()) return "torrent";
  return sanitize_file_name(encode(cps));
}

std::uint32_t rate_limit_bytes(std::uint64_t kib) {
  constexpr std::uint64_t max = 0xFFFF'FFFFull;
  // Tested before multiplying, since the product could wrap: 4194303 KiB still fits as 4294966272,
  // while 4194304 KiB would be 2^32 and turn into 0.
  if (kib >= max / 1024 + 1) return static_cast<std::uint32_t>(max);
  return static_cast<std::uint32_t>(kib * 1024);
}

// Clamps rather than casts, so a large limit does not turn into a negative number.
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
  // This is 2^64, which a double holds exactly, unlike UINT64_MAX; converting a value this large
  // would be undefined.
  if (product >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(product);
}

// In test mode the list comes from the environment alone, separated by spaces and not checked; an
// unset variable gives no trackers. Otherwise the built-in list is used, less malformed entries
// and repeats.
std::vector<std::string> default_trackers() {
  if (torrent_test_mode()) {
    std::vector<std::string> out;
    const char* list = std::getenv("CORV_TORRENT_TEST_TRACKERS");
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      const std::string_view one = rest.substr(0, sp);
      // Leading or doubled spaces produce empty pieces, which are skipped.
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
    if (!is_tracker_address(t)) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == t;
    if (!seen) out.emplace_back(t);
  }
  return out;
}

// Only the exact value "1" turns it on. The environment is read anew at each call.
bool torrent_test_mode() {
  const char* v = std::getenv("CORV_TORRENT_TEST");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace corv
