/*
 * Draws the side card: a scrolling list of filter entries with their counts, and two entries
 * pinned below it. The panel opens the card and the list inside it; the list walks a fixed row
 * table, takes each number from counts kept between frames, and draws its entries through the same
 * item code as the pinned ones. Clicks write straight into the App's filter, page and dialog flag,
 * and the highlights are worked out from those fields on every draw, so no separate selection is
 * stored here.
 */
#include "app/sidebar.hpp"

#include "text/text_case.hpp"

#include "widgets/format.hpp"
#include "widgets/animation.hpp"
#include "widgets/buttons.hpp"
#include "widgets/floating_scrollbar.hpp"
#include "widgets/text_fit.hpp"
#include "widgets/theme.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace corv {

namespace {

constexpr ColorPair kSelectedFill{rgb(0xCDEEDB), rgb(0x0D2A1B, 0x8C)};

constexpr float kRowHeight = 32.0f;
constexpr float kCardRadius = 12.0f;
constexpr float kCardMargin = 8.0f;
constexpr float kCardSpacing = 2.0f;
// Room under the filter list for the two pinned entries.
constexpr float kFooterRoom = 84.0f;
// Hover and selection fade under the same item id; the salt keeps the two apart.
constexpr unsigned kSelectedSalt = 0x73656c64u;

// The enum value is the slot in `by_status`, so that array must cover every status in use.
std::size_t status_index(Status s) { return static_cast<std::size_t>(s); }

// Keyboard focus shows as a 2-point accent ring, never for pointer use.
void focus_ring(ImDrawList* dl, ImGuiID id, const ImRect& r, float rounding) {
  const ImGuiContext& g = *GImGui;
  if (!window_focused || g.NavId != id || g.NavDisableHighlight || g.NavWindow != g.CurrentWindow) return;
  const float w = pt(2.0f);
  // A stroke is centred on its path. Moving the path out by half the width puts the ring's inner
  // edge on the item's edge, so a 2-point ring covers the 2 points outside it.
  dl->PathRect(r.Min - ImVec2(w, w) * 0.5f, r.Max + ImVec2(w, w) * 0.5f, rounding + w * 0.5f);
  dl->PathStroke(pick(palette::accent), ImDrawFlags_Closed, w);
}

ImFont* or_default(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

void draw_text(ImDrawList* dl, const StyledText& text, ImVec2 at, ImU32 colour) {
  // Centring can leave half pixels; rounding keeps the glyphs on whole ones. The end is passed
  // because the text need not be zero-terminated.
  dl->AddText(or_default(text.font), pt(text.size), ImVec2(std::round(at.x), std::round(at.y)), colour,
              text.text.data(), text.text.data() + text.text.size());
}

// The counts of the last listing seen. Frames come several times a second
// while the listing changes at most twice, and counting means finding the
// category of every item's name. A listing never changes once made, so its
// serial alone says whether the counts still hold.
const SidebarCounts& counts_of(const ItemList& items) {
  static std::uint64_t serial = 0;
  static SidebarCounts counts;
  // A listing with serial 0 is counted on every call. The result is one shared object, overwritten
  // when another listing comes in.
  if (items.serial() == 0 || items.serial() != serial) {
    counts = count_items(items);
    serial = items.serial();
  }
  return counts;
}

}  // namespace

// A row with a heading is only a heading: its icon and filter are fillers that `sidebar_filters`
// does not read. Labels must differ from each other, since `nav_item` makes the widget id from
// them.
const std::vector<SidebarRow>& sidebar_rows() {
  using filter::Category;
  const auto status = [](Status s) { return Filter{filter::Status{s}}; };
  static const std::vector<SidebarRow> rows = {
      {{}, "Todos", Icon::List, filter::All{}},
      {"Status", {}, Icon::List, filter::All{}},
      {{}, "Baixando", Icon::ArrowDown, status(Status::Downloading)},
      {{}, "Na fila", Icon::Clock, status(Status::Queued)},
      {{}, "Pausados", Icon::Pause, status(Status::Paused)},
      {{}, "Concluídos", Icon::Check, status(Status::Completed)},
      {{}, "Com erro", Icon::Info, status(Status::Failed)},
      {"Categorias", {}, Icon::List, filter::All{}},
      {{}, "Imagens", Icon::Image, Category{0}},
      {{}, "Vídeos", Icon::Video, Category{1}},
      {{}, "Músicas", Icon::Music, Category{2}},
      {{}, "Documentos", Icon::Document, Category{3}},
      {{}, "Compactados", Icon::Archive, Category{4}},
      {{}, "Executáveis", Icon::Apps, Category{5}},
      {{}, "Pacotes", Icon::Archive, Category{6}},
      {{}, "Scripts", Icon::Code, Category{7}},
      {{}, "Imagens de disco", Icon::Disc, Category{8}},
      {{}, "Fontes", Icon::Document, Category{9}},
      // Category 10 holds ".torrent" files; torrents are listed by kind below.
      {{}, "Outros", Icon::Document, Category{11}},
      {{}, "Torrents", Icon::Magnet, filter::Torrents{}},
  };
  return rows;
}

SidebarCounts count_items(const std::vector<Item>& items) {
  SidebarCounts counts;
  counts.all = items.size();
  // Each item counts once by status and once as either a torrent or a category. A paused torrent
  // and two completed files of category 0 give all 3, paused 1, completed 2, torrents 1 and
  // category 0 2.
  for (const Item& item : items) {
    ++counts.by_status[status_index(item.status)];
    if (item.kind == ItemKind::Torrent) {
      ++counts.torrents;
    } else {
      ++counts.by_category[std::min(category_of(display_name(item)), category_other)];
    }
  }
  return counts;
}

std::size_t count_for(const SidebarCounts& counts, const Filter& filter) {
  return std::visit(
      [&](const auto& f) -> std::size_t {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, filter::All>) {
          return counts.all;
        } else if constexpr (std::is_same_v<F, filter::Category>) {
          return f.index < category_count ? counts.by_category[f.index] : 0;
        } else if constexpr (std::is_same_v<F, filter::Torrents>) {
          return counts.torrents;
        } else {
          // The last branch serves `filter::Status`; a new kind of filter needs its own branch
          // above it.
          return counts.by_status[status_index(f.status)];
        }
      },
      filter);
}

