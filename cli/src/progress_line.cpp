/*
 * Formats byte counts and the progress text from their arguments alone.
 */
#include "progress_line.hpp"

#include <fmt/format.h>

#include <array>

namespace corv {

std::string progress_size(double bytes) {
  static constexpr std::array<const char*, 5> units{"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // The last unit has no step above it, so 2048 TiB stays "2048.0 TiB".
  while (bytes >= 1024.0 && unit + 1 < units.size()) {
    bytes /= 1024.0;
    ++unit;
  }
  // "f": fmt's bare precision would switch to exponent form ("5e+02").
  return fmt::format("{:.1f} {}", bytes, units[unit]);
}

// The floor on the elapsed time keeps the speed finite: 2048 bytes at 0 s count as 2048000 bytes
// per second, shown as "2.0 MiB/s".
std::string progress_line(std::uint64_t downloaded, std::uint64_t total, double elapsed_secs) {
  if (!(elapsed_secs >= 0.001)) elapsed_secs = 0.001;  // NaN included
  const double d = static_cast<double>(downloaded);
  const std::string speed = progress_size(d / elapsed_secs);
  if (total == 0) return fmt::format("{}  {}/s", progress_size(d), speed);
  return fmt::format("{:>5.1f}%  {} / {}  {}/s", 100.0 * d / static_cast<double>(total), progress_size(d),
                     progress_size(static_cast<double>(total)), speed);
}

}  // namespace corv
