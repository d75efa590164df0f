/*
 * Draws the table in ImGui's immediate mode, rebuilding it from the item list on every call.
 * table_header hands over to empty_state when there are no rows; otherwise it computes the column
 * ranges, draws the sortable header and opens the scrolling child in which table_rows calls
 * draw_row for the rows in view. Selection, sort and the add flag belong to the caller and are
 * changed in place, while details and menu choices are queued in `actions`. Rows and header are
 * painted from the state read before their clicks are applied, so the result of a click appears on
 * the next frame.
 */
#include "downloads/downloads_table.hpp"

#include "downloads/central_panel.hpp"
#include "widgets/format.hpp"
#include "downloads/row_menu.hpp"
#include "downloads/row_texts.hpp"
#include "widgets/animation.hpp"
#include "widgets/buttons.hpp"
#include "widgets/floating_scrollbar.hpp"
#include "widgets/icons.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace corv {
namespace {

// Keeps the selection animation apart from the hover one, since both are stored under the same row
// id.
constexpr unsigned selected_salt = 0x73656c65u;
constexpr float selection_seconds = 0.16f;
constexpr std::string_view kEmDash = "\xE2\x80\x94";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Null stands for ImGui's current font, so measuring and drawing with the same argument agree on
// the font.
const ImFont* or_current(const ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// Passing both ends of the text lets a string_view without a terminating zero be measured; a wrap
// width of 0 keeps it on one line.
float text_width(const ImFont* font, float size, std::string_view text) {
  return or_current(font)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Draws `text` with its left edge at x and its line box centred on y.
// Returns the text's right end.
float draw_text(ImDrawList* painter, const ImFont* font, float size, float x, float centre_y, ImU32 colour,
                std::string_view text) {
  const ImFont* f = or_current(font);
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // Only the drawn position is rounded to whole pixels, which keeps glyphs sharp. The returned end
  // uses the unrounded x, so chained pieces do not add up rounding errors.
  painter->AddText(f, size, ImVec2(std::round(x), std::round(centre_y - extent.y * 0.5f)), colour, text.data(),
                   text.data() + text.size());
  return x + extent.x;
}

ImRect shrunk(const ImRect& r, float dx, float dy) { return {r.Min + ImVec2(dx, dy), r.Max - ImVec2(dx, dy)}; }

// Derived from the item's id and not from its position, so animations and an open menu follow the
// item when sorting moves its row.
ImGuiID row_id_of(std::uint64_t item_id) {
  // Seeded by the window's id scope, so two tables never share row state.
  return ImHashData(&item_id, sizeof item_id, ImGui::GetID("##row"));
}

// Whether `bb` is hovered in the current window (the same test ImGui uses for
// items, without claiming the hover).
bool rect_hovered(const ImRect& bb) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_None) && ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
}

// Two layouts: downloading and paused items get a caption line above the centre and a progress
// track below it; other statuses get a dot and a label on one line.
void status_cell(ImDrawList* painter, const ImRect& cell, const Item& item, float centre_y) {
  const float x0 = cell.Min.x + pt(4.0f);
  const ImRect clip = shrunk(cell, pt(4.0f), 0.0f);
  // The track is a fixed 140 points wide and captions vary in length, so a narrow column needs the
  // clip to keep them out of the next one.
  painter->PushClipRect(clip.Min, clip.Max, true);
  const FontSet& fs = fonts();
  const ImU32 status = pick(status_colour(item.status));
  if (item.status == Status::Downloading || item.status == Status::Paused) {
    const bool paused = item.status == Status::Paused;
    // Without a known fraction the percentage is left out, the caption moves to the left edge and
    // the track stays empty.
    const std::optional<float> fraction = progress_fraction(item);
    const float line_y = centre_y - pt(6.0f);
    float x = x0;
    if (fraction) {
      x = draw_text(painter, fs.monospace, pt(12.5f), x, line_y, pick(palette::text), percent_text(*fraction)) +
          pt(8.0f);
    }
    if (paused) {
      painter->AddCircleFilled(ImVec2(x + pt(3.0f), line_y), pt(3.0f), pick(palette::amber), 12);
      x += pt(12.0f);
    }
    const ProgressCaption caption = progress_caption(item);
    draw_text(painter, fs.proportional, pt(12.5f), x, line_y, pick(caption.colour), caption.text);

    const ImVec2 track_min(x0, centre_y + pt(8.0f));
    const ImVec2 track_max(x0 + pt(140.0f), centre_y + pt(11.0f));
    const float round_ends = pt(1.5f);
    painter->AddRectFilled(track_min, track_max, pick(palette::strong_border), round_ends);
    if (fraction && *fraction > 0.0f) {
      // At least 3 points, twice the corner radius, so that the rounded ends keep their shape: 1%
      // of 140 would be 1.4 points and is drawn as 3.
      const float fill = std::max(pt(140.0f) * *fraction, pt(3.0f));
      const ImU32 colour = paused ? with_alpha(pick(palette::amber), 160) : pick(palette::accent);
      painter->AddRectFilled(track_min, ImVec2(x0 + fill, track_max.y), colour, round_ends);
    }
  } else {
    painter->AddCircleFilled(ImVec2(x0 + pt(3.0f), centre_y), pt(3.0f), status, 12);
    // A failure colours the label as well as the dot; for the other statuses in this branch only
    // the dot carries the colour.
    const ImU32 label = item.status == Status::Failed ? status : pick(palette::secondary_text);
    draw_text(painter, fs.proportional, pt(13.0f), x0 + pt(14.0f), centre_y, label, status_label(item.status));
  }
  painter->PopClipRect();
}

}  // namespace

