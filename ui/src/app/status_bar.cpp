/*
 * Turns the backend's state into short texts and draws them as one row each frame. status_texts
 * decides the wording without drawing; status_bar lays the summary and speed from the left, then
 * puts the cursor where they end. status_chip takes that cursor as its left limit and works
 * inwards from the right edge. Nothing is kept between frames: a click only appends an action, and
 * the message stays up until that action is carried out.
 */
#include "app/status_bar.hpp"

#include "widgets/frame_request.hpp"
#include "widgets/format.hpp"
#include "widgets/text_fit.hpp"
#include "widgets/theme.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace corv {

namespace {

// Space before the busy text, the notice and the error, on top of the row's
// item spacing.
constexpr float kGap = 14.0f;
// Passed to request_frame_within on each frame that draws a busy text.
constexpr float kBusyRefreshSeconds = 0.25;

StyledText mono(std::string_view text) { return {text, fonts().monospace, 11.5f}; }
StyledText small(std::string_view text) { return {text, fonts().proportional, 12.0f}; }

// A one-line label whose left edge is at `x`, vertically centred on `centre_y`.
void label_at(const StyledText& text, ImU32 colour, float x, float centre_y) {
  // The top is rounded to a whole pixel after centring, while x is used as given.
  ImGui::SetCursorScreenPos(ImVec2(x, std::round(centre_y - text_size(text).y * 0.5f)));
  show_text(text, colour);
}

// A label that senses clicks and shows the pointing hand while hovered.
bool clickable_label(const char* str_id, const StyledText& text, ImU32 colour, float x, float centre_y) {
  // The ID comes from str_id and not from the text, so it stays the same when the message changes
  // or is cut to another length.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 size = text_size(text);
  const ImVec2 min(x, std::round(centre_y - size.y * 0.5f));
  const ImRect bb(min, min + size);
  const ImGuiID id = window->GetID(str_id);
  ImGui::SetCursorScreenPos(min);
  ImGui::ItemSize(size);
  // ItemAdd returns false for a clipped label, which is then neither drawn nor clickable.
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false;
  bool held = false;
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  window->DrawList->AddText(text.font != nullptr ? text.font : ImGui::GetFont(), pt(text.size), bb.Min, colour,
                            text.text.data(), text.text.data() + text.text.size());
  return clicked;
}

}  // namespace

std::string_view connection_text(bool connected) { return connected ? "Serviço ativo" : "Conectando…"; }

std::string dismissable_text(std::string_view message) { return fmt::format("{}  ✕", message); }

// Busy hides the notice, while the error is independent of both. With 2 downloading and 5 listed
// the summary is "2 baixando  ·  5 na lista  ·  ", its trailing separator leading into the speed;
// with none downloading it is "5 na lista" and speed stays unset.
StatusTexts status_texts(std::size_t downloading_count, std::size_t listed, double total_speed, bool connected,
                         const std::optional<std::string>& busy, const std::optional<std::string>& notice,
                         const std::optional<std::string>& error) {
  StatusTexts out;
  if (downloading_count > 0) {
    out.summary = fmt::format("{} baixando  ·  {} na lista  ·  ", downloading_count, listed);
    out.speed = fmt::format("↓ {}", format_speed(total_speed));
  } else {
    out.summary = fmt::format("{} na lista", listed);
  }
  out.connection = connection_text(connected);
  if (busy) {
    out.busy = *busy;
  } else if (notice) {
    out.notice = dismissable_text(*notice);
  }
  if (error) out.error = dismissable_text(*error);
  return out;
}

