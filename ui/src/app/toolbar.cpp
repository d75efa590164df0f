/*
 * Draws the row of action buttons above the item table and turns clicks into queued actions.
 * Nothing is sent from here: resume, pause and open-folder append to the caller's list, while add
 * and remove only set the caller's dialog state. toolbar handles the selection and hands the rest
 * of the row to bulk_buttons, which works on the whole list. Every button goes through
 * toolbar_button, which returns false when disabled, and the click handlers rely on that.
 */
#include "app/toolbar.hpp"

#include "table/item_folder.hpp"
#include "widgets/animation.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace corv {
namespace {

constexpr float kButtonHeight = 36.0f;
constexpr float kLabelSize = 13.5f;

// Measuring and painting both take the font from here, so a label's width matches what is drawn
// even when the semibold face is missing and the current font stands in.
const ImFont* semibold_font() { return fonts().semibold != nullptr ? fonts().semibold : ImGui::GetFont(); }

float label_width(std::string_view label) {
  return semibold_font()->CalcTextSizeA(pt(kLabelSize), FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x;
}

// Rounds down, so 0.5 gives 127. The clamp keeps the value inside a byte before the cast.
std::uint8_t opacity_byte(float amount) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(amount * 255.0f), 0.0f, 255.0f));
}

// Scales about the centre: a 100 x 36 rectangle at 0.9 becomes 90 x 32.4 with the same midpoint.
ImRect scaled(const ImRect& r, float s) {
  const ImVec2 c = r.GetCenter();
  const ImVec2 half = r.GetSize() * (0.5f * s);
  return {c - half, c + half};
}

// 8 points, a 1 x 20 line in the border colour centred on the row, 8 points.
void separator() {
  ImGui::SameLine(0.0f, pt(8.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The space taken is as tall as a button, so the row keeps its height; the 20-point line starts
  // (36 - 20) / 2 = 8 points below its top.
  ImGui::Dummy(ImVec2(pt(1.0f), pt(kButtonHeight)));
  const float top = at.y + pt((kButtonHeight - 20.0f) * 0.5f);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + pt(1.0f), top + pt(20.0f)),
                                            pick(palette::border));
  ImGui::SameLine(0.0f, pt(8.0f));
}

// Makes one command per item that passes the predicate, in list order. Items that fail it are
// skipped, so a mixed selection can be passed whole.
template <class Pred>
std::vector<UiAction> actions_for(const std::vector<const Item*>& items, Pred applies, bool resume) {
  std::vector<UiAction> out;
  for (const Item* item : items) {
    if (!applies(*item)) continue;
    if (resume) {
      out.emplace_back(ui_action::Send{command::Resume{item->id}});
    } else {
      out.emplace_back(ui_action::Send{command::Pause{item->id}});
    }
  }
  return out;
}

void append(std::vector<UiAction>& to, std::vector<UiAction> more) {
  for (UiAction& a : more) to.push_back(std::move(a));
}

}  // namespace

// No status is both resumable and pausable, and a completed item is neither.
bool resumable(const Item& item) { return item.status == Status::Paused || item.status == Status::Failed; }
bool pausable(const Item& item) { return item.status == Status::Queued || item.status == Status::Downloading; }

std::vector<UiAction> resume_actions(const std::vector<const Item*>& items) {
  return actions_for(items, resumable, true);
}
std::vector<UiAction> pause_actions(const std::vector<const Item*>& items) {
  return actions_for(items, pausable, false);
}

// The 50 points are the 38 before the text and 12 after it. The 16-point icon is centred at 22, so
// it covers 14 to 30 and leaves 8 before the label. Change these together with the offsets in
// toolbar_button.
float toolbar_button_width(std::string_view label) { return label_width(label) + pt(50.0f); }