// Measures ever longer prefixes from the start, so a long name costs many measurements per frame.
// When `max_width` is smaller than the ellipsis, `room` is negative, no prefix fits and the
// ellipsis is returned alone.
std::string fit_text(const ImFont* font, float size, std::string_view text, float max_width) {
  if (text_width(font, size, text) <= max_width) return std::string(text);
  const float room = max_width - text_width(font, size, kEllipsis);
  // Cut only between UTF-8 sequences: the longest prefix that leaves room
  // for the ellipsis.
  std::size_t keep = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // A byte of the form 10xxxxxx continues a character, so a cut before it would split that
    // character. In "ação", 6 bytes long, the cuts tried are after bytes 1, 3, 5 and 6.
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
    // Longer prefixes are wider still, so the search can stop at the first one that does not fit.
    if (text_width(font, size, text.substr(0, i)) > room) break;
    keep = i;
  }
  // Spaces at the cut are dropped: "Meu arquivo" cut after "Meu " becomes "Meu…".
  std::string out(text.substr(0, keep));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += kEllipsis;
  return out;
}

// The text is anchored 16 points inside the right edge, so one too long for its cell loses its
// beginning to the clip, not its end.
void text_cell(ImDrawList* painter, const ImRect& cell, std::string_view text, ImU32 colour) {
  const ImRect clip = shrunk(cell, pt(4.0f), 0.0f);
  painter->PushClipRect(clip.Min, clip.Max, true);
  const ImFont* mono = fonts().monospace;
  const float right = cell.Max.x - pt(16.0f);
  draw_text(painter, mono, pt(12.5f), right - text_width(mono, pt(12.5f), text), cell.GetCenter().y, colour, text);
  painter->PopClipRect();
}

void optional_cell(ImDrawList* painter, const ImRect& cell, const std::optional<std::string>& text, ImU32 colour) {
  if (text) {
    text_cell(painter, cell, *text, colour);
  } else {
    text_cell(painter, cell, kEmDash, pick(table_palette::absent_value));
  }
}

