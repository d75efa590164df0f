/*
 * Draws the details of one download: title, status line, progress bar, labelled rows, error text
 * and two buttons. The middle part is handed to an optional body area as a callback, along with
 * the footer height to leave free; without a body area it is drawn directly. Hand-painted pieces
 * reserve their space with ImGui first, so the next piece starts from the moved cursor. Rows are
 * built as plain data and then drawn, and clicks only set the close flag or queue a copy action.
 */
#include "downloads/details_pane.hpp"

#include "widgets/frame_request.hpp"
#include "widgets/format.hpp"
#include "downloads/row_texts.hpp"
#include "widgets/buttons.hpp"
#include "widgets/text_fit.hpp"
#include "widgets/ui_probe.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corv {

namespace {

constexpr float kLabelBoxWidth = 112.0f;
constexpr float kLabelBoxHeight = 24.0f;
constexpr float kBarHeight = 4.0f;
// Far more than half the bar's height; ImGui cuts the rounding to what fits, so a 4-point bar gets
// fully round ends.
constexpr float kPill = 255.0f;

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number;
  // it becomes 0 instead.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void space_y(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points)); }

ImFont* or_default(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

void draw_text(ImDrawList* dl, const StyledText& text, ImVec2 at, ImU32 colour) {
  dl->AddText(or_default(text.font), pt(text.size), ImVec2(std::round(at.x), std::round(at.y)), colour,
              text.text.data(), text.text.data() + text.text.size());
}

// One detail row `width` pixels wide: the label centred in its box, the
// value after it.
void detail_row(std::string_view label, const StyledText& value, ImU32 colour, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  width = std::max(1.0f, width);
  const float height = std::max(ImGui::GetFrameHeight(), pt(kLabelBoxHeight));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + ImVec2(width, height));
  // Space is reserved before the visibility test, so a row scrolled out of view still takes its
  // height and the rows below don't move.
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, 0)) return;
  const float centre_y = bb.GetCenter().y;
  ImDrawList* dl = window->DrawList;

  const StyledText label_text{label, fonts().proportional, 13.0f};
  const ImVec2 box(pt(kLabelBoxWidth), pt(kLabelBoxHeight));
  const ImVec2 label_size = text_size(label_text);
  draw_text(dl, label_text,
            ImVec2(bb.Min.x + (box.x - label_size.x) * 0.5f, centre_y - label_size.y * 0.5f),
            pick(palette::muted_text));

  const float value_left = bb.Min.x + box.x + ImGui::GetStyle().ItemSpacing.x;
  // The value gets what the label box and spacing leave: in a 300-point row with 8-point spacing,
  // 300 - 112 - 8 = 180. The clamp covers rows narrower than the label box.
  const std::string shown = fit_text(value, std::max(0.0f, bb.Max.x - value_left));
  const StyledText value_text{shown, value.font, value.size};
  draw_text(dl, value_text, ImVec2(value_left, centre_y - text_size(value_text).y * 0.5f), colour);
}

}  // namespace

std::optional<std::pair<float, float>> sweep_span(double seconds) {
  // One pass every 1.75 s: the segment is 0.3 of the bar and enters from
  // 0.3 before the left edge.
  const auto p = static_cast<float>(std::fmod(0.8 * seconds, 1.4) - 0.3);
  // At 0.5 s p is 0.1 and the segment covers 0.1 to 0.4; at 1.5 s p is 0.9 and the right edge cuts
  // it to 0.9 to 1.
  const float from = std::clamp(p, 0.0f, 1.0f);
  const float to = std::clamp(p + 0.3f, 0.0f, 1.0f);
  // Both ends meet when the segment is wholly off the bar, as at 0 s (p = -0.3) or from 1.625 s
  // until the pass ends.
  if (to <= from) return std::nullopt;
  return std::pair{from, to};
}

