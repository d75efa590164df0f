#pragma once
// The details of one download, shown in a dialog: name, status and progress,
// address and folder, sizes, speed and remaining time while it downloads, a
// torrent's swarm figures, when it was added, the final file and the last
// error; with a button that copies the address.
#include "state/app.hpp"
#include "corv/item.hpp"
#include "widgets/theme.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corv {

using ActionList = std::vector<UiAction>;

// Part of the bar that the indeterminate sweep covers at `seconds` of input
// time, as fractions of the bar's width clipped to 0..1; none while the
// segment is outside the bar.
std::optional<std::pair<float, float>> sweep_span(double seconds);

struct DetailRow {
  std::string_view label;
  std::string value;
  bool number = false;  // monospace value
  ColorPair colour = palette::text;
};

// The rows under the progress bar, in order; `now` is the clock reading in
// Unix seconds against which the age is told.
std::vector<DetailRow> detail_rows(const Item& item, double speed, std::uint64_t now);

// Lays out the pane's part between its title and its buttons, given the
// pixel height the buttons take under it (the dialog frame's scrolling
// body); by default it is drawn in place.
using PaneBody = std::function<void(float footer_px, const std::function<void()>& body)>;

// The pane's content for one frame, `width` points wide. "Fechar" sets
// `close`; "Copiar endereço" pushes CopyText with the whole address.
void details_pane(float width, const Item& item, double speed, ActionList& actions, bool& close,
                  const PaneBody& body_area = {});

// One row each: the label in a fixed box, the value cut to one line.
void detail_text_row(std::string_view label, std::string_view value);
void detail_number_row(std::string_view label, std::string_view value, ImU32 colour);

}  // namespace corv
