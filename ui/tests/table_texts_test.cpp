/*
 * Checks the parts of the downloads table that need no ImGui frame: column geometry, the range of
 * rows to draw, cell texts and colours, icons, empty-state messages, the folder of an item and the
 * row menu. Most tests build an item with make(), pass it to one function and compare the returned
 * value with a table of cases. Expected texts are the Portuguese strings shown to the user, so a
 * change of wording has to be made here too.
 */
#include "downloads/item_folder.hpp"
#include "downloads/row_menu.hpp"
#include "downloads/row_texts.hpp"
#include "downloads/table_columns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

Item make(Status status, std::uint64_t downloaded = 0, std::uint64_t total = 0, ItemKind kind = ItemKind::Http) {
  Item item;
  // The id comes back in the actions expected by the RowMenu tests, which write it as a literal 7.
  item.id = 7;
  // No file name is set, so the icon must come from the address, where ".zip" is followed by a
  // query. The escape and the query also show whether copying the address leaves it unchanged.
  item.url = "https://h.example/files/pack.zip?token=a%20b&x=1";
  item.dest_dir = "/home/u/Downloads";
  item.status = status;
  item.downloaded = downloaded;
  item.total = total;
  item.kind = kind;
  return item;
}

TEST(TableColumns, NameTakesWhatTheFixedColumnsLeaveAndNeverLessThan150) {
  const auto wide = table_columns(10.0f, 1000.0f, 1.0f);
  // The table starts at 10 and the gutter takes 44, so the name column begins at 54.
  EXPECT_FLOAT_EQ(wide[kNameColumn].left, 54.0f);
  // The other columns take 588 together, which leaves 1000 - 44 - 588 = 368 for the name.
  EXPECT_FLOAT_EQ(wide[kNameColumn].right - wide[kNameColumn].left, 1000.0f - 44.0f - 588.0f);
  EXPECT_FLOAT_EQ(wide[kAddedColumn].right, 1010.0f) << "gutter and columns fill the width";

  // A 700-point card keeps the name at 150 points; the rest runs past.
  const auto narrow = table_columns(0.0f, 700.0f, 1.0f);
  // Here 700 - 44 - 588 would leave only 68, so the minimum applies and the table becomes 44 + 150
  // + 588 = 782 wide, beyond the 700 available.
  EXPECT_FLOAT_EQ(narrow[kNameColumn].right - narrow[kNameColumn].left, 150.0f);
  EXPECT_FLOAT_EQ(narrow[kAddedColumn].right, kMinTableWidth);

  // Zoom scales every width; the minimum holds in points.
  const auto zoomed = table_columns(0.0f, 700.0f * 1.25f, 1.25f);
  // The available width is 875 pixels at this zoom, but the table still needs 782 * 1.25 = 977.5.
  EXPECT_FLOAT_EQ(zoomed[kAddedColumn].right, kMinTableWidth * 1.25f);

  const struct {
    ColumnIndex index;
    const char* label;
    // Without a value the column cannot be sorted by; HeaderClicksChangeTheSort relies on this for
    // the speed and remaining columns.
    std::optional<SortColumn> sort;
    bool right;
  } want[] = {
      {kNameColumn, "NOME", SortColumn::Name, false},       {kSizeColumn, "TAMANHO", SortColumn::Size, true},
      {kStatusColumn, "STATUS", SortColumn::Status, false}, {kSpeedColumn, "VELOCIDADE", std::nullopt, true},
      {kRemainingColumn, "RESTANTE", std::nullopt, true},   {kAddedColumn, "ADICIONADO", SortColumn::Added, true},
  };
  for (const auto& w : want) {
    EXPECT_EQ(wide[w.index].label, w.label);
    EXPECT_EQ(wide[w.index].sort, w.sort) << w.label;
    EXPECT_EQ(wide[w.index].right_aligned, w.right) << w.label;
  }
}

