/*
 * Draws the rows of the settings page and the controls in them. A row measures its text, decides
 * whether the control fits beside it, places both by hand and then claims the whole block for the
 * layout. Drag fields share one engine: a DragSpec says how a value is shown, typed and dragged,
 * and drag_field switches between a draggable box and a text entry. The current drag and the open
 * entry are statics keyed by ImGui id, so these functions belong on the one thread that draws.
 * Changes go straight into the caller's value.
 */
#include "settings/value_fields.hpp"

#include "text/text_case.hpp"
#include "settings/value_rules.hpp"
#include "widgets/buttons.hpp"
#include "widgets/icons.hpp"
#include "widgets/ui_probe.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

namespace corv {

namespace {

// Narrowest text column a row keeps beside its control, and narrowest
// folder field beside its button, in points.
constexpr float kMinRowText = 200.0f;
constexpr float kMinFolderField = 200.0f;

ImFont* font_of(const StyledText& text) { return text.font != nullptr ? text.font : ImGui::GetFont(); }

// Measures as paint_label draws, with the same font, size and wrap width, so reserved and painted
// heights agree. A wrap width of 0 means no wrapping.
ImVec2 block_size(const StyledText& text, float wrap_width) {
  const char* begin = text.text.data();
  return font_of(text)->CalcTextSizeA(pt(text.size), FLT_MAX, wrap_width, begin, begin + text.text.size());
}

StyledText hint_text(std::string_view hint) { return StyledText{hint, fonts().proportional, 12.5f}; }

// Has to mirror row_text, with the same fonts and the same 2-point gap, or rows lose their
// vertical centring. At zoom 1 a title 17 high over a hint of 30 gives 49.
float row_text_height(std::string_view title, std::string_view hint, float width) {
  float h = block_size(semibold_text(title), width).y;
  if (!hint.empty()) h += pt(2.0f) + block_size(hint_text(hint), width).y;
  return h;
}

// Paints only: the layout cursor does not move, so the caller reserves the cell. Text larger than
// the cell sticks out evenly on both sides.
void paint_centred(ImDrawList* dl, const StyledText& text, const ImRect& cell, ImU32 colour) {
  const ImVec2 size = block_size(text, 0.0f);
  const ImVec2 at = cell.GetCenter() - size * 0.5f;
  const char* begin = text.text.data();
  dl->AddText(font_of(text), pt(text.size), ImVec2(std::round(at.x), std::round(at.y)), colour, begin,
              begin + text.text.size());
  probe_text(text.text);
}

// Characters a number entry accepts; the parser decides the rest.
int number_chars(ImGuiInputTextCallbackData* data) {
  const ImWchar c = data->EventChar;
  const bool ok = (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e' ||
                  c == 'E' || c == '%' || c == ' ';
  // In ImGui's character filter 0 keeps the character and any other result drops it.
  return ok ? 0 : 1;
}

// How one drag field shows, reads and moves its value.
template <class T>
struct DragSpec {
  // `shown` may carry a unit, while `entry_text` is what the text entry starts with: a limit of
  // 500 is shown with " KiB/s" but opens for typing as "500".
  std::function<std::string(T)> shown;
  std::function<std::string(T)> entry_text;
  std::function<std::optional<T>(std::string_view)> typed;  // held within the field's range
  // Gets the value at the start of the drag and the whole distance since then, not a step per
  // frame, so rounding does not add up while the pointer moves.
  std::function<T(T start, double points)> dragged;
};

// The drag in progress (at most one: it follows the pointer's button).
template <class T>
struct DragInProgress {
  // Zero means that no drag is going on.
  ImGuiID id = 0;
  T start{};
  // Stays set until the drag ends, so coming back to the starting point does not turn the drag
  // into a click.
  bool moved = false;
};
template <class T>
DragInProgress<T>& drag_in_progress() {
  // Each value type has its own static. Ids are compared before use, so fields of one type can
  // share it.
  static DragInProgress<T> drag;
  return drag;
}

// The text entry a click opened (at most one: it holds the keyboard).
struct Entry {
  ImGuiID id = 0;
  std::string text;
  // Frames drawn since the entry opened; 0 marks the frame in which focus is requested.
  int frames = 0;
  bool was_active = false;
};
Entry g_entry;

template <class T>
bool typed_entry(const char* str_id, T& value, ImVec2 size, const DragSpec<T>& spec) {
  // Puts the input's id under the field's own, so it differs from the id of the drag box and of
  // every other field's entry.
  ImGui::PushID(str_id);
  // An ImGui input is as tall as its font plus twice this padding: a size of 32 with a font of 16
  // gives 8, so the entry takes the box's exact height.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(pt(8.0f), std::max(0.0f, (size.y - ImGui::GetFontSize()) * 0.5f)));
  ImGui::SetNextItemWidth(size.x);
  // Asked for once only. Asking on every frame would take the focus back each time, and the entry
  // could never close.
  if (g_entry.frames == 0) ImGui::SetKeyboardFocusHere();
  const bool edited = ImGui::InputText("##typed", &g_entry.text,
                                       ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackCharFilter,
                                       number_chars);
  const bool active = ImGui::IsItemActive();
  ImGui::PopStyleVar();
  ImGui::PopID();
  // The test spares building the label string on each frame when no probe is set.
  if (ui_probe != nullptr) probe_last_item(std::string(str_id) + "#entry", true);

  bool changed = false;
  if (edited) {
    // Text that `typed` turns down leaves the value alone and the entry open. Text it accepts
    // counts at once, so typing 250 passes through 2 and 25 on the way.
    if (std::optional<T> typed = spec.typed(g_entry.text); typed && *typed != value) {
      value = *typed;
      changed = true;
    }
  }
  // Counted before the test below, so an entry that never gets the focus closes at the end of its
  // third frame.
  ++g_entry.frames;
  g_entry.was_active = g_entry.was_active || active;
  // Focus arrives one frame after it is asked for; the entry ends when it
  // loses it (Enter, Escape, a click elsewhere) or never gets it.
  if ((g_entry.was_active && !active) || (!g_entry.was_active && g_entry.frames > 2)) g_entry = Entry{};
  return changed;
}

// Draws the box and reads the pointer in one go, returning true in a frame where the value
// changed. A press records the starting value, movement past the threshold changes the value from
// there, and a release without movement opens the entry, which takes over from the next frame.
template <class T>
bool drag_field(const char* str_id, T& value, ImVec2 size, const DragSpec<T>& spec) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(str_id);
  // The open entry takes the place of the box, so the drag code below does not run for this field
  // meanwhile.
  if (g_entry.id == id) return typed_entry(str_id, value, size, spec);

  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool released = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (ui_probe != nullptr) probe_last_item(str_id, true);

  DragInProgress<T>& drag = drag_in_progress<T>();
  bool changed = false;
  // `held` is true for the whole press, but IsMouseClicked only in its first frame, which is the
  // moment to record the starting value.
  if (held && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) drag = DragInProgress<T>{id, value, false};
  if (held && drag.id == id) {
    // Below ImGui's drag threshold nothing moves, so a slightly shaky click still opens the entry.
    if (ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) drag.moved = true;
    if (drag.moved) {
      const ImGuiIO& io = ImGui::GetIO();
      // Measured from where the button went down and brought back to points: 150 pixels at zoom
      // 1.5 count as 100, so a drag feels the same at each zoom.
      const double points = static_cast<double>(io.MousePos.x - io.MouseClickedPos[0].x) / zoom_factor;
      const T next = spec.dragged(drag.start, points);
      if (next != value) {
        value = next;
        changed = true;
        ImGui::MarkItemEdited(id);
      }
    }
  }
  // A click that did not drag (or keyboard activation) opens the text entry.
  if (released && !(drag.id == id && drag.moved)) g_entry = Entry{id, spec.entry_text(value), 0, false};
  // Must follow the test above. On the release frame `held` is already false, and clearing `moved`
  // first would make each drag end by opening the entry.
  if (!held && drag.id == id) drag = DragInProgress<T>{};
  if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

  ImDrawList* dl = window->DrawList;
  const ImU32 fill = (hovered || held) ? pick(palette::pressed_fill) : pick(palette::subtle_fill);
  const ImU32 outline = held ? pick(palette::accent) : hovered ? pick(palette::strong_border) : pick(palette::border);
  dl->AddRectFilled(bb.Min, bb.Max, fill, pt(10.0f));
  dl->AddRect(bb.Min, bb.Max, outline, pt(10.0f), 0, 1.0f);
  const std::string shown = spec.shown(value);
  paint_centred(dl, StyledText{shown, fonts().proportional, 14.0f}, bb, pick(palette::text));
  return changed;
}

}  // namespace


void paint_label(const StyledText& text, ImU32 colour, float wrap_width) {
  // Recorded before the skip and clip tests, so a probe also sees text that is scrolled out of
  // view.
  probe_text(text.text);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 size = block_size(text, wrap_width);
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  // An id of 0 makes this a plain item that takes no clicks or focus.
  if (!ImGui::ItemAdd(bb, 0)) return;
  const char* begin = text.text.data();
  window->DrawList->AddText(font_of(text), pt(text.size), bb.Min, colour, begin, begin + text.text.size(),
                            wrap_width);
}

void row_text(std::string_view title, std::string_view hint, float width) {
  ImGui::BeginGroup();
  // These 2 points are the gap that row_text_height counts between title and hint, so change both
  // together.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(2.0f)));
  paint_label(semibold_text(title), pick(palette::text), width);
  if (!hint.empty()) paint_label(hint_text(hint), pick(palette::muted_text), width);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

// Calls `control` once, with the cursor at the place worked out for it. The control must keep to
// `control_size`, because the layout is settled from that number before the control draws
// anything.
void settings_row(std::string_view title, std::string_view hint, ImVec2 control_size,
                  const std::function<void()>& control) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // A row too narrow for the control beside a readable column of text (a
  // small window, a large zoom) puts the control under the text instead of
  // squeezing the words.
  const bool stacked = width - control_size.x - gap < pt(kMinRowText);
  const float text_width = stacked ? width : width - control_size.x - gap;
  // Wrapping depends on the column width, so the height can only be measured after the choice
  // above.
  const float text_height = row_text_height(title, hint, text_width);
  float height = 0.0f;
  ImVec2 control_at;
  ImVec2 text_at;
  if (stacked) {
    height = text_height + pt(8.0f) + control_size.y;
    text_at = origin;
    // Right-aligned under the text. A control wider than the row starts at the row's left edge
    // instead of running out to the left.
    control_at = ImVec2(origin.x + std::max(0.0f, width - control_size.x), origin.y + text_height + pt(8.0f));
  } else {
    // Short texts still get a row of 56 points. At zoom 1 a text 49 high starts 4 down, and a
    // control 40 high starts 8 down.
    height = std::max(pt(56.0f), text_height);
    text_at = ImVec2(origin.x, origin.y + std::round((height - text_height) * 0.5f));
    control_at = ImVec2(origin.x + width - control_size.x, origin.y + std::round((height - control_size.y) * 0.5f));
  }

  // Every stepper has a "Diminuir": the row's title keeps them apart.
  const ProbeScope scope(title);
  ImGui::SetCursorScreenPos(control_at);
  // Controls use fixed ids such as "##drag" and "##switch", and the title keeps them apart, so two
  // rows in one window must not share a title.
  ImGui::PushID(title.data(), title.data() + title.size());
  // Turns the control into one item, so the probe call after it records the whole control and not
  // its last part.
  ImGui::BeginGroup();
  control();
  ImGui::EndGroup();
  ImGui::PopID();
  probe_last_item("row control", true);

  ImGui::SetCursorScreenPos(text_at);
  row_text(title, hint, text_width);
  // The column the text was given, which may be wider than its lines.
  probe_rect("row text", text_at, ImVec2(text_at.x + text_width, text_at.y + text_height));
  // Control and text were placed by hand, so the cursor returns to the top and one block of the
  // full height moves the layout on.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
}

// The inner 112 points are a number cell of 40, two gaps of 2 and 34 for each button; the other 6
// are a 3-point margin on both sides.
ImVec2 stepper_size() { return ImVec2(pt(112.0f + 6.0f), pt(34.0f + 6.0f)); }

bool stepper(std::uint32_t& value, std::uint32_t min, std::uint32_t max) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size = stepper_size();
  dl->AddRectFilled(origin, origin + size, pick(palette::page_background), pt(12.0f));
  dl->AddRect(origin, origin + size, pick(palette::border), pt(12.0f), 0, 1.0f);

