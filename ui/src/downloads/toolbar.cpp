#include "downloads/toolbar.hpp"

#include "downloads/item_folder.hpp"
#include "widgets/animation.hpp"
#include "widgets/menu_placement.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <span>
#include <string>

namespace corv {
namespace {

constexpr float kButtonHeight = 36.0f;
constexpr float kLabelSize = 13.5f;

const ImFont* semibold_font() { return fonts().semibold != nullptr ? fonts().semibold : ImGui::GetFont(); }

float label_width(std::string_view label) {
  return semibold_font()->CalcTextSizeA(pt(kLabelSize), FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x;
}

std::uint8_t opacity_byte(float amount) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(amount * 255.0f), 0.0f, 255.0f));
}

ImRect scaled(const ImRect& r, float s) {
  const ImVec2 c = r.GetCenter();
  const ImVec2 half = r.GetSize() * (0.5f * s);
  return {c - half, c + half};
}

// 8 points, a 1 x 20 line in the border colour centred on the row, 8 points.
void separator() {
  ImGui::SameLine(0.0f, pt(8.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(pt(1.0f), pt(kButtonHeight)));
  const float top = at.y + pt((kButtonHeight - 20.0f) * 0.5f);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + pt(1.0f), top + pt(20.0f)),
                                            pick(palette::border));
  ImGui::SameLine(0.0f, pt(8.0f));
}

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

bool resumable(const Item& item) { return item.status == Status::Paused || item.status == Status::Failed; }
bool pausable(const Item& item) { return item.status == Status::Queued || item.status == Status::Downloading; }

std::vector<UiAction> resume_actions(const std::vector<const Item*>& items) {
  return actions_for(items, resumable, true);
}
std::vector<UiAction> pause_actions(const std::vector<const Item*>& items) {
  return actions_for(items, pausable, false);
}

float toolbar_button_width(std::string_view label) { return label_width(label) + pt(50.0f); }

bool toolbar_button(Icon icon, std::string_view label, bool enabled, bool primary, bool with_label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 size(with_label ? toolbar_button_width(label) : pt(kButtonHeight), pt(kButtonHeight));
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
  // Without its label, the button names itself when pointed at.
  if (!with_label && hovered) ImGui::SetTooltip("%.*s", static_cast<int>(label.size()), label.data());

  const float h = animate_bool(id, hover_salt, enabled && hovered, hover_seconds);
  const float s = animate_to(id, press_salt, enabled && held ? pressed_scale : 1.0f, press_seconds);
  const ImRect shape = scaled(bb, s);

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
  if (!with_label) {
    paint_icon(painter, icon, ink, shape.GetCenter(), pt(16.0f));
    return clicked;
  }
  paint_icon(painter, icon, ink, ImVec2(shape.Min.x + pt(22.0f), centre_y), pt(16.0f));
  const ImFont* font = semibold_font();
  const float text_h = font->CalcTextSizeA(pt(kLabelSize), FLT_MAX, 0.0f, label.data(), label.data() + label.size()).y;
  painter->AddText(font, pt(kLabelSize), ImVec2(std::round(shape.Min.x + pt(38.0f)), std::round(centre_y - text_h * 0.5f)),
                   ink, label.data(), label.data() + label.size());
  return clicked;
}

