/*
 * Formats one download as a row with minimum column widths, so a longer value widens its row
 * instead of being cut.
 */
#include "listing_line.hpp"

#include <fmt/format.h>

namespace corv {

std::string listing_line(std::uint64_t id, std::string_view status_name, std::uint64_t downloaded,
                         std::uint64_t total, std::string_view url, const std::optional<std::string>& error) {
  // fmt rounds an exact half to the even neighbour: 98.5 -> 98, 99.5 -> 100.
  const std::string percent =
      total > 0 ? fmt::format("{:.0f}%", static_cast<double>(downloaded) * 100.0 / static_cast<double>(total))
                : std::string("-");
  const std::string suffix = error ? fmt::format("  ({})", *error) : std::string();
  // For id 7 at 512 of 1024 the padded parts are "7   " and "  50%".
  return fmt::format("#{:<4} {:<12} {:>5}  {}{}\n", id, status_name, percent, url, suffix);
}

}  // namespace corv