  ImGui::SetCursorScreenPos(origin + ImVec2(pt(3.0f), pt(3.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(2.0f), ImGui::GetStyle().ItemSpacing.y));
  bool changed = false;
  const ImU32 ink = pick(palette::text);

  const bool down = can_step_down(value, min);
  // At the limit the button is only faded, so `down` is tested again before the step: a value of 0
  // would wrap round to 4294967295.
  if (icon_button("##minus", Icon::Minus, "Diminuir", ink, down ? 1.0f : 0.35f) && down) {
    --value;
    changed = true;
  }
  probe_last_item("Diminuir", down);
  ImGui::SameLine();

  const ImVec2 cell_min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(pt(40.0f), pt(34.0f)));
  // Read after the minus button and before the plus one, so a step down shows in this frame and a
  // step up on the next.
  const std::string digits = std::to_string(value);
  paint_centred(dl, StyledText{digits, fonts().semibold, 15.0f}, ImRect(cell_min, cell_min + ImVec2(pt(40), pt(34))),
                ink);
  ImGui::SameLine();

  // Worked out after a possible step down, so leaving the maximum enables this button at once.
  const bool up = can_step_up(value, max);
  if (icon_button("##plus", Icon::Plus, "Aumentar", ink, up ? 1.0f : 0.35f) && up) {
    ++value;
    changed = true;
  }
  probe_last_item("Aumentar", up);
  ImGui::PopStyleVar();