namespace {

constexpr float kGap = 4.0f;         // between neighbouring buttons, points
constexpr float kSeparator = 17.0f;  // 8 + the 1-point line + 8

struct Control {
  Icon icon;
  std::string_view label;
  bool enabled;
  bool primary;
  bool separated;  // a separator comes before it
  std::function<void()> act;
};

// How the row is shared out. Everything shows whole where it fits. On a
// narrower row the right-hand group goes down to icons first; then the left
// buttons after "Adicionar" lose their labels, then move from the end into
// a "…" menu; last, the right-hand group joins them there. "Adicionar"
// keeps its label and its place at the left at any width: it is the one way
// in for a new download.
struct ToolbarFit {
  bool left_labels = true;   // the left buttons after "Adicionar" show their labels
  int left_shown = 0;        // left buttons shown, from "Adicionar" on
  bool right_shown = true;   // "Parar tudo" and "Retomar tudo" at the row's end
  bool right_labels = true;  // ... with their labels
  bool overflow(std::size_t left_count) const {
    return static_cast<std::size_t>(left_shown) < left_count || !right_shown;
  }
};

bool labelled(const Control& c, const ToolbarFit& fit) { return c.primary || fit.left_labels; }

float control_width(const Control& c, bool with_label) {
  return with_label ? toolbar_button_width(c.label) : pt(kButtonHeight);
}

float left_width(std::span<const Control> left, const ToolbarFit& fit) {
  float w = 0.0f;
  for (int i = 0; i < fit.left_shown; ++i) {
    if (i > 0) w += pt(left[i].separated ? kSeparator : kGap);
    w += control_width(left[i], labelled(left[i], fit));
  }
  if (fit.overflow(left.size())) w += pt(kGap) + pt(kButtonHeight);
  return w;
}

float right_width(bool with_labels) {
  if (!with_labels) return pt(kButtonHeight) + pt(kGap) + pt(kButtonHeight);
  return toolbar_button_width("Parar tudo") + pt(kGap) + toolbar_button_width("Retomar tudo");
}

float row_width(std::span<const Control> left, const ToolbarFit& fit) {
  float w = left_width(left, fit);
  if (fit.right_shown) w += pt(kGap) + right_width(fit.right_labels);
  return w;
}

ToolbarFit fit_toolbar(float width, std::span<const Control> left) {
  const int all = static_cast<int>(left.size());
  std::vector<ToolbarFit> ways = {
      {true, all, true, true},
      {true, all, true, false},
  };
  for (int shown = all; shown >= 1; --shown) ways.push_back({false, shown, true, false});
  ways.push_back({false, 1, false, false});
  for (const ToolbarFit& fit : ways) {
    if (row_width(left, fit) <= width) return fit;
  }
  // Narrower than "Adicionar" and the menu: they show all the same, cut at
  // the row's end rather than gone.
  return ways.back();
}

// Three dots in a square pill: the controls that had no room.
bool overflow_button(bool& open_menu) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID("##more");
  const ImVec2 size(pt(kButtonHeight), pt(kButtonHeight));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false;
  bool held = false;
  open_menu = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Mais ações");
  }
  const float h = animate_bool(id, hover_salt, hovered, hover_seconds);
  ImDrawList* painter = window->DrawList;
  const ImU32 fill = with_alpha(pick(palette::subtle_fill), opacity_byte(h));
  if ((fill & IM_COL32_A_MASK) != 0) painter->AddRectFilled(bb.Min, bb.Max, fill, 255.0f);
  const ImU32 ink = lerp_color(pick(palette::secondary_text), pick(palette::text), h);
  const ImVec2 c = bb.GetCenter();
  for (int i = -1; i <= 1; ++i) painter->AddCircleFilled(ImVec2(c.x + pt(6.0f) * i, c.y), pt(1.75f), ink);
  return true;
}

// Whether the two buttons have anything to act on, for the last listing
// seen. Frames come several times a second while the listing changes at
// most twice; a listing never changes once made, so its serial alone says
// whether the answer still holds.
struct BulkState {
  bool any_resumable = false;
  bool any_pausable = false;
};

const BulkState& bulk_state_of(const ItemList& items) {
  static std::uint64_t serial = 0;
  static BulkState state;
  if (items.serial() == 0 || items.serial() != serial) {
    state.any_resumable = std::any_of(items.begin(), items.end(), resumable);
    state.any_pausable = std::any_of(items.begin(), items.end(), pausable);
    serial = items.serial();
  }
  return state;
}

// Every item of the list, in order; made only when a button is clicked.
std::vector<const Item*> every_item(const ItemList& items) {
  std::vector<const Item*> all;
  all.reserve(items.size());
  for (const Item& item : items) all.push_back(&item);
  return all;
}

// "Parar tudo" and "Retomar tudo", for the menu or the row.
std::array<Control, 2> bulk_controls(const ItemList& items, std::vector<UiAction>& actions) {
  const BulkState& state = bulk_state_of(items);
  const ItemList* list = &items;
  std::vector<UiAction>* out = &actions;
  return {{
      {Icon::Stop, "Parar tudo", state.any_pausable, false, false,
       [list, out] { append(*out, pause_actions(every_item(*list))); }},
      {Icon::Play, "Retomar tudo", state.any_resumable, false, false,
       [list, out] { append(*out, resume_actions(every_item(*list))); }},
  }};
}