std::vector<DetailRow> detail_rows(const Item& item, double speed, std::uint64_t now) {
  std::vector<DetailRow> rows;
  rows.push_back({"Endereço", item.url});
  rows.push_back({"Pasta", item.dest_dir});
  // A total of 0 stands for an unknown size, which is also why the remaining time below needs a
  // total above 0.
  rows.push_back({"Tamanho",
                  item.total == 0 ? std::string("desconhecido") : format_size(static_cast<double>(item.total)), true});
  rows.push_back({"Baixado", format_size(static_cast<double>(item.downloaded)), true});
  if (item.status == Status::Downloading) {
    rows.push_back({"Velocidade", format_speed(speed), true, palette::amber});
    if (item.total > 0) {
      // The counters are unsigned: with 120 downloaded of 100, a plain subtraction would wrap to a
      // huge number, so the rest is 0.
      const std::uint64_t left = item.downloaded > item.total ? 0 : item.total - item.downloaded;
      if (auto remaining = format_remaining(left, speed)) rows.push_back({"Restante", std::move(*remaining), true});
    }
  }
  if (item.kind == ItemKind::Torrent) {
    rows.push_back({"Pares", fmt::format("{}", item.peers), true, palette::blue});
    rows.push_back({"Enviado", format_size(static_cast<double>(item.uploaded)), true});
  }
  rows.push_back({"Adicionado", format_age(item.added_at, now)});
  if (item.path) rows.push_back({"Arquivo", *item.path});
  return rows;
}

namespace {

void details_body(float pane, const Item& item, double speed) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const float left = window->DC.CursorPos.x;
  const float spacing_x = ImGui::GetStyle().ItemSpacing.x;
  const ImU32 status_fill = pick(status_colour(item.status));
  const std::optional<float> fraction = progress_fraction(item);
  space_y(8.0f);

  // 3. Status row: dot, label and, when the size is known, the percentage at
  // the right edge.
  {
    const StyledText label{status_label(item.status), fonts().proportional, 13.0f};
    const std::string percent = fraction ? percent_text(*fraction) : std::string();
    const StyledText percent_styled{percent, fonts().monospace, 12.5f};
    const float height = std::max({pt(16.0f), text_size(label).y, text_size(percent_styled).y});
    const ImVec2 top = window->DC.CursorPos;
    const ImRect bb(top, top + ImVec2(pane, height));
    ImGui::ItemSize(bb.GetSize());
    ImGui::ItemAdd(bb, 0);
    const float centre_y = bb.GetCenter().y;
    dl->AddCircleFilled(ImVec2(left + pt(3.0f), centre_y), pt(3.0f), status_fill);
    // The dot is 6 points wide; with 8-point item spacing the label starts 6 + 8 + 2 = 16 points
    // from the left.
    const float label_left = left + pt(6.0f) + spacing_x + pt(2.0f);
    draw_text(dl, label, ImVec2(label_left, centre_y - text_size(label).y * 0.5f), pick(palette::secondary_text));
    if (fraction) {
      const ImVec2 size = text_size(percent_styled);
      draw_text(dl, percent_styled, ImVec2(left + pane - size.x, centre_y - size.y * 0.5f), pick(palette::text));
    }
  }
  space_y(8.0f);

  // 5. Progress bar.
  {
    const ImVec2 top = window->DC.CursorPos;
    const float bar_h = pt(kBarHeight);
    const ImRect bb(top, top + ImVec2(pane, bar_h));
    ImGui::ItemSize(bb.GetSize());
    ImGui::ItemAdd(bb, 0);
    dl->AddRectFilled(bb.Min, bb.Max, pick(palette::strong_border), kPill);
    if (fraction && *fraction > 0.0f) {
      // A tiny share is widened to the bar's height, so it shows as a dot: 0.5 % of 300 px is 1.5,
      // drawn as 4 when the bar is 4 px high.
      const float filled = std::max(*fraction * pane, bar_h);
      dl->AddRectFilled(bb.Min, ImVec2(bb.Min.x + filled, bb.Max.y), status_fill, kPill);
    } else if (!fraction && item.status == Status::Downloading) {
      if (auto span = sweep_span(ImGui::GetTime())) {
        dl->AddRectFilled(ImVec2(bb.Min.x + span->first * pane, bb.Min.y),
                          ImVec2(bb.Min.x + span->second * pane, bb.Max.y), status_fill, kPill);
      }
      // The sweep moves only if frames keep coming, so the next one is asked for at once, even
      // while the segment is off the bar.
      request_frame_within(0.0);
    }
  }
  space_y(16.0f);