TEST(TableColumns, OnlyRowsMeetingTheViewportAreDrawn) {
  const struct {
    float top, bottom;
    std::size_t count;
    RowRange want;
  } cases[] = {
      {0, 600, 10'000, {0, 14}},               // a dozen rows and one of margin
      {480'000 - 600, 480'000, 10'000, {9987, 10'000}},  // the end shows the last row
      {100, 150, 10'000, {2, 5}},
      {0, 600, 3, {0, 3}},
      {0, 600, 0, {0, 0}},
      {-20, 100, 5, {0, 4}},
  };
  for (const auto& c : cases) {
    // With rows 48 high, the first index is top / 48 rounded down and the end, which is exclusive,
    // is bottom / 48 rounded up plus one, both kept within 0 and the count. For 100..150 that
    // gives 2 and 4 + 1 = 5; for 0..600 it gives 0 and 13 + 1 = 14.
    EXPECT_EQ(visible_row_range(c.top, c.bottom, 48.0f, c.count), c.want) << c.top << ".." << c.bottom;
  }
}

TEST(RowTexts, CellsFollowStatusSizeAndSpeed) {
  const struct {
    const char* what;
    Item item;
    double speed;
    std::optional<std::string> size, speed_text, remaining;
  } cases[] = {
      {"size not yet known", make(Status::Downloading, 5 * 1024 * 1024, 0), 2048.0, "5.0 MiB", "2.0 KiB/s",
       std::nullopt},
      {"crawling download", make(Status::Downloading, 100, 1000), 0.4, "1000 B", std::nullopt, std::nullopt},
      {"running download", make(Status::Downloading, 1024, 3 * 1024), 1024.0, "3.0 KiB", "1.0 KiB/s", "2 s"},
      {"overshoot counts as nothing left", make(Status::Downloading, 5000, 4000), 10.0, "3.9 KiB", "10 B/s", "0 s"},
      {"completed", make(Status::Completed, 4096, 4096), 0.0, "4.0 KiB", std::nullopt, std::nullopt},
      {"paused keeps a stale speed silent", make(Status::Paused, 10, 20), 500.0, "20 B", std::nullopt,
       std::nullopt},
      {"nothing known", make(Status::Queued), 0.0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The total is shown when known, otherwise the bytes received so far: 5 MiB of an unknown
    // total reads "5.0 MiB", while 100 of 1000 reads "1000 B".
    EXPECT_EQ(size_cell_text(c.item), c.size) << c.what;
    // A speed needs a running download and a rate that is not negligible: 0.4 gives no text, and
    // neither does 500 on a paused item.
    EXPECT_EQ(speed_cell_text(c.item, c.speed), c.speed_text) << c.what;
    // Time left is the missing bytes over the speed: (3072 - 1024) / 1024 = 2 s. When 5000 of 4000
    // bytes have arrived the difference must stop at zero instead of wrapping around, as the
    // counters are unsigned.
    EXPECT_EQ(remaining_cell_text(c.item, c.speed), c.remaining) << c.what;
  }
}

TEST(RowTexts, ProgressLine) {
  // A total of 0 means unknown, so there is no fraction to compute and no division by zero.
  EXPECT_EQ(progress_fraction(make(Status::Downloading, 10, 0)), std::nullopt);
  // 30 of 20 would be 1.5; the fraction is capped at 1 so the line cannot outgrow its track.
  EXPECT_EQ(progress_fraction(make(Status::Downloading, 30, 20)), 1.0f);
  EXPECT_EQ(percent_text(*progress_fraction(make(Status::Paused, 50, 100))), "50%");
  // 99.7 is rounded to the nearest whole percent, so "100%" can appear shortly before the end.
  EXPECT_EQ(percent_text(*progress_fraction(make(Status::Downloading, 997, 1000))), "100%");
  EXPECT_EQ(percent_text(0.0f), "0%");

  Item torrent = make(Status::Downloading, 0, 0, ItemKind::Torrent);
  // A running torrent with no known total is captioned with its peer count, while a paused one
  // shows its state instead.
  torrent.peers = 12;
  const struct {
    Item item;
    const char* text;
    ColorPair colour;
  } cases[] = {
      {torrent, "12 pares", palette::blue},
      {make(Status::Downloading), "Baixando", palette::muted_text},
      {make(Status::Paused, 0, 0, ItemKind::Torrent), "Pausado", palette::secondary_text},
  };
  for (const auto& c : cases) {
    const ProgressCaption caption = progress_caption(c.item);
    EXPECT_EQ(caption.text, c.text);
    // Both halves of the pair are compared, so the result does not depend on which theme is
    // active.
    EXPECT_EQ(caption.colour.light, c.colour.light) << c.text;
    EXPECT_EQ(caption.colour.dark, c.colour.dark) << c.text;
  }
}

TEST(RowTexts, StatusPresentation) {
  const struct {
    Status status;
    const char* label;
    ColorPair colour;
  } cases[] = {
      {Status::Queued, "Na fila", palette::muted_text},     {Status::Downloading, "Baixando", palette::accent},
      {Status::Paused, "Pausado", palette::amber},          {Status::Completed, "Concluído", palette::success_text},
      {Status::Failed, "Falhou", palette::red},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_label(c.status), c.label);
    // These are the colours of the status label, not of the progress caption: paused is amber here
    // but secondary_text in ProgressLine.
    EXPECT_EQ(status_colour(c.status).dark, c.colour.dark) << c.label;
    EXPECT_EQ(status_colour(c.status).light, c.colour.light) << c.label;
  }
}

TEST(RowTexts, TranslucentColoursAreTheStraightFormOfTheirPremultipliedValues) {
  // 0x0D2A1B at alpha 0x8C premultiplied; ImGui blends straight alpha.
  const ImU32 fill = table_palette::selected_row_fill.dark;
  EXPECT_EQ((fill >> IM_COL32_A_SHIFT) & 0xFF, 0x8Cu);
  // Straight alpha undoes the premultiplication: 0x0D is 13 and 13 * 255 / 140 = 23.7, rounded to
  // 24. Likewise 42 becomes 76.5, rounded to 77, and 27 becomes 49.2, rounded to 49.
  EXPECT_EQ((fill >> IM_COL32_R_SHIFT) & 0xFF, 24u);
  EXPECT_EQ((fill >> IM_COL32_G_SHIFT) & 0xFF, 77u);
  EXPECT_EQ((fill >> IM_COL32_B_SHIFT) & 0xFF, 49u);
  EXPECT_EQ(table_palette::selected_row_fill.light, rgb(0xCDEEDB));
}

TEST(RowTexts, CategoryIcon) {
  Item zip = make(Status::Completed);
  EXPECT_EQ(row_icon(zip), Icon::Archive);
  Item torrent = make(Status::Completed, 0, 0, ItemKind::Torrent);
  torrent.file_name = "linux.iso";
  EXPECT_EQ(row_icon(torrent), Icon::Magnet) << "a torrent shows the magnet whatever its name";
  Item script = make(Status::Completed);
  script.url = "https://h.example/run.sh";
  EXPECT_EQ(row_icon(script), Icon::Code);
  Item other = make(Status::Completed);
  other.url = "https://h.example/README";
  // The last path segment has no extension, so the generic document icon is the fallback.
  EXPECT_EQ(row_icon(other), Icon::Document);
}

TEST(RowTexts, EmptyStateMessages) {
  const struct {
    ServiceLink link;
    bool list_empty;
    Icon icon;
    const char* title;
    const char* hint;
    bool button;
  } cases[] = {
      {ServiceLink::Connecting, true, Icon::Clock, "Conectando ao serviço…", "O serviço de downloads está iniciando",
       false},
      {ServiceLink::Connecting, false, Icon::Clock, "Conectando ao serviço…", "O serviço de downloads está iniciando",
       false},
      // Running, but refusing the window for now: never "starting".
      {ServiceLink::TurnedAway, true, Icon::Clock, "Conectando ao serviço…",
       "O serviço está atendendo conexões demais; tentando de novo…", false},
      {ServiceLink::TurnedAway, false, Icon::Clock, "Conectando ao serviço…",
       "O serviço está atendendo conexões demais; tentando de novo…", false},
      {ServiceLink::Connected, true, Icon::Download, "Nenhum download ainda", "Cole um endereço com Ctrl+V ou baixe algo no navegador",
       true},
      {ServiceLink::Connected, false, Icon::Search, "Nenhum download neste filtro",
       "Escolha outro filtro na barra lateral ou limpe a busca", false},
  };
  for (const auto& c : cases) {
    // Until the service is connected, the link alone decides the message; whether the list is
    // empty matters only afterwards, when it separates "nothing yet" from "nothing matches the
    // filter".
    const EmptyStateContent got = empty_state_content(c.link, c.list_empty);
    EXPECT_EQ(got.icon, c.icon);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.hint, c.hint);
    EXPECT_EQ(got.add_button, c.button);
  }
}