// On another page no filter is highlighted, though `app.filter` keeps its value for the way back.
bool entry_selected(const Filter& entry, const Filter& current, Page page) {
  return page == Page::Downloads && entry == current;
}

// Setting the page as well lets a click on the filter already chosen still lead back from the
// settings.
void apply_entry(App& app, const Filter& entry) {
  app.filter = entry;
  app.page = Page::Downloads;
}

NavResponse nav_item(Icon icon, std::string_view label, bool show_count, std::size_t count, bool selected) {
  NavResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return response;
  // The label names the entry; it stays the same from frame to frame.
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 size(std::max(1.0f, ImGui::GetContentRegionAvail().x), pt(kRowHeight));
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  // The row's space is taken before the visibility test, so rows scrolled out of view still count
  // towards the list's height.
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id)) return response;
  bool held = false;
  response.clicked = ImGui::ButtonBehavior(bb, id, &response.hovered, &held);
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  const float h = animate_bool(id, hover_salt, response.hovered, hover_seconds);
  const float s = animate_bool(id, kSelectedSalt, selected, switch_seconds);
  ImDrawList* dl = window->DrawList;
  // Hover is blended in first and selection over it, so a fully selected row looks the same with
  // or without the pointer.
  const ImU32 fill = lerp_color(lerp_color(IM_COL32(0, 0, 0, 0), pick(palette::hover_fill), h), pick(kSelectedFill), s);
  if ((fill & IM_COL32_A_MASK) != 0) dl->AddRectFilled(bb.Min, bb.Max, fill, pt(8.0f));

  const float centre_y = bb.GetCenter().y;
  const ImU32 icon_colour =
      lerp_color(lerp_color(pick(palette::muted_text), pick(palette::secondary_text), h), pick(palette::accent), s);
  paint_icon(dl, icon, icon_colour, ImVec2(bb.Min.x + pt(18.0f), centre_y), pt(16.0f));

  const FontSet& f = fonts();
  // The label starts 36 points in; 40 more are kept for the count, or 8 without one. At zoom 1 a
  // 200-point row leaves 124 or 156 for the label.
  const float max_label = std::max(pt(20.0f), size.x - pt(show_count ? 76.0f : 44.0f));
  const std::string shown = fit_text(StyledText{label, selected ? f.semibold : f.proportional, 13.5f}, max_label);
  const StyledText label_text{shown, selected ? f.semibold : f.proportional, 13.5f};
  // Hover alone goes 70% of the way to the full text colour. Taking the larger value instead of
  // the sum keeps the blend within 1.
  const ImU32 label_colour =
      lerp_color(pick(palette::secondary_text), pick(palette::text), std::max(0.7f * h, s));
  draw_text(dl, label_text, ImVec2(bb.Min.x + pt(36.0f), centre_y - text_size(label_text).y * 0.5f), label_colour);

  if (show_count) {
    const std::string number = fmt::format("{}", count);
    const StyledText count_text{number, f.monospace, 12.0f};
    const ImU32 muted = pick(palette::muted_text);
    // Premultiplied halving of every channel is the same colour at half alpha.
    const ImU32 base = count == 0 ? with_alpha(muted, 0x80) : muted;
    const ImVec2 count_size = text_size(count_text);
    draw_text(dl, count_text, ImVec2(bb.Max.x - pt(12.0f) - count_size.x, centre_y - count_size.y * 0.5f),
              lerp_color(base, pick(palette::accent), s));
  }
  focus_ring(dl, id, bb, pt(8.0f));
  return response;
}

