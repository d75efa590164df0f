#pragma once
// One line of `corv list`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

// "#{:<4} {:<12} {:>5}  {}{}\n": id, status name, whole percentage (or "-"
// while the size is unknown), URL and "  ({})" with the error text if any.
std::string listing_line(std::uint64_t id, std::string_view status_name, std::uint64_t downloaded,
                         std::uint64_t total, std::string_view url, const std::optional<std::string>& error);

}  // namespace corv
