#pragma once

// The window's pictograms, drawn from vector shapes at paint time so they stay
// sharp at every zoom and take any colour.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace corv {

enum class Icon : std::uint8_t {
  Download,
  Pause,
  Play,
  Folder,
  Trash,
  Sliders,
  Plus,
  Minus,
  Check,
  List,
  Clock,
  Search,
  Stop,
  Magnet,
  Info,
  ArrowUp,
  ArrowDown,
  Image,
  Video,
  Music,
  Document,
  Archive,
  Apps,
  Globe,
  Gauge,
  Shield,
  Palette,
  Code,
  Disc,
  Layers,
};

inline constexpr std::size_t icon_count = 30;

// Adds the icon's shapes to `painter`, every stroke and fill in `colour`, in
// a square of side `size` pixels centred on `centre`. The icons are designed
// on a 24-unit grid; nothing is clipped to the square.
void paint_icon(ImDrawList* painter, Icon icon, ImU32 colour, ImVec2 centre, float size);

// The icon of an organizer category number (0..11); `Document` beyond.
Icon category_icon(std::size_t category);

}  // namespace corv
