#pragma once
// The downloads table: header with sortable columns, the rows that meet the
// viewport of its scroll area, or a message when no row is visible. Drawn
// into the current ImGui window (the card of the downloads page) every frame.
#include "state/app.hpp"
#include "backend/service_link.hpp"
#include "corv/item.hpp"
#include "downloads/table_columns.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// The whole table for one frame. `rows` are the visible rows in display
// order; header clicks change the app's sort, row clicks its selection, and
// the empty state's button sets `add_open`.
void table_header(const std::vector<const Item*>& rows, App& app, ServiceLink link, const std::vector<Item>& items,
                  const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions);

// What the rows of one frame share.
struct RowsFrame {
  const std::vector<const Item*>& rows;
  std::set<std::uint64_t>& selection;
  bool command_held = false;  // Ctrl, read once for the frame
  std::vector<UiAction>& actions;
  const std::map<std::uint64_t, double>& speeds;
  std::array<Column, 6> columns;  // x ranges of the header
  float left = 0.0f;              // the table's left edge and width, pixels
  float width = 0.0f;
};

// Body of the scroll area: draws the rows that meet the viewport [top,
// bottom) (pixels from the content's top) and makes the content as high as
// all rows.
void table_rows(const RowsFrame& frame, float view_top, float view_bottom);

// One row in `row` (screen pixels): paints it, applies its clicks and
// carries its context menu.
void draw_row(const ImRect& row, const Item& item, std::set<std::uint64_t>& selection, bool command_held,
              std::vector<UiAction>& actions, double speed, const std::array<Column, 6>& columns);

// Right-aligned monospace text in a cell, clipped to it.
void text_cell(ImDrawList* painter, const ImRect& cell, std::string_view text, ImU32 colour);
// text_cell of the text, or of an em dash in the absent-value colour.
void optional_cell(ImDrawList* painter, const ImRect& cell, const std::optional<std::string>& text, ImU32 colour);

// The message shown instead of header and rows.
void empty_state(ServiceLink link, bool list_empty, bool& add_open);

// `text` shortened with a trailing "…" to at most `max_width` pixels at
// `size` pixels in `font` (the whole text when it fits).
std::string fit_text(const ImFont* font, float size, std::string_view text, float max_width);

}  // namespace corv