void status_chip(bool connected, const std::optional<std::string>& busy, const std::optional<std::string>& notice,
                 const std::optional<std::string>& error, ActionList& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // Only the connection, busy, notice and error texts are used here, so the zero counts and speed
  // affect nothing that is drawn.
  const StatusTexts texts = status_texts(0, 0, 0.0, connected, busy, notice, error);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float left_limit = window->DC.CursorPos.x;
  const float top = window->DC.CursorPos.y;
  const float centre_y = top + std::max(0.0f, ImGui::GetContentRegionAvail().y) * 0.5f;
  // Each part first moves this left by its gap and width, then draws from the new value. The
  // drawing order is therefore the order from right to left.
  float right = window->WorkRect.Max.x;  // the left edge of what was drawn last

  const StyledText connection = small(texts.connection);
  right -= text_size(connection).x;
  label_at(connection, pick(palette::muted_text), right, centre_y);

  const float dot = pt(8.0f);
  right -= spacing + dot;
  ImGui::SetCursorScreenPos(ImVec2(right, centre_y - dot * 0.5f));
  ImGui::Dummy(ImVec2(dot, dot));
  window->DrawList->AddCircleFilled(ImVec2(right + dot * 0.5f, centre_y), pt(3.0f),
                                    pick(connected ? palette::success_text : palette::amber));

  // With an item spacing of 8 pixels and pt(kGap) at 14, each message stands 22 pixels from its
  // neighbour; in the tight row the spacing is 0 and only the 14 remain.
  const float gap = spacing + pt(kGap);
  // The error is shown whole, so its room is kept before the notice is cut.
  const float error_room = texts.error ? gap + text_size(small(*texts.error)).x : 0.0f;
  if (texts.busy) {
    const StyledText busy_text = small(*texts.busy);
    right -= gap + text_size(busy_text).x;
    label_at(busy_text, pick(palette::secondary_text), right, centre_y);
    request_frame_within(kBusyRefreshSeconds);
  } else if (texts.notice) {
    // With right at 900, a gap of 14, an error room of 214 and the left limit at 300, the notice
    // gets 372 pixels. A negative result is raised to 0 before fitting.
    const float room = right - gap - error_room - left_limit;
    const std::string shown = fit_text(small(*texts.notice), std::max(0.0f, room));
    const StyledText notice_text = small(shown);
    right -= gap + text_size(notice_text).x;
    if (clickable_label("##notice", notice_text, pick(palette::success_text), right, centre_y)) {
      actions.emplace_back(ui_action::DismissNotice{});
    }
  }
  if (texts.error) {
    const StyledText error_text = small(*texts.error);
    right -= gap + text_size(error_text).x;
    if (clickable_label("##error", error_text, pick(palette::red), right, centre_y)) {
      actions.emplace_back(ui_action::DismissError{});
    }
  }
}

void status_bar(const StatusBarInputs& in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // A null list counts as empty, and null messages fall back to the shared empty optional. That
  // one is static so the references below can bind to it without copying a string.
  const std::size_t listed = in.items != nullptr ? in.items->size() : 0;
  static const std::optional<std::string> none;
  const auto& busy = in.busy != nullptr ? *in.busy : none;
  const auto& notice = in.notice != nullptr ? *in.notice : none;
  const auto& error = in.error != nullptr ? *in.error : none;
  const StatusTexts texts = status_texts(in.downloading_count, listed, in.total_speed, in.connected, busy, notice, error);

  const ImVec2 origin = window->DC.CursorPos;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float centre_y = origin.y + avail.y * 0.5f;

  // While something downloads the row runs without gaps: the speed follows
  // the summary directly, and so do the chip's parts.
  const bool tight = in.downloading_count > 0;
  // Pushed before the spacing is read and popped only after status_chip, which reads the style
  // itself; popping earlier would give the chip its normal gaps back. The vertical spacing is
  // unchanged.
  if (tight) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  float x = origin.x;
  const StyledText summary = mono(texts.summary);
  label_at(summary, pick(palette::muted_text), x, centre_y);
  x += text_size(summary).x + spacing;
  if (texts.speed) {
    const StyledText speed = mono(*texts.speed);
    label_at(speed, pick(palette::amber), x, centre_y);
    x += text_size(speed).x + spacing;
  }

  // The labels moved the cursor, so it goes back to the top of the row: status_chip takes its left
  // limit from x and its vertical centre from the height left below y.
  ImGui::SetCursorScreenPos(ImVec2(x, origin.y));
  // Receives the clicks when the caller gave no action list, and drops them on return.
  ActionList discarded;
  status_chip(in.connected, busy, notice, error, in.actions != nullptr ? *in.actions : discarded);
  if (tight) ImGui::PopStyleVar();
}

}  // namespace corv