// Hit testing comes first because painting needs the hover state; clicks are applied last so that
// the whole row is painted from one selection state.
void draw_row(const ImRect& row, const Item& item, std::set<std::uint64_t>& selection, bool command_held,
              std::vector<UiAction>& actions, double speed, const std::array<Column, 6>& columns) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* painter = window->DrawList;
  const float left = row.Min.x;
  const float width = row.GetWidth();
  const float centre_y = row.GetCenter().y;

  // 1. Interaction areas: the check-box gutter takes the clicks that land in
  // it, the rest of the row the others.
  const ImGuiID row_id = row_id_of(item.id);
  // Built on the row's id, so the gutter is a separate button for ImGui and still unique to each
  // item.
  const ImGuiID gutter_id = ImHashStr("gutter", 0, row_id);
  const ImRect gutter(row.Min, ImVec2(left + pt(kGutterWidth), row.Max.y));
  const ImRect body(ImVec2(gutter.Max.x, row.Min.y), row.Max);
  bool row_hovered = false;
  bool row_held = false;
  bool row_clicked = false;
  bool gutter_hovered = false;
  bool gutter_held = false;
  bool gutter_clicked = false;
  // ItemAdd returns false for a clipped area; the flags then stay false and the row is painted
  // without reacting.
  if (ImGui::ItemAdd(body, row_id)) row_clicked = ImGui::ButtonBehavior(body, row_id, &row_hovered, &row_held);
  // The check spares building a label for each drawn row when no probe is installed.
  if (ui_probe != nullptr) probe_rect(fmt::format("row {}", item.id), body.Min, body.Max);
  if (ImGui::ItemAdd(gutter, gutter_id)) {
    gutter_clicked = ImGui::ButtonBehavior(gutter, gutter_id, &gutter_hovered, &gutter_held);
  }

  // 2, 3. State before this frame's clicks, and its animations.
  const bool selected = selection.contains(item.id);
  // The plain rectangle test lights up the row as a whole, even where neither of the two buttons
  // claims the hover.
  const bool hovered = row_hovered || gutter_hovered || rect_hovered(row);
  const float h = animate_bool(row_id, hover_salt, hovered, hover_seconds);
  const float s = animate_bool(row_id, selected_salt, selected, selection_seconds);

  // 4. Background.
  const ImVec2 bg_min(left, row.Min.y + pt(2.0f));
  const ImVec2 bg_max(left + width, row.Max.y - pt(2.0f));
  // Hover is blended in first and selection on top of it, so a fully selected row looks the same
  // with or without the pointer. An idle, unselected row comes out as 0 and draws no background.
  const ImU32 fill = lerp_color(lerp_color(0, pick(palette::hover_fill), h), pick(table_palette::selected_row_fill), s);
  if (fill != 0) painter->AddRectFilled(bg_min, bg_max, fill, pt(8.0f));
  // The border fades in with the selection: s = 0.5 gives alpha 35 and s = 1 gives 70, while s =
  // 0.01 floors to 0 and draws none. The clamp keeps the value within the range of the 8-bit cast.
  const auto border_alpha = static_cast<std::uint8_t>(std::clamp(std::floor(s * 70.0f), 0.0f, 255.0f));
  if (border_alpha > 0) {
    painter->AddRect(bg_min, bg_max, with_alpha(pick(palette::accent), border_alpha), pt(8.0f), 0, pt(1.0f));
  }

  // 5. Check box.
  const ImVec2 box_centre(left + pt(22.0f), centre_y);
  const ImVec2 half(pt(8.0f), pt(8.0f));
  const ImU32 accent = pick(palette::accent);
  // The box fill and check mark switch at once with `selected`, while the row's background and
  // icon fade with s.
  painter->AddRectFilled(box_centre - half, box_centre + half, selected ? accent : pick(palette::page_background),
                         pt(4.0f));
  const ImU32 box_border =
      selected ? accent : lerp_color(pick(palette::border), pick(palette::strong_border), h);
  painter->AddRect(box_centre - half, box_centre + half, box_border, pt(4.0f), 0, pt(1.5f));
  if (selected) paint_icon(painter, Icon::Check, pick(palette::text_on_accent), box_centre, pt(13.0f));

  // 6. Category icon.
  const ImU32 icon_colour =
      lerp_color(lerp_color(pick(palette::muted_text), pick(palette::secondary_text), h), accent, s);
  paint_icon(painter, row_icon(item), icon_colour, ImVec2(left + pt(56.0f), centre_y), pt(16.0f));

  // 7. Name, cut to its column.
  const FontSet& fs = fonts();
  const float name_left = left + pt(76.0f);
  // The name has no clip rectangle, so this width is what holds it in its column. With the column
  // ending 400 points from the row's left edge, 400 - 76 - 16 leaves 308; the 20-point floor keeps
  // the width positive in a very narrow table.
  const float name_room = std::max(columns[kNameColumn].right - name_left - pt(16.0f), pt(20.0f));
  draw_text(painter, fs.proportional, pt(14.0f), name_left, centre_y, pick(palette::text),
            fit_text(fs.proportional, pt(14.0f), display_name(item), name_room));

  // Column ranges are already in screen pixels, so only the vertical range comes from the row.
  const auto cell = [&](ColumnIndex i) {
    return ImRect(columns[i].left, row.Min.y, columns[i].right, row.Max.y);
  };
  // 8-11. Size, status, speed and remaining.
  optional_cell(painter, cell(kSizeColumn), size_cell_text(item), pick(palette::secondary_text));
  status_cell(painter, cell(kStatusColumn), item, centre_y);
  optional_cell(painter, cell(kSpeedColumn), speed_cell_text(item, speed), pick(palette::amber));
  optional_cell(painter, cell(kRemainingColumn), remaining_cell_text(item, speed), pick(palette::secondary_text));

  // 12. Added.
  {
    const ImRect added = cell(kAddedColumn);
    const ImRect clip = shrunk(added, pt(4.0f), pt(4.0f));
    painter->PushClipRect(clip.Min, clip.Max, true);
    const std::string age = format_age(item.added_at);
    const float right = added.Max.x - pt(16.0f);
    draw_text(painter, fs.proportional, pt(13.0f), right - text_width(fs.proportional, pt(13.0f), age), centre_y,
              pick(palette::muted_text), age);
    painter->PopClipRect();
  }

  // 13. Clicks.
  if (gutter_clicked) {
    toggle_selected(selection, item.id);
  } else if (row_clicked) {
    if (command_held) {
      toggle_selected(selection, item.id);
    } else {
      select_only(selection, item.id);
    }
  }
  // `row_hovered` does not cover the gutter, so quick clicks on the check box do not open the
  // details.
  if (row_hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    actions.emplace_back(ui_action::ShowDetails{item.id});
  }
  // Opening and drawing must use the same id. It comes from the row's id, so each row has its own
  // menu, and BeginPopupEx runs every time the row is drawn but returns true only while that menu
  // is open.
  const ImGuiID menu_id = ImHashStr("##row_menu", 0, row_id);
  if (row_hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopupEx(menu_id);
  if (ImGui::BeginPopupEx(menu_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
    row_menu(item, actions);
    ImGui::EndPopup();
  }
}

void table_rows(const RowsFrame& frame, float view_top, float view_bottom) {
  // The cursor's screen position already includes the scroll offset, so row n is simply n heights
  // below it. With 40-pixel rows scrolled by 100, row 2 starts 20 pixels above the top of the
  // view.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float row_h = pt(kRowHeight);
  const RowRange range = visible_row_range(view_top, view_bottom, row_h, frame.rows.size());
  for (std::size_t n = range.first; n < range.end; ++n) {
    const Item& item = *frame.rows[n];
    const float top = origin.y + row_h * static_cast<float>(n);
    const ImRect row(ImVec2(frame.left, top), ImVec2(frame.left + frame.width, top + row_h));
    // An item without a measured speed counts as 0.0, which leaves its speed cell with a dash.
    const auto speed = frame.speeds.find(item.id);
    draw_row(row, item, frame.selection, frame.command_held, frame.actions,
             speed == frame.speeds.end() ? 0.0 : speed->second, frame.columns);
  }
  // The content is as high as every row, drawn or not, so the scroll bar
  // covers the whole list.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_h * static_cast<float>(frame.rows.size())));
}

void table_header(const std::vector<const Item*>& rows, App& app, ServiceLink link, const std::vector<Item>& items,
                  const std::map<std::uint64_t, double>& speeds, std::vector<UiAction>& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // `rows` is what remains to be shown and `items` the full list, which is how empty_state tells
  // an empty list from a filter that matches nothing. The link state matters only here: existing
  // rows are drawn whatever it is.
  if (rows.empty()) {
    empty_state(link, items.empty(), app.add_open);
    return;
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float width = avail.x;
  // Computed once and passed on to the rows, so that header and cells line up at any width or
  // zoom.
  const std::array<Column, 6> columns = table_columns(origin.x, width, zoom_factor);
  ImDrawList* painter = window->DrawList;

  // Header strip.
  const ImRect strip(origin, ImVec2(origin.x + width, origin.y + pt(kHeaderHeight)));
  // Moves the layout cursor below the strip; the header cells are placed by absolute rectangles
  // and do not advance it.
  ImGui::ItemSize(strip.GetSize());
  painter->AddRectFilled(ImVec2(strip.Min.x, strip.Max.y - pt(1.0f)), strip.Max, pick(palette::border));
  const ImFont* mono = fonts().monospace;
  for (const Column& column : columns) {
    const ImRect cell(ImVec2(column.left, strip.Min.y), ImVec2(column.right, strip.Max.y));
    bool hovered = false;
    bool clicked = false;
    // A column without a sort gets no button, so `clicked` stays false for it and the dereference
    // at the end of the loop has a value whenever it is reached.
    if (column.sort) {
      // The id comes from the label, so sortable columns need labels that differ.
      const ImGuiID id = window->GetID(column.label.data(), column.label.data() + column.label.size());
      bool held = false;
      if (ImGui::ItemAdd(cell, id)) clicked = ImGui::ButtonBehavior(cell, id, &hovered, &held);
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const bool current = column.sort && *column.sort == app.sort_column;
    const ImU32 colour = current || hovered ? pick(palette::secondary_text) : pick(palette::muted_text);
    const float label_w = text_width(mono, pt(11.0f), column.label);
    // Uses the same 16 and 4 point insets as the cells, so that a label lines up with the values
    // under it. The arrow goes on the label's inner side: left of a right-aligned label, right of
    // the others.
    const float x = column.right_aligned ? cell.Max.x - pt(16.0f) - label_w : cell.Min.x + pt(4.0f);
    draw_text(painter, mono, pt(11.0f), x, cell.GetCenter().y, colour, column.label);
    if (current) {
      const float arrow_x = column.right_aligned ? x - pt(10.0f) : x + label_w + pt(10.0f);
      paint_icon(painter, app.sort_ascending ? Icon::ArrowUp : Icon::ArrowDown, pick(palette::accent),
                 ImVec2(arrow_x, cell.GetCenter().y), pt(12.0f));
    }
    // This frame's rows are already sorted; the new order shows next frame.
    if (clicked) click_sort_header(app, *column.sort);
  }

  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(4.0f));
  const bool command_held = ImGui::GetIO().KeyCtrl;
  // BeginChild treats a zero or negative height as relative to the remaining space, so a full
  // window still asks for one pixel.
  const float body_h = std::max(ImGui::GetContentRegionAvail().y, 1.0f);
  // ImGui's own scroll bar is turned off because the floating one takes its place; its begin and
  // end calls must enclose the rows.
  if (ImGui::BeginChild("##rows", ImVec2(width, body_h), false, ImGuiWindowFlags_NoScrollbar)) {
    const FloatingScrollBar bar = begin_floating_scrollbar();
    // Holds references to the arguments, so it must not outlive this call.
    const RowsFrame frame{rows, app.selection, command_held, actions, speeds, columns, origin.x, width};
    const float scroll = ImGui::GetScrollY();
    table_rows(frame, scroll, scroll + ImGui::GetWindowHeight());
    end_floating_scrollbar(bar);
  }
  // Needed even when BeginChild returned false, hence outside the if.
  ImGui::EndChild();
}

void empty_state(ServiceLink link, bool list_empty, bool& add_open) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const EmptyStateContent content = empty_state_content(link, list_empty);
  const float left = ImGui::GetCursorScreenPos().x;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Moves only x, so it must be called just before each item, with the item's width already known.
  // `left` was read once at the start because drawing items moves the cursor.
  const auto centre_next = [&](float item_width) {
    ImGui::SetCursorScreenPos(ImVec2(std::round(left + (avail.x - item_width) * 0.5f), ImGui::GetCursorScreenPos().y));
  };
  const auto add_space = [](float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points)); };

  // Works in points, so the pixel height is divided by the zoom first. A height of 600 pixels
  // gives 140 points at zoom 1 and 50 at zoom 2; 200 pixels at zoom 1 would give 20 and is raised
  // to 24.
  const float space = std::max(0.3f * avail.y / zoom_factor - 40.0f, 24.0f);
  add_space(std::round(space * 32.0f) / 32.0f);

  // Tile with the icon.
  centre_next(pt(56.0f));
  const ImVec2 tile_min = ImGui::GetCursorScreenPos();
  const ImVec2 tile_max = tile_min + ImVec2(pt(56.0f), pt(56.0f));
  // Reserves the tile's space, which painting does not do. The corner has to be read before this
  // call moves the cursor.
  ImGui::Dummy(ImVec2(pt(56.0f), pt(56.0f)));
  ImDrawList* painter = window->DrawList;
  painter->AddRectFilled(tile_min, tile_max, pick(palette::subtle_fill), pt(16.0f));
  painter->AddRect(tile_min, tile_max, pick(palette::border), pt(16.0f), 0, pt(1.0f));
  paint_icon(painter, content.icon, pick(palette::secondary_text), (tile_min + tile_max) * 0.5f, pt(24.0f));

  add_space(16.0f);
  const StyledText title = display_text(content.title, 17.0f);
  centre_next(text_size(title).x);
  show_text(title, pick(palette::text));
  probe_text(content.title);
  add_space(4.0f);
  const StyledText hint{content.hint, fonts().proportional, 13.0f};
  centre_next(text_size(hint).x);
  show_text(hint, pick(palette::muted_text));
  probe_text(content.hint);

  if (content.add_button) {
    add_space(20.0f);
    constexpr const char* label = "Adicionar download";
    // The width is worked out before the button is drawn: label plus 36 points. If text_button's
    // own width changes, this sum has to follow or the button sits off centre.
    centre_next(text_size(semibold_text(label)).x + pt(36.0f));
    if (text_button(label, ButtonKind::Primary, true)) add_open = true;
  }
}

}  // namespace corv
