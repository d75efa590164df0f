/*
 * Turns an item's raw values into the short texts and the fraction that the window shows. Unknown
 * values become an empty optional or a dash, and out-of-range numbers are clamped before they are
 * formatted. The functions keep no state; only the one-argument format_age reads the system clock,
 * and it hands the result to the other overload.
 */
#include "widgets/format.hpp"

#include "corv/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

namespace corv {
namespace {

// Last component of a path the way a path library splits it: empty and "."
// segments are skipped, so "/a/b/" and "/a/b/." both end in "b".
std::optional<std::string_view> ordinary_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (!seg.empty() && seg != ".") last = seg;
    pos = slash + 1;
  }
  // ".." is kept as a segment above, so "/a/.." yields no name here instead of a misleading "a".
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::string name_from_url(const std::string& url) {
  std::string_view s = url;
  // The query and fragment go first, because they may contain slashes: "a/b.zip?x=c/d" gives
  // "b.zip".
  s = s.substr(0, s.find_first_of("?#"));
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (std::size_t slash = s.rfind('/'); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  // A colon means that the rest is not a plain file name, for instance a host with a port, so the
  // whole URL is shown.
  if (s.empty() || s.find(':') != std::string_view::npos) return url;
  return std::string(s);
}

}  // namespace

std::string display_name(const Item& item) {
  if (item.path) {
    // A name that is not valid UTF-8 is passed over, and the next source is tried.
    if (auto name = ordinary_file_name(*item.path); name && json::is_utf8(*name)) return std::string(*name);
  }
  if (item.file_name) return *item.file_name;
  return name_from_url(item.url);
}

std::string format_size(double bytes) {
  static constexpr std::array<std::string_view, 4> units = {"KiB", "MiB", "GiB", "TiB"};
  // NaN and negative sizes count as zero.
  double x = std::isnan(bytes) || bytes < 0.0 ? 0.0 : bytes;
  if (x < 1024.0) return fmt::format("{:.0f} B", x);
  std::size_t unit = 0;
  x /= 1024.0;
  // Stops at the last unit, so larger sizes just give a larger TiB number. 1536 bytes leave the
  // loop untouched as "1.5 KiB".
  while (x >= 1024.0 && unit + 1 < units.size()) {
    x /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, units[unit]);
}

std::string format_speed(double bytes_per_second) { return format_size(bytes_per_second) + "/s"; }

std::optional<std::string> format_remaining(std::uint64_t bytes_left, double bytes_per_second) {
  // A speed that is not a number gives no estimate rather than "0 s".
  if (!(bytes_per_second >= 1.0)) return std::nullopt;
  // Rounds up, so the estimate reads "0 s" only when no bytes are left.
  double exact = std::ceil(static_cast<double>(bytes_left) / bytes_per_second);
  constexpr double two_to_64 = 18446744073709551616.0;
  // Casting a double of 2^64 or more is undefined. UINT64_MAX bytes at 1 byte per second reach
  // that limit, because the conversion to double rounds up.
  std::uint64_t seconds = exact >= two_to_64 ? UINT64_MAX : static_cast<std::uint64_t>(exact);
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {:02} s", seconds / 60, seconds % 60);
  // 3725 seconds leave 125 after the full hour, which gives "1 h 02 min".
  return fmt::format("{} h {:02} min", seconds / 3600, seconds % 3600 / 60);
}

std::string format_age(std::uint64_t added_at) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_age(added_at, now.count() < 0 ? 0 : static_cast<std::uint64_t>(now.count()));
}

std::string format_age(std::uint64_t added_at, std::uint64_t now) {
  if (added_at == 0) return "—";
  // An item dated after `now` counts as just added; the unsigned subtraction would otherwise wrap
  // around.
  std::uint64_t elapsed = now > added_at ? now - added_at : 0;
  if (elapsed < 60) return "agora";
  if (elapsed < 3600) return fmt::format("há {} min", elapsed / 60);
  if (elapsed < 86400) return fmt::format("há {} h", elapsed / 3600);
  return fmt::format("há {} d", elapsed / 86400);
}

std::optional<float> progress_fraction(const Item& item) {
  if (item.total == 0) return std::nullopt;
  // Divides as doubles to keep precision for large counts, and caps the result at 1 when more than
  // the total was downloaded.
  return std::min(static_cast<float>(static_cast<double>(item.downloaded) / static_cast<double>(item.total)), 1.0f);
}

// Rounds to a whole percent, so 0.996 reads "100%".
std::string percent_text(float fraction) { return fmt::format("{:.0f}%", 100.0 * static_cast<double>(fraction)); }

}  // namespace corv
