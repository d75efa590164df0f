#pragma once
// What one row of the downloads table says: status labels and colours, the
// category icon, the cell texts and the empty state's message. Pure, so the
// rules can be checked without drawing.
#include "backend/service_link.hpp"
#include "corv/item.hpp"
#include "widgets/format.hpp"
#include "widgets/icons.hpp"
#include "widgets/theme.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corv {

// Table colours that are not palette roles. The dark ones are translucent;
// they are given here as the straight colours whose premultiplied form the
// design names.
constexpr ImU32 from_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const auto un = [a](std::uint8_t c) -> std::uint32_t { return a == 0 ? 0 : (c * 255u + a / 2u) / a; };
  return IM_COL32(un(r), un(g), un(b), a);
}
namespace table_palette {
inline constexpr ColorPair selected_row_fill{rgb(0xCDEEDB), from_premultiplied(0x0D, 0x2A, 0x1B, 0x8C)};
inline constexpr ColorPair absent_value{from_premultiplied(0x37, 0x38, 0x3A, 0x99),
                                        from_premultiplied(0x53, 0x56, 0x53, 0x99)};
}  // namespace table_palette

// "Na fila", "Baixando", "Pausado", "Concluído", "Falhou".
std::string_view status_label(Status status);
ColorPair status_colour(Status status);

// Magnet for torrents, else the icon of the display name's category.
Icon row_icon(const Item& item);

// Total size, else the bytes received so far; none when both are 0.
std::optional<std::string> size_cell_text(const Item& item);
// Only while downloading at 1 byte per second or more.
std::optional<std::string> speed_cell_text(const Item& item, double speed);
// Only while downloading with a known size and at least 1 byte per second.
std::optional<std::string> remaining_cell_text(const Item& item, double speed);

// The caption after the percentage of a downloading or paused row:
// "{} pares" for a torrent, "Baixando" for other downloads, "Pausado".
struct ProgressCaption {
  std::string text;
  ColorPair colour;
};
ProgressCaption progress_caption(const Item& item);

// What the table shows when no row is visible.
struct EmptyStateContent {
  Icon icon;
  std::string_view title;
  std::string_view hint;
  bool add_button = false;  // "Adicionar download"
};
// Not connected: starting, or refused while the service serves too many
// clients; then an empty list; then a filter that hides every item.
EmptyStateContent empty_state_content(ServiceLink link, bool list_empty);

}  // namespace corv