TEST(ItemFolder, FinalFileFolderElseDestination) {
  Item item = make(Status::Completed);
  EXPECT_EQ(folder_of(item), "/home/u/Downloads") << "never finished";
  item.path = "/home/u/Downloads/Compactados/pack.zip";
  EXPECT_EQ(folder_of(item), "/home/u/Downloads/Compactados") << "moved by the organizer";
  item.path = "pack.zip";
  // A path without a directory part would give an empty folder, so the destination folder is used
  // instead.
  EXPECT_EQ(folder_of(item), "/home/u/Downloads") << "a bare name has no folder";
  item.path = "/pack.zip";
  EXPECT_EQ(folder_of(item), "/");
}

TEST(RowMenu, EntriesFollowTheStatus) {
  const auto labels = [](const Item& item) {
    std::vector<std::string> out;
    for (const RowMenuEntry& e : row_menu_entries(item)) out.emplace_back(e.label);
    return out;
  };
  const std::vector<std::string> fixed = {"Detalhes", "Abrir pasta", "Copiar endereço", "Remover da lista"};
  // Puts the status-dependent entry in front of the four that the tested statuses share; a
  // completed item has no such entry, so its menu is the shared list alone.
  const auto with = [&](const char* first) {
    std::vector<std::string> v{first};
    v.insert(v.end(), fixed.begin(), fixed.end());
    return v;
  };
  EXPECT_EQ(labels(make(Status::Failed)), with("Retomar"));
  EXPECT_EQ(labels(make(Status::Paused)), with("Retomar"));
  EXPECT_EQ(labels(make(Status::Queued)), with("Pausar"));
  EXPECT_EQ(labels(make(Status::Downloading)), with("Pausar"));
  EXPECT_EQ(labels(make(Status::Completed)), fixed);
}

TEST(RowMenu, ActionsTargetTheRowsItem) {
  Item item = make(Status::Paused);
  item.path = "/srv/done/pack.zip";
  const std::vector<RowMenuEntry> entries = row_menu_entries(item);
  // Must stop the test on failure, because the lines below index up to entry 4.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].action, UiAction(ui_action::Send{command::Resume{7}}));
  EXPECT_EQ(entries[1].action, UiAction(ui_action::ShowDetails{7}));
  // The folder comes from the finished file's path, not from dest_dir, in line with folder_of.
  EXPECT_EQ(entries[2].action, UiAction(ui_action::OpenFolder{"/srv/done"}));
  EXPECT_EQ(entries[3].action, UiAction(ui_action::CopyText{"https://h.example/files/pack.zip?token=a%20b&x=1"}));
  EXPECT_EQ(entries[4].action, UiAction(ui_action::RemoveRow{7}));
  EXPECT_EQ(row_menu_entries(make(Status::Queued))[0].action, UiAction(ui_action::Send{command::Pause{7}}));
}

}  // namespace
}  // namespace corv
