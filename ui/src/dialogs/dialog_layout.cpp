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

// Frames after a dialog opens during which its body is kept at the top.
constexpr int kHoldFrames = 3;

std::size_t utf8_char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace


float dialog_width_for(float width, float window_px, float padding_px) {
  // One pixel of slack: Dear ImGui floors the centred frame's position.
  const float room_px = std::floor(window_px - 2.0f * kDialogWindowMarginPx - 2.0f * padding_px - 1.0f);
  const float room = room_px / zoom_factor;
  return std::max(1.0f, std::min(width, room));
}

ImVec2 max_frame_size(ImVec2 window_px) {
  const auto side = [](float px) { return std::max(1.0f, std::floor(px - 2.0f * kDialogWindowMarginPx - 1.0f)); };
  return {side(window_px.x), side(window_px.y)};
}

void dialog_title(std::string_view title, float width) {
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
}

void dialog_subtitle(std::string_view subtitle, float width) {
  add_space(4.0f);
  wrapped_text(StyledText{subtitle, fonts().proportional, 13.0f}, pick(palette::muted_text), pt(width));
  add_space(20.0f);
}

void dialog_body(float width, float footer_px, const std::function<void()>& body) {
  ImGuiWindow* frame = ImGui::GetCurrentWindow();
  if (frame->SkipItems) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  // What the frame may still give: its greatest height less what lies above
  // (top margin and title), the spacing under the body, the buttons and
  // the bottom margin.
  const float tallest = max_frame_size(ImGui::GetMainViewport()->Size).y;
  // A few lines at least: on a window too short even for those, the
  // body stays usable and the frame is cut instead.
  const float left = tallest - ImGui::GetCursorPosY() - style.ItemSpacing.y - footer_px - frame->WindowPadding.y;
  const float room = std::max(pt(48.0f), std::floor(left));
  // The content's height is known from the last frame; until then the body
  // takes all the room (the frame's first frame is not shown).
  const ImGuiID id = frame->GetID("##dialog_body");
  ImGuiStorage* store = frame->DC.StateStorage;
  const float content_h = store->GetFloat(id, 0.0f);
  const float height = std::ceil(content_h > 0.0f ? std::min(content_h, room) : room);

  // The scroll bar takes the right margin, not the body's width: the
  // content keeps `width` whether the bar shows or not. The frame lets
  // its children paint into half of its margin, wider than the bar.
  const float lane = std::min(style.ScrollbarSize, std::floor(frame->WindowPadding.x * 0.5f));
  // A dialog opens at its top, wherever it was left when it last closed,
  // and a field that takes the keyboard focus on opening (the add dialog's
  // address box) does not scroll it down: for the first frames the body is
  // held at the top before and after its content.
  const ImGuiID opened_key = id + 1;
  const int frames_open = ImGui::IsWindowAppearing() ? 0 : store->GetInt(opened_key, kHoldFrames);
  const bool hold = frames_open < kHoldFrames;
  if (hold) ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
  const float top = ImGui::GetCursorScreenPos().y;
  const float max_before = frame->DC.CursorMaxPos.y;
  ImGui::BeginChild("##dialog_body", ImVec2(pt(width) + lane, height), false, ImGuiWindowFlags_NoBackground);
  body();
  if (hold) ImGui::SetScrollY(0.0f);
  const ImGuiWindow* area = ImGui::GetCurrentWindow();
  const float used = std::max(1.0f, area->DC.CursorMaxPos.y - area->DC.CursorStartPos.y);
  ImGui::EndChild();
  store->SetFloat(id, used);
  store->SetInt(opened_key, std::min(frames_open + 1, kHoldFrames));
  // The body takes its new height from the next frame on (first frame, or
  // a content that grew or shrank); what follows goes where it will stay
  // already now, and the frame is sized for it.
  const float settled = std::ceil(std::min(used, room));
  if (settled != height) {
    frame->DC.CursorPos.y = top + settled + style.ItemSpacing.y;
    frame->DC.CursorMaxPos.y = std::max(max_before, top + settled);
  }
}

int dialog_sections(float width, const std::function<void()>& body, std::span<const RowButton> buttons) {
  dialog_body(width, pt(24.0f) + right_aligned_buttons_height(buttons, width), body);
  add_space(24.0f);
  return right_aligned_buttons(buttons, width);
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

namespace {

struct ButtonSpot {
  float right;  // from the row's right edge, pixels
  float width;  // pixels
  int row;
};

// The buttons placed from the right edge leftwards, a new row from the
// right edge again whenever the next one would pass the left edge.
std::vector<ButtonSpot> place_buttons(std::span<const RowButton> buttons, float width_px) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  std::vector<ButtonSpot> spots;
  spots.reserve(buttons.size());
  float right = 0.0f;
  int row = 0;
  for (const RowButton& b : buttons) {
    const float w = text_size(semibold_text(visible_text(b.label.c_str()))).x + pt(36.0f);
    if (right > 0.0f && right + w > width_px) {
      right = 0.0f;
      ++row;
    }
    spots.push_back({right, w, row});
    right += w + spacing;
  }
  return spots;
}

float rows_height(int rows) {
  return rows <= 0 ? 0.0f : rows * pt(36.0f) + (rows - 1) * ImGui::GetStyle().ItemSpacing.y;
}

}  // namespace

float right_aligned_buttons_height(std::span<const RowButton> buttons, float width) {
  const std::vector<ButtonSpot> spots = place_buttons(buttons, pt(width));
  return rows_height(spots.empty() ? 0 : spots.back().row + 1);
}

int right_aligned_buttons(std::span<const RowButton> buttons, float width) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float line = pt(36.0f) + ImGui::GetStyle().ItemSpacing.y;
  const std::vector<ButtonSpot> spots = place_buttons(buttons, pt(width));
  int clicked = -1;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const RowButton& b = buttons[i];
    const ButtonSpot& at = spots[i];
    ImGui::SetCursorScreenPos(ImVec2(origin.x + pt(width) - at.right - at.width, origin.y + at.row * line));
    if (dialog_button(b.label.c_str(), b.kind, b.enabled)) clicked = static_cast<int>(i);
  }
  // Leave the cursor below the rows as if they were one item across the width.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(pt(width), rows_height(spots.empty() ? 1 : spots.back().row + 1)));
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