  // Claims the whole frame with its margin, since the buttons inside cover less than stepper_size
  // promises to the row.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(size);
  return changed;
}

void stepper_row(std::uint32_t& value, std::uint32_t min, std::uint32_t max, std::string_view title,
                 std::string_view hint) {
  // The stepper's result is dropped; callers see a change through `value`.
  settings_row(title, hint, stepper_size(), [&] { stepper(value, min, max); });
}

void number_row(std::string_view title, std::string_view hint, std::uint64_t& value, std::uint64_t max) {
  // Held to 32 bits before the cast, so a larger maximum becomes the largest 32-bit number and
  // does not wrap.
  const auto top = static_cast<std::uint32_t>(std::min<std::uint64_t>(max, UINT32_MAX));
  std::uint32_t copy = stepper_copy(value, 1, top);
  stepper_row(copy, 1, top, title, hint);
  // Stored on every frame, clicked or not, so the value kept is the one the stepper showed or
  // stepped to.
  value = copy;
}

void seconds_row(std::string_view title, std::string_view hint, std::uint64_t& value) {
  number_row(title, hint, value, 300);
}

bool drag_whole_field(const char* str_id, std::uint64_t& value, std::uint64_t max, std::string_view suffix,
                      ImVec2 size) {
  // The spec lasts only for this call, so its functions may hold `suffix` as a view.
  const DragSpec<std::uint64_t> spec{
      [suffix](std::uint64_t v) { return whole_text(v, suffix); },
      [](std::uint64_t v) { return std::to_string(v); },
      [max](std::string_view text) -> std::optional<std::uint64_t> {
        const std::optional<double> typed = parse_typed_number(text);
        // No number means no change: drag_field keeps the old value while the user goes on typing.
        if (!typed) return std::nullopt;
        return typed_whole(*typed, max);
      },
      [max](std::uint64_t start, double points) { return dragged_whole(start, points, 8.0, max); },
  };
  return drag_field(str_id, value, size, spec);
}

