/*
 * Converts table position, width and scale into pixel column spans, and a scroll window into row
 * indexes, using nothing but the arguments.
 */
#include "downloads/table_columns.hpp"

#include <algorithm>
#include <cmath>

namespace corv {

std::array<Column, 6> table_columns(float left, float width, float scale) {
  struct Layout {
    std::string_view label;
    float width;  // points; 0 for the name column
    std::optional<SortColumn> sort;
    bool right_aligned;
  };
  constexpr float fixed = 96.0f + 168.0f + 116.0f + 116.0f + 92.0f;
  // Width 2000 at scale 2 leaves 1000 - 44 - 588 = 368 points. The 150 floor matches
  // kMinTableWidth: 44 + 588 + 150 = 782.
  const float name = std::max(width / scale - kGutterWidth - fixed, 150.0f);
  const Layout layouts[6] = {
      {"NOME", name, SortColumn::Name, false},          {"TAMANHO", 96.0f, SortColumn::Size, true},
      {"STATUS", 168.0f, SortColumn::Status, false},    {"VELOCIDADE", 116.0f, std::nullopt, true},
      {"RESTANTE", 116.0f, std::nullopt, true},         {"ADICIONADO", 92.0f, SortColumn::Added, true},
  };
  std::array<Column, 6> columns;
  float x = left + kGutterWidth * scale;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const float w = layouts[i].width * scale;
    columns[i] = Column{layouts[i].label, x, x + w, layouts[i].sort, layouts[i].right_aligned};
    x += w;
  }
  return columns;
}

RowRange visible_row_range(float top, float bottom, float row_height, std::size_t count) {
  if (count == 0 || row_height <= 0.0f) return {};
  const double first = std::max(0.0, std::floor(static_cast<double>(top) / row_height));
  // Clamped at zero before the cast, since converting a negative double to size_t is undefined.
  // With 48-pixel rows, bottom 200 gives ceil(4.17) + 1 = 6.
  const double end = std::max(0.0, std::ceil(static_cast<double>(bottom) / row_height) + 1.0);
  RowRange range;
  range.end = std::min(count, static_cast<std::size_t>(end));
  // Capping at end keeps first <= end, so scrolling past the last row yields an empty range.
  range.first = std::min(range.end, static_cast<std::size_t>(first));
  return range;
}

}  // namespace corv
