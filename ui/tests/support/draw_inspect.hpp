#pragma once

// Reading back what a frame painted: vertices of a draw list filtered by
// colour.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <optional>

namespace corv::test {

constexpr ImU32 rgb_of(ImU32 c) { return c & ~IM_COL32_A_MASK; }

// Largest alpha among the vertices painted in `colour`'s red, green and blue.
inline int max_alpha(const ImDrawList* list, ImU32 colour) {
  int best = -1;
  if (list == nullptr) return best;
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (rgb_of(v.col) == rgb_of(colour)) best = std::max(best, static_cast<int>(v.col >> IM_COL32_A_SHIFT));
  }
  return best;
}

struct Box {
  ImVec2 min{FLT_MAX, FLT_MAX};
  ImVec2 max{-FLT_MAX, -FLT_MAX};
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

// Bounds of the vertices painted exactly in `colour` (anti-aliasing fringes,
// which fade to alpha 0, are left out when `colour` is opaque).
inline std::optional<Box> bounds(const ImDrawList* list, ImU32 colour, int from_vertex = 0) {
  if (list == nullptr) return std::nullopt;
  Box box;
  bool any = false;
  for (int i = from_vertex; i < list->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list->VtxBuffer[i];
    if (v.col != colour) continue;
    any = true;
    box.min = ImVec2(std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y));
    box.max = ImVec2(std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y));
  }
  if (!any) return std::nullopt;
  return box;
}

}  // namespace corv::test