void drag_number_row(std::string_view title, std::string_view hint, std::uint64_t& value, std::uint64_t max,
                     std::string_view suffix) {
  const ImVec2 size(pt(120.0f), pt(32.0f));
  // The same size goes to the row and to the field, so the box fills exactly the space set aside
  // for it.
  settings_row(title, hint, size, [&] { drag_whole_field("##drag", value, max, suffix, size); });
}

bool drag_tenths_field(const char* str_id, double& value, double lo, double hi, ImVec2 size) {
  const DragSpec<double> spec{
      [](double v) { return tenths_text(v); },
      [](double v) { return plain_number_text(v); },
      [lo, hi](std::string_view text) -> std::optional<double> {
        const std::optional<double> typed = parse_typed_number(text);
        if (!typed) return std::nullopt;
        return typed_within(*typed, lo, hi);
      },
      [lo, hi](double start, double points) { return dragged_tenths(start, points, lo, hi); },
  };
  return drag_field(str_id, value, size, spec);
}

// Adds up what zoom_slider draws: the rail, a gap of 8 and a value field of 64. A rail of 170
// gives 242 points.
ImVec2 zoom_slider_size(float rail) { return ImVec2(pt(rail + 8.0f + 64.0f), pt(32.0f)); }

// Offers two controls for one value. The rail sets the zoom from the pointer's position and the
// field beside it by dragging or typing; the field runs second, so it starts from what the rail
// has just stored.
bool zoom_slider(float& zoom, float rail_points) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID("##zoom_rail");
  const ImVec2 rail_size(pt(rail_points), pt(32.0f));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + rail_size);
  ImGui::ItemSize(rail_size);
  bool changed = false;
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false;
    bool held = false;
    // `held` is true from the press itself, so a click on the rail brings the knob there without
    // any dragging.
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (ui_probe != nullptr) probe_last_item("zoom rail", true);
    const float knob = pt(8.0f);
    // The track is shorter than the item by the knob's radius at both ends, so the circle stays
    // inside the box at either limit.
    const float left = bb.Min.x + knob;
    const float right = bb.Max.x - knob;
    if (held) {
      // At zoom 1, a rail of 170 starting at 0 has its track from 8 to 162, and a pointer at 85
      // gives (85 - 8) / 154 = 0.5. The lower bound of 1 avoids dividing by zero on a tiny rail.
      const float next = zoom_at((ImGui::GetIO().MousePos.x - left) / std::max(1.0f, right - left));
      if (next != zoom) {
        zoom = next;
        changed = true;
        ImGui::MarkItemEdited(id);
      }
    }
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = window->DrawList;
    const float y = bb.GetCenter().y;
    // Uses the zoom after the change above, so the knob follows the pointer in the same frame.
    const float x = left + (right - left) * static_cast<float>(zoom_fraction(zoom));
    dl->AddRectFilled(ImVec2(left, y - pt(2.0f)), ImVec2(right, y + pt(2.0f)), pick(palette::subtle_fill), pt(2.0f));
    dl->AddRectFilled(ImVec2(left, y - pt(2.0f)), ImVec2(x, y + pt(2.0f)), pick(palette::accent), pt(2.0f));
    dl->AddCircleFilled(ImVec2(x, y), knob, (hovered || held) ? pick(palette::accent_hover) : pick(palette::accent));
  }
  ImGui::SameLine(0.0f, pt(8.0f));
  // Typing works in percent while the value is a factor: 1.25 opens as "125", and the rounding
  // hides float error such as 110.000002 for 1.1. One point of dragging is one percent, so 25
  // points from 1.0 reach 1.25 before snapping.
  const DragSpec<float> spec{
      [](float v) { return zoom_text(v); },
      [](float v) { return plain_number_text(std::round(static_cast<double>(v) * 100.0)); },
      [](std::string_view text) { return parse_zoom_text(text); },
      [](float start, double points) { return snap_zoom(static_cast<double>(start) + points * 0.01); },
  };
  // The field stands first in the `||`. The other way round, it would not be drawn in a frame
  // where the rail had changed the zoom.
  changed = drag_field("##zoom_value", zoom, ImVec2(pt(64.0f), pt(32.0f)), spec) || changed;
  return changed;
}

