#include "dialogs/dialog_layout.hpp"

#include "widgets/ui_probe.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace corv {
namespace {

ImFont* font_of(const StyledText& text) { return text.font != nullptr ? text.font : ImGui::GetFont(); }

std::string_view visible_text(const char* label) {
  return {label, static_cast<std::size_t>(ImGui::FindRenderedTextEnd(label) - label)};
}

std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace


void dialog_header(std::string_view title, std::string_view subtitle, float width) {
  const float w = pt(width);
  ImGui::Dummy(ImVec2(w, pt(4.0f)));
  const ImVec2 top = ImGui::GetItemRectMin();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(top.x, top.y + pt(1.5f)), ImVec2(top.x + w, top.y + pt(2.5f)), pick(palette::border));
  const ImU32 accent = pick(palette::accent);
  for (const auto& [from, to] : {std::pair{0.0f, 4.0f}, std::pair{8.0f, 16.0f}, std::pair{20.0f, 36.0f}}) {
    dl->AddRectFilled(ImVec2(top.x + pt(from), top.y), ImVec2(top.x + pt(to), top.y + pt(4.0f)), accent, pt(2.0f));
  }
  add_space(16.0f);
  wrapped_text(display_text(title, 19.0f), pick(palette::text), w);
  add_space(4.0f);
  wrapped_text(StyledText{subtitle, fonts().proportional, 13.0f}, pick(palette::muted_text), w);
  add_space(20.0f);
}

float wrapped_height(const StyledText& text, float wrap_px) {
  const char* begin = text.text.data();
  return font_of(text)->CalcTextSizeA(pt(text.size), FLT_MAX, wrap_px, begin, begin + text.text.size()).y;
}

void wrapped_text(const StyledText& text, ImU32 colour, float wrap_px) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImFont* font = font_of(text);
  const char* begin = text.text.data();
  const char* end = begin + text.text.size();
  const ImVec2 size = font->CalcTextSizeA(pt(text.size), FLT_MAX, wrap_px, begin, end);
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, 0)) return;
  window->DrawList->AddText(font, pt(text.size), bb.Min, colour, begin, end, wrap_px);
}

std::string elide_to_width(std::string_view text, const ImFont* font, float size_px, float max_px) {
  auto width = [&](std::string_view s) {
    return font->CalcTextSizeA(size_px, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  };
  if (width(text) <= max_px) return std::string(text);
  static constexpr std::string_view ellipsis = "…";
  const float room = max_px - width(ellipsis);
  // Character boundaries, so the cut never splits a UTF-8 sequence.
  std::size_t fit = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = std::min(text.size(), i + utf8_char_length(static_cast<unsigned char>(text[i])));
    if (width(text.substr(0, next)) > room) break;
    fit = next;
    i = next;
  }
  std::string out(text.substr(0, fit));
  out += ellipsis;
  return out;
}

ImVec2 field_frame_size(ImVec2 inner_px, Margin margin) {
  return {inner_px.x + pt(margin.left + margin.right), inner_px.y + pt(margin.top + margin.bottom)};
}

void field_frame(ImVec2 inner_px, Margin margin, float radius, const std::function<void()>& content) {
  const ImVec2 outer = field_frame_size(inner_px, margin);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, at + outer, pick(palette::page_background), pt(radius));
  const float half = pt(0.5f);
  dl->AddRect(at + ImVec2(half, half), at + outer - ImVec2(half, half), pick(palette::border), pt(radius), 0,
              pt(1.0f));

  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(at + ImVec2(pt(margin.left), pt(margin.top)));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, clear);
  content();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  // The group's extent is the whole frame, whatever the content took.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(outer);
  ImGui::EndGroup();
}

void switch_with_label(const char* str_id, bool* value, std::string_view label) {
  dialog_switch(str_id, value, label);
  const ImVec2 switch_min = ImGui::GetItemRectMin();
  const float switch_h = ImGui::GetItemRectSize().y;
  ImGui::SameLine(0.0f, pt(12.0f));
  const StyledText text{label, fonts().proportional, 14.0f};
  const float text_h = text_size(text).y;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, switch_min.y + (switch_h - text_h) * 0.5f));
  show_text(text, pick(palette::text));
}

bool dialog_switch(const char* str_id, bool* value, std::string_view name) {
  const bool changed = toggle_row(str_id, value);
  probe_last_item(name, true);
  return changed;
}

bool dialog_button(const char* label, ButtonKind kind, bool enabled) {
  const bool clicked = text_button(label, kind, enabled);
  probe_last_item(visible_text(label), enabled);
  return clicked;
}

int right_aligned_buttons(std::span<const RowButton> buttons, float width) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float right = origin.x + pt(width);
  int clicked = -1;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const RowButton& b = buttons[i];
    const float w = text_size(semibold_text(visible_text(b.label.c_str()))).x + pt(36.0f);
    ImGui::SetCursorScreenPos(ImVec2(right - w, origin.y));
    if (dialog_button(b.label.c_str(), b.kind, b.enabled)) clicked = static_cast<int>(i);
    right -= w + spacing;
  }
  // Leave the cursor below the row as if it were one item across the width.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(pt(width), pt(36.0f)));
  return clicked;
}

std::vector<ImVec2> flow_layout(std::span<const float> widths, float line_px, float height_px, float gap_px) {
  std::vector<ImVec2> at;
  at.reserve(widths.size());
  float x = 0.0f;
  float y = 0.0f;
  for (const float w : widths) {
    if (x > 0.0f && x + w > line_px) {
      x = 0.0f;
      y += height_px + gap_px;
    }
    at.emplace_back(x, y);
    x += w + gap_px;
  }
  return at;
}

}  // namespace corv