void menu_entries(std::span<const Control> controls) {
  for (const Control& c : controls) {
    const std::string label(c.label);
    if (ImGui::MenuItem(label.c_str(), nullptr, false, c.enabled)) c.act();
    probe_last_item("menu|" + label, c.enabled);
  }
}

}  // namespace

void bulk_buttons(const ItemList& items, std::vector<UiAction>& actions, bool with_labels) {
  const std::array<Control, 2> bulk = bulk_controls(items, actions);
  // Right to left: "Retomar tudo" at the right edge, "Parar tudo" before it.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float start = std::max(ImGui::GetCursorScreenPos().x, right - right_width(with_labels));
  const float y = ImGui::GetCursorScreenPos().y;
  ImGui::SetCursorScreenPos(ImVec2(start, y));
  for (std::size_t i = 0; i < bulk.size(); ++i) {
    if (i > 0) ImGui::SameLine(0.0f, pt(kGap));
    if (toolbar_button(bulk[i].icon, bulk[i].label, bulk[i].enabled, false, with_labels)) bulk[i].act();
    probe_last_item(bulk[i].label, bulk[i].enabled);
  }
}

void toolbar(bool& add_open, std::vector<std::uint64_t>& confirm_ids, bool& delete_partial, bool can_resume,
             const std::vector<const Item*>& selected, std::vector<UiAction>& actions, bool can_pause,
             const ItemList& items) {
  ImGui::PushID("##toolbar");
  const bool any_selected = !selected.empty();
  const Control left[] = {
      {Icon::Plus, "Adicionar", true, true, false, [&] { add_open = true; }},
      {Icon::Play, "Retomar", can_resume, false, true, [&] { append(actions, resume_actions(selected)); }},
      {Icon::Stop, "Parar", can_pause, false, false, [&] { append(actions, pause_actions(selected)); }},
      {Icon::Trash, "Remover", any_selected, false, false,
       [&] {
         confirm_ids.clear();
         for (const Item* item : selected) confirm_ids.push_back(item->id);
         delete_partial = false;
       }},
      {Icon::Folder, "Abrir pasta", any_selected, false, true,
       [&] { actions.emplace_back(ui_action::OpenFolder{folder_of(*selected.front())}); }},
  };
  const ToolbarFit fit = fit_toolbar(ImGui::GetContentRegionAvail().x, left);

  for (int i = 0; i < fit.left_shown; ++i) {
    const Control& c = left[i];
    if (i > 0) {
      if (c.separated) {
        separator();
      } else {
        ImGui::SameLine(0.0f, pt(kGap));
      }
    }
    if (toolbar_button(c.icon, c.label, c.enabled, c.primary, labelled(c, fit))) c.act();
    probe_last_item(c.label, c.enabled);
  }
  if (fit.overflow(std::size(left))) {
    ImGui::SameLine(0.0f, pt(kGap));
    bool open_menu = false;
    if (overflow_button(open_menu) && open_menu) ImGui::OpenPopup("##more_menu");
    probe_last_item("Mais ações", true);
    // Opened at the pointer the menu would cover its own button and its
    // neighbours.
    place_popup_under_last_item("##more_menu");
    if (ImGui::BeginPopup("##more_menu")) {
      menu_entries(std::span<const Control>(left).subspan(static_cast<std::size_t>(fit.left_shown)));
      if (!fit.right_shown) {
        if (static_cast<std::size_t>(fit.left_shown) < std::size(left)) ImGui::Separator();
        menu_entries(bulk_controls(items, actions));
      }
      ImGui::EndPopup();
    }
  }
  // The right-hand group keeps its place at the row's end; the left group
  // was fitted to end before it.
  if (fit.right_shown) {
    ImGui::SameLine(0.0f, pt(kGap));
    bulk_buttons(items, actions, fit.right_labels);
  }
  ImGui::PopID();
}

}  // namespace corv
