#pragma once
// The downloads table's geometry: the check-box gutter, the six columns and
// which rows of a long list meet the viewport. Header and rows take their x
// ranges from the same call so they always line up.
#include "state/app.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corv {

inline constexpr float kRowHeight = 48.0f;
inline constexpr float kHeaderHeight = 32.0f;
inline constexpr float kGutterWidth = 44.0f;
// Gutter plus every column at its smallest; a narrower card clips the right
// of the table instead of squeezing it.
inline constexpr float kMinTableWidth = 782.0f;

struct Column {
  std::string_view label;
  float left = 0.0f;  // pixels, same space as the `left` given to table_columns
  float right = 0.0f;
  std::optional<SortColumn> sort;  // none: the header ignores clicks
  bool right_aligned = false;
};

enum ColumnIndex : std::size_t { kNameColumn, kSizeColumn, kStatusColumn, kSpeedColumn, kRemainingColumn, kAddedColumn };

// Columns for a table whose left edge is at `left` and which is `width`
// pixels wide; `scale` turns the points of the layout into pixels. The name
// column takes what the fixed columns leave, at least 150 points.
std::array<Column, 6> table_columns(float left, float width, float scale);

// Rows [first, end) of `count` rows of `row_height` that meet a viewport
// spanning [top, bottom) from the content's top, plus one row of margin
// below.
struct RowRange {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const RowRange&) const = default;
};
RowRange visible_row_range(float top, float bottom, float row_height, std::size_t count);

}  // namespace corv
