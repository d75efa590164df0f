#include "app/top_bar.hpp"

#include "widgets/icons.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace corv {

namespace {

// The mark is drawn on a 128-unit grid.
constexpr float kGrid = 128.0f;

// Fixed colours of the mark. The tile outline is a faint white-ish stroke
// (a premultiplied 1D1E1D at alpha 1F, here as its straight equivalent).
constexpr ImU32 kTile = rgb(0x0D1310);
constexpr ImU32 kTileOutline = rgb(0xEFF7EF, 0x1F);
constexpr ImU32 kBright = rgb(0x34D27B);
constexpr ImU32 kMid = rgb(0x279558);
constexpr ImU32 kDeep = rgb(0x174D31);

// A point of the grid (ImVec2 is not a literal type).
struct GridPoint {
  float x, y;
};

struct Segment {
  GridPoint from, to;
};
constexpr Segment kDashes[] = {
    {{18.4f, 93.3f}, {19.9f, 92.5f}},
    {{27.3f, 88.2f}, {34.8f, 83.9f}},
    {{42.2f, 79.6f}, {55.6f, 71.8f}},
};

struct Triangle {
  GridPoint a, b, c;
  ImU32 colour;
};
constexpr Triangle kPlane[] = {
    {{109.6f, 34.7f}, {27.6f, 54.2f}, {67.5f, 64.9f}, kBright},
    {{109.6f, 34.7f}, {67.5f, 64.9f}, {74.5f, 90.7f}, kMid},
    {{67.5f, 64.9f}, {57.6f, 78.6f}, {74.5f, 90.7f}, kDeep},
};

// Search box: 14 points of margin each side around the icon, 2 points of
// extra space after it and the 240-point field.
constexpr float kBoxMargin = 14.0f;
constexpr float kIconSide = 16.0f;
constexpr float kFieldWidth = 240.0f;
constexpr float kBoxHeight = 36.0f;

float spacing_x() { return ImGui::GetStyle().ItemSpacing.x; }

}  // namespace

void paint_brand_mark(ImDrawList* painter, ImVec2 top_left, float side) {
  const float unit = side / kGrid;
  const auto at = [&](GridPoint p) { return ImVec2(top_left.x + p.x * unit, top_left.y + p.y * unit); };
  // 28 units on a 32-point mark is 7 points; the radius is kept whole in
  // points at any size of the mark.
  const float points_per_unit = side / pt(1.0f) / kGrid;
  const float radius = pt(std::round(28.0f * points_per_unit));
  const ImVec2 bottom_right(top_left.x + side, top_left.y + side);
  painter->AddRectFilled(top_left, bottom_right, kTile, radius);
  painter->PathRect(top_left, bottom_right, radius);
  painter->PathStroke(kTileOutline, ImDrawFlags_Closed, 3.0f * unit);

  const float half_width = 3.5f * unit;
  for (const Segment& s : kDashes) {
    painter->AddLine(at(s.from), at(s.to), kBright, 2.0f * half_width);
    painter->AddCircleFilled(at(s.from), half_width, kBright);
    painter->AddCircleFilled(at(s.to), half_width, kBright);
  }
  for (const Triangle& t : kPlane) painter->AddTriangleFilled(at(t.a), at(t.b), at(t.c), t.colour);
}

ImVec2 search_box_size() {
  const float inner = kIconSide + spacing_x() / pt(1.0f) + 2.0f + kFieldWidth;
  return {kBoxMargin + inner + kBoxMargin, kBoxHeight};
}

void search_box(std::string& search) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImDrawList* dl = window->DrawList;
  const ImVec2 size(pt(search_box_size().x), pt(search_box_size().y));
  const ImVec2 min = window->DC.CursorPos;
  const ImVec2 max = min + size;
  constexpr float pill = 255.0f;
  dl->AddRectFilled(min, max, pick(palette::surface), pill);
  const float half_px = pt(0.5f);
  dl->PathRect(min + ImVec2(half_px, half_px), max - ImVec2(half_px, half_px), pill);
  dl->PathStroke(pick(palette::border), ImDrawFlags_Closed, pt(1.0f));

  const float centre_y = min.y + size.y * 0.5f;
  const float icon_left = min.x + pt(kBoxMargin);
  ImGui::SetCursorScreenPos(ImVec2(icon_left, centre_y - pt(kIconSide) * 0.5f));
  ImGui::Dummy(ImVec2(pt(kIconSide), pt(kIconSide)));
  paint_icon(dl, Icon::Search, pick(palette::muted_text), ImVec2(icon_left + pt(kIconSide) * 0.5f, centre_y),
             pt(kIconSide));

  // A frameless field: the pill is its frame.
  const float field_height = ImGui::GetFontSize();
  ImGui::SetCursorScreenPos(
      ImVec2(icon_left + pt(kIconSide) + spacing_x() + pt(2.0f), centre_y - field_height * 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(pt(kFieldWidth));
  // Typing applies at once: the table reads `search` later in this frame.
  ImGui::InputTextWithHint("##search", kSearchHint, &search);
  probe_last_item("search field", true);
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
}

void top_bar(std::string& search) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 origin = window->DC.CursorPos;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float centre_y = origin.y + avail.y * 0.5f;

  // Mark.
  const float mark = pt(kBrandMarkSide);
  const ImVec2 mark_min(origin.x, centre_y - mark * 0.5f);
  ImGui::SetCursorScreenPos(mark_min);
  ImGui::Dummy(ImVec2(mark, mark));
  paint_brand_mark(window->DrawList, mark_min, mark);

  // Name, in two tones.
  float x = mark_min.x + mark + spacing_x() + pt(4.0f);
  const StyledText first = display_text(kBrandFirst, 15.0f);
  const StyledText second = display_text(kBrandSecond, 15.0f);
  const ImVec2 first_size = text_size(first);
  ImGui::SetCursorScreenPos(ImVec2(x, std::round(centre_y - first_size.y * 0.5f)));
  show_text(first, pick(palette::text));
  x += first_size.x + spacing_x();
  ImGui::SetCursorScreenPos(ImVec2(x, std::round(centre_y - text_size(second).y * 0.5f)));
  show_text(second, pick(palette::muted_text));

  // Search, against the right edge.
  const ImVec2 box(pt(search_box_size().x), pt(search_box_size().y));
  ImGui::SetCursorScreenPos(ImVec2(origin.x + avail.x - box.x, centre_y - box.y * 0.5f));
  search_box(search);
}

}  // namespace corv