// The click is applied after this row is drawn: later rows see the new filter in this frame, this
// one and those above it in the next.
void sidebar_entry(App& app, const Filter& entry, Icon icon, std::string_view label, std::size_t count) {
  const bool selected = entry_selected(entry, app.filter, app.page);
  if (nav_item(icon, label, true, count, selected).clicked) apply_entry(app, entry);
}

void section_heading(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  add_space(16.0f);
  const std::string upper = upper_text(text);
  const StyledText styled{upper, fonts().monospace, 11.0f};
  const ImVec2 size(std::max(1.0f, ImGui::GetContentRegionAvail().x), ImGui::GetFrameHeight());
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, 0)) return;
  draw_text(window->DrawList, styled,
            ImVec2(bb.Min.x + pt(10.0f), bb.GetCenter().y - text_size(styled).y * 0.5f), pick(palette::muted_text));
  add_space(4.0f);
}

void sidebar_filters(App& app, const ItemList& items) {
  const SidebarCounts& counts = counts_of(items);
  for (const SidebarRow& row : sidebar_rows()) {
    if (!row.heading.empty()) {
      section_heading(row.heading);
    } else {
      sidebar_entry(app, row.filter, row.icon, row.label, count_for(counts, row.filter));
    }
  }
}

// Places both rows upwards from the bottom edge, whatever the list above did. With the bottom at
// 600 and zoom 1, the settings row starts at 568 and the folder row at 534. The second entry only
// opens its dialog; closing it happens elsewhere.
void sidebar_footer(Page& page, bool& organize_open) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float row = pt(kRowHeight);
  const float gap = pt(kCardSpacing);
  const float left = window->DC.CursorPos.x;
  const float bottom = window->WorkRect.Max.y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, gap));
  ImGui::SetCursorScreenPos(ImVec2(left, bottom - row));
  if (nav_item(Icon::Sliders, "Configurações", false, 0, page == Page::Settings).clicked) page = Page::Settings;
  ImGui::SetCursorScreenPos(ImVec2(left, bottom - row - gap - row));
  if (nav_item(Icon::Layers, "Organizar pastas", false, 0, organize_open).clicked) organize_open = true;
  ImGui::PopStyleVar();
}

void sidebar_panel(App& app, const ItemList& items) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 avail(std::max(1.0f, ImGui::GetContentRegionAvail().x), std::max(1.0f, ImGui::GetContentRegionAvail().y));

  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pt(kCardRadius));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, pt(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(kCardMargin), pt(kCardMargin)));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, pick(palette::surface));
  ImGui::PushStyleColor(ImGuiCol_Border, pick(palette::border));
  const bool card_open = ImGui::BeginChild("##sidebar_card", avail, true,
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // `BeginChild` has already read these styles; popping them here keeps them off the card's
  // contents.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (card_open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(kCardSpacing)));
    const float card_height = ImGui::GetContentRegionAvail().y;
    // A card 600 high at zoom 1 gives the list 516; the footer's two rows and gap take the last
    // 66, leaving 18 between. The minimum of 1 matters in a very low card, because `BeginChild`
    // reads a zero or negative height as relative to the room left.
    const float list_height = std::max(1.0f, card_height - pt(kFooterRoom));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    if (ImGui::BeginChild("##sidebar_filters", ImVec2(0.0f, list_height), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
      const FloatingScrollBar bar = begin_floating_scrollbar();
      sidebar_filters(app, items);
      end_floating_scrollbar(bar);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    // Drawn after the list's child has ended, so the footer belongs to the card and does not
    // scroll.
    sidebar_footer(app.page, app.organize_open);
    ImGui::PopStyleVar();
  }
  // ImGui wants `EndChild` even when `BeginChild` returned false, so it stays outside the
  // condition.
  ImGui::EndChild();
}

}  // namespace corv