bool toolbar_button(Icon icon, std::string_view label, bool enabled, bool primary) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // The label is also the ID, and the animations are keyed by it, so two buttons in one ID scope
  // need different labels.
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 size(toolbar_button_width(label), pt(kButtonHeight));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id, nullptr, enabled ? ImGuiItemFlags_None : ImGuiItemFlags_Disabled)) return false;
  bool hovered = false;
  bool held = false;
  bool clicked = false;
  if (enabled) {
    clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else {
    hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }

  const float h = animate_bool(id, hover_salt, enabled && hovered, hover_seconds);
  const float s = animate_to(id, press_salt, enabled && held ? pressed_scale : 1.0f, press_seconds);
  // Only the painted shape shrinks while pressed. Layout and hit testing keep the full rectangle,
  // so neighbours don't move and a press near the edge isn't lost.
  const ImRect shape = scaled(bb, s);

  // A fill of 0 means no background. A disabled secondary button keeps it, and an enabled one
  // reaches the same zero alpha when its hover amount is 0.
  ImU32 fill = 0;
  ImU32 ink = 0;
  if (primary) {
    fill = enabled ? lerp_color(pick(palette::accent), pick(palette::accent_hover), h) : pick(palette::subtle_fill);
    ink = enabled ? pick(palette::text_on_accent) : pick(palette::muted_text);
  } else if (enabled) {
    fill = with_alpha(pick(palette::subtle_fill), opacity_byte(h));
    ink = lerp_color(pick(palette::secondary_text), pick(palette::text), h);
  } else {
    ink = with_alpha(pick(palette::muted_text), 144);
  }

  ImDrawList* painter = window->DrawList;
  // ImGui limits the rounding to half the short side: a full pill.
  if ((fill & IM_COL32_A_MASK) != 0) painter->AddRectFilled(shape.Min, shape.Max, fill, 255.0f);
  const float centre_y = shape.GetCenter().y;
  paint_icon(painter, icon, ink, ImVec2(shape.Min.x + pt(22.0f), centre_y), pt(16.0f));
  const ImFont* font = semibold_font();
  const float text_h = font->CalcTextSizeA(pt(kLabelSize), FLT_MAX, 0.0f, label.data(), label.data() + label.size()).y;
  painter->AddText(font, pt(kLabelSize), ImVec2(std::round(shape.Min.x + pt(38.0f)), std::round(centre_y - text_h * 0.5f)),
                   ink, label.data(), label.data() + label.size());
  return clicked;
}

void bulk_buttons(const std::vector<Item>& items, std::vector<UiAction>& actions) {
  // These pointers refer into the caller's list and are used only during this call.
  std::vector<const Item*> all;
  all.reserve(items.size());
  for (const Item& item : items) all.push_back(&item);
  const bool any_resumable = std::any_of(items.begin(), items.end(), resumable);
  const bool any_pausable = std::any_of(items.begin(), items.end(), pausable);

  // Right to left: "Retomar tudo" at the right edge, "Parar tudo" before it.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float resume_w = toolbar_button_width("Retomar tudo");
  const float pause_w = toolbar_button_width("Parar tudo");
  // With the right edge at 1000 and widths of 140 and 120, the pair starts at 1000 - 140 - 4 - 120
  // = 736. If the cursor is already at 800 it starts there, so it never covers the buttons before
  // it.
  const float start = std::max(ImGui::GetCursorScreenPos().x, right - resume_w - pt(4.0f) - pause_w);
  const float y = ImGui::GetCursorScreenPos().y;
  ImGui::SetCursorScreenPos(ImVec2(start, y));
  if (toolbar_button(Icon::Stop, "Parar tudo", any_pausable, false)) append(actions, pause_actions(all));
  ImGui::SameLine(0.0f, pt(4.0f));
  if (toolbar_button(Icon::Play, "Retomar tudo", any_resumable, false)) append(actions, resume_actions(all));
}

void toolbar(bool& add_open, std::vector<std::uint64_t>& confirm_ids, bool& delete_partial, bool can_resume,
             const std::vector<const Item*>& selected, std::vector<UiAction>& actions, bool can_pause,
             const std::vector<Item>& items) {
  ImGui::PushID("##toolbar");
  const bool any_selected = !selected.empty();
  if (toolbar_button(Icon::Plus, "Adicionar", true, true)) add_open = true;
  separator();
  // The caller decides whether the button is enabled, but resume_actions still filters the
  // selection item by item; the pause button works the same way.
  if (toolbar_button(Icon::Play, "Retomar", can_resume, false)) append(actions, resume_actions(selected));
  ImGui::SameLine(0.0f, pt(4.0f));
  if (toolbar_button(Icon::Stop, "Parar", can_pause, false)) append(actions, pause_actions(selected));
  ImGui::SameLine(0.0f, pt(4.0f));
  if (toolbar_button(Icon::Trash, "Remover", any_selected, false)) {
    // Replaces any earlier list and clears the partial-file choice, so an answer given for a
    // previous removal doesn't carry over. No remove command is queued here.
    confirm_ids.clear();
    for (const Item* item : selected) confirm_ids.push_back(item->id);
    delete_partial = false;
  }
  separator();
  if (toolbar_button(Icon::Folder, "Abrir pasta", any_selected, false)) {
    // front() needs a non-empty selection, which holds because the button is disabled, and so
    // returns false, when nothing is selected. With several items selected, only the first one's
    // folder is opened.
    actions.emplace_back(ui_action::OpenFolder{folder_of(*selected.front())});
  }
  // Keeps the cursor on this row, since bulk_buttons measures the remaining width from it.
  ImGui::SameLine(0.0f, pt(4.0f));
  bulk_buttons(items, actions);
  ImGui::PopID();
}

}  // namespace corv