  // 7. Rows.
  for (const DetailRow& row : detail_rows(item, speed, unix_now())) {
    // Only number rows use their own colour; text rows take the normal text colour whatever the
    // row says.
    if (row.number) {
      detail_row(row.label, StyledText{row.value, fonts().monospace, 12.5f}, pick(row.colour), pane);
    } else {
      detail_row(row.label, StyledText{row.value, fonts().proportional, 13.0f}, pick(palette::text), pane);
    }
  }

  // 8. Error, wrapped at the pane's width.
  if (item.error) {
    space_y(8.0f);
    const std::string& text = *item.error;
    ImFont* font = or_default(fonts().proportional);
    const float size_px = pt(14.0f);
    // Measured with the same font, size and wrap width as the drawing below, so the reserved box
    // matches the painted lines.
    const ImVec2 size = font->CalcTextSizeA(size_px, FLT_MAX, pane, text.data(), text.data() + text.size());
    const ImVec2 top = window->DC.CursorPos;
    ImGui::ItemSize(size);
    if (ImGui::ItemAdd(ImRect(top, top + size), 0)) {
      dl->AddText(font, size_px, top, pick(palette::red), text.data(), text.data() + text.size(), pane);
    }
  }
}

}  // namespace

void detail_text_row(std::string_view label, std::string_view value) {
  detail_row(label, StyledText{value, fonts().proportional, 13.0f}, pick(palette::text),
             ImGui::GetContentRegionAvail().x);
}

void detail_number_row(std::string_view label, std::string_view value, ImU32 colour) {
  detail_row(label, StyledText{value, fonts().monospace, 12.5f}, colour, ImGui::GetContentRegionAvail().x);
}

void details_pane(float width, const Item& item, double speed, ActionList& actions, bool& close,
                  const PaneBody& body_area) {
  ImGuiWindow* frame = ImGui::GetCurrentWindow();
  if (frame->SkipItems) return;
  const float pane = pt(width);
  const float left = frame->DC.CursorPos.x;
  const float spacing_x = ImGui::GetStyle().ItemSpacing.x;

  // 1. Title.
  const std::string name = display_name(item);
  const StyledText title_full = display_text(name, 19.0f);
  const std::string title = fit_text(title_full, pane);
  show_text(display_text(title, 19.0f), pick(palette::text));

  // The 24-point gap below the body plus 36 points for the button row, which a body area is told
  // to leave free.
  const float footer_px = pt(24.0f) + pt(36.0f);
  // Captures locals by reference, so a body area has to run it before this function returns.
  const auto body = [&] { details_body(pane, item, speed); };
  if (body_area) {
    body_area(footer_px, body);
  } else {
    body();
  }
  space_y(24.0f);

  // 10. Buttons, right-aligned: "Fechar" rightmost.
  const auto button_width = [](const char* label) { return text_size(semibold_text(label)).x + pt(36.0f); };
  // Read after the body, whose height varies; both buttons are then placed at this height, from
  // the right edge inward.
  const float y = frame->DC.CursorPos.y;
  const float close_left = left + pane - button_width("Fechar");
  const float copy_left = close_left - spacing_x - button_width("Copiar endereço");
  ImGui::SetCursorScreenPos(ImVec2(close_left, y));
  if (text_button("Fechar", ButtonKind::Secondary, true)) close = true;
  probe_last_item("Fechar", true);
  ImGui::SetCursorScreenPos(ImVec2(copy_left, y));
  if (text_button("Copiar endereço", ButtonKind::Secondary, true)) actions.emplace_back(ui_action::CopyText{item.url});
  probe_last_item("Copiar endereço", true);
}

}  // namespace corv