void switch_row(bool& value, std::string_view title, std::string_view hint) {
  settings_row(title, hint, ImVec2(pt(44.0f), pt(26.0f)), [&] {
    toggle_row("##switch", &value);
    probe_last_item("switch", true);
  });
}

bool folder_field(std::string& text, const char* hint, ImVec2 size) {
  // The surrounding frame gives the fill and the border; the field draws
  // neither. The horizontal padding keeps the text clear of the rounded ends.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(pt(10.0f), std::max(0.0f, (size.y - ImGui::GetFontSize()) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(size.x);
  const bool edited = ImGui::InputTextWithHint("##folder", hint, &text);
  // The counts have to match the three colours and three variables pushed above, or the field's
  // look would leak into later widgets.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  probe_last_item("folder field", true);
  return edited;
}

// Edits the path in place and returns true only in the frame that starts a picker. The chosen
// folder does not come back from here: it arrives later through the slot's `result`.
bool folder_row(std::string& folder_text, const PickerSlot& picker, const RepaintRequest& repaint) {
  const float width = ImGui::GetContentRegionAvail().x;
  const char* const button = "Procurar…";
  const float button_width = text_size(semibold_text(button)).x + pt(36.0f);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The field keeps a useful width: on a narrow card the button moves under
  // it rather than squeezing the path to a few letters.
  const bool stacked = width - button_width - gap < pt(kMinFolderField);
  // The field never gets narrower than 80 points, even when the card has less room than that.
  const ImVec2 frame_size(std::max(pt(80.0f), stacked ? width : width - button_width - gap), pt(36.0f));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(origin, origin + frame_size, pick(palette::page_background), pt(10.0f));
  dl->AddRect(origin, origin + frame_size, pick(palette::border), pt(10.0f), 0, 1.0f);
  folder_field(folder_text, "/home/você/Downloads", frame_size);
  if (stacked) {
    // The y comes from the cursor after the field, so the button goes on the next line, set to the
    // right edge or to the left one if it is wider than the card.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + std::max(0.0f, width - button_width), ImGui::GetCursorScreenPos().y));
  } else {
    ImGui::SameLine();
  }

  // Read once, because the picker's thread may change it at any moment; the button and its probe
  // record then agree within the frame.
  const bool busy = picker.busy->get();
  bool started = false;
  if (text_button(button, ButtonKind::Secondary, !busy)) {
    // Passes a string of its own, so the picker does not depend on `folder_text`, which the user
    // can go on editing while it runs.
    spawn_picker(repaint, picker, std::string(trim_white_space(folder_text)));
    started = true;
  }
  probe_last_item(button, !busy);
  return started;
}

}  // namespace corv
