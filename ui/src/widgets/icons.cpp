/*
 * Turns an icon value into ImGui draw-list calls. paint_icon builds a Grid that fixes the colour,
 * centre, scale and stroke width for one icon, then a switch issues its strokes and fills in
 * design units. The Grid helpers convert each point to pixels and collect outlines on the draw
 * list's path, which the closing stroke or fill empties, so one shape's points do not run into the
 * next. category_icon stands apart: a table lookup that chooses an icon without painting it.
 */
#include "widgets/icons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace corv {

namespace {

// A position in design units, not pixels; it has to go through Grid::at before it reaches ImGui.
struct Pt {
  float x, y;
};

// Maps the 24-unit design grid onto the target square.
class Grid {
 public:
  // Strokes are 1.8 units wide but at least 1.3 pixels: at size 24 that gives 1.8, while at size
  // 16 the computed 1.2 is raised to 1.3 so thin lines stay visible.
  Grid(ImDrawList* dl, ImU32 colour, ImVec2 centre, float size)
      : dl_(dl), colour_(colour), centre_(centre), u_(size / 24.0f), stroke_(std::max(1.8f * u_, 1.3f)) {}

  // The grid's middle (12, 12) lands on the centre. At size 48 a unit is 2 pixels, so {12, 4} lies
  // 16 pixels above it.
  ImVec2 at(Pt p) const { return {centre_.x + (p.x - 12.0f) * u_, centre_.y + (p.y - 12.0f) * u_}; }
  float len(float v) const { return v * u_; }

  // Whole-pixel corner radius, halves away from zero.
  float radius(float k) const { return std::clamp(std::round(k * u_), 0.0f, 255.0f); }

  void line(std::initializer_list<Pt> pts) const {
    for (Pt p : pts) dl_->PathLineTo(at(p));
    dl_->PathStroke(colour_, ImDrawFlags_None, stroke_);
  }

  void closed(std::initializer_list<Pt> pts) const {
    for (Pt p : pts) dl_->PathLineTo(at(p));
    dl_->PathStroke(colour_, ImDrawFlags_Closed, stroke_);
  }

  // A segment count of 0 lets ImGui choose one from the pixel radius, so circles stay round at
  // larger sizes.
  void circle(Pt c, float r) const { dl_->AddCircle(at(c), len(r), colour_, 0, stroke_); }
  void dot(Pt c, float r) const { dl_->AddCircleFilled(at(c), len(r), colour_, 0); }

  // Outlined on the geometry itself (ImGui's AddRect would inset by half a
  // pixel).
  void rect(Pt a, Pt b, float k) const {
    dl_->PathRect(at(a), at(b), radius(k));
    dl_->PathStroke(colour_, ImDrawFlags_Closed, stroke_);
  }

  void filled_rect(Pt a, Pt b, float k) const { dl_->AddRectFilled(at(a), at(b), colour_, radius(k)); }

  // Open polyline of 19 points from a0 to a1 (degrees, clockwise on screen).
  void arc(Pt c, float r, float a0, float a1) const {
    constexpr float deg = std::numbers::pi_v<float> / 180.0f;
    for (int i = 0; i <= 18; ++i) {
      // Screen y grows downwards, so 90 degrees points down and 270 up; a sweep from 180 to 360 is
      // the upper half.
      const float a = (a0 + (a1 - a0) * static_cast<float>(i) / 18.0f) * deg;
      dl_->PathLineTo(at({c.x + r * std::cos(a), c.y + r * std::sin(a)}));
    }
    dl_->PathStroke(colour_, ImDrawFlags_None, stroke_);
  }

  // Fills the shape and then outlines it, which widens it by about 0.8 unit on each side. The fill
  // empties the path, so the points are added a second time for the outline. The points must form
  // a convex shape.
  void play(std::initializer_list<Pt> pts) const {
    for (Pt p : pts) dl_->PathLineTo(at(p));
    dl_->PathFillConvex(colour_);
    for (Pt p : pts) dl_->PathLineTo(at(p));
    dl_->PathStroke(colour_, ImDrawFlags_Closed, 1.6f * u_);
  }

 private:
  ImDrawList* dl_;
  ImU32 colour_;
  ImVec2 centre_;
  // Must stay declared before stroke_, whose initializer reads it; members are initialized in
  // declaration order.
  float u_;
  float stroke_;
};

}  // namespace

void paint_icon(ImDrawList* painter, Icon icon, ImU32 colour, ImVec2 centre, float size) {
  // ImGui strokes even invisible polylines; skip the work.
  if ((colour & IM_COL32_A_MASK) == 0) return;
  const Grid g(painter, colour, centre, size);
  // There is no default case: a value outside the enumerators paints nothing, and a new enumerator
  // needs a case of its own here.
  switch (icon) {
    case Icon::Download:
      g.line({{12, 4}, {12, 15.5f}});
      g.line({{7, 10.5f}, {12, 15.5f}, {17, 10.5f}});
      g.line({{5, 20}, {19, 20}});
      break;
    case Icon::Pause:
      g.filled_rect({6.5f, 5}, {10.5f, 19}, 1.4f);
      g.filled_rect({13.5f, 5}, {17.5f, 19}, 1.4f);
      break;
    case Icon::Play:
      g.play({{8, 5.5f}, {19, 12}, {8, 18.5f}});
      break;
    case Icon::Folder:
      g.closed({{3, 19}, {3, 6}, {9.5f, 6}, {11.5f, 8.5f}, {21, 8.5f}, {21, 19}});
      break;
    case Icon::Trash:
      g.line({{4, 7}, {20, 7}});
      g.line({{9, 7}, {9, 4.5f}, {15, 4.5f}, {15, 7}});
      g.closed({{6, 7}, {7, 20}, {17, 20}, {18, 7}});
      g.line({{10, 11}, {10, 16}});
      g.line({{14, 11}, {14, 16}});
      break;
    case Icon::Sliders: {
      struct Row {
        float y, left_end, right_start, knob_x;
      };
      // Each line stops 2.6 units short of its knob's centre.
      for (const Row r : {Row{7, 6.4f, 11.6f, 9}, Row{12, 12.9f, 18.1f, 15.5f}, Row{17, 5.4f, 10.6f, 8}}) {
        g.line({{4, r.y}, {r.left_end, r.y}});
        g.line({{r.right_start, r.y}, {20, r.y}});
        // The ring has radius 2.3 and a stroke 1.8 wide, so it covers 1.4 to 3.2 units from the
        // knob's centre. The lines end at 2.6, within the stroke, and the hollow stays clear.
        g.circle({r.knob_x, r.y}, 2.3f);
      }
      break;
    }
    case Icon::Plus:
      g.line({{12, 5}, {12, 19}});
      g.line({{5, 12}, {19, 12}});
      break;
    case Icon::Minus:
      g.line({{6, 12}, {18, 12}});
      break;
    case Icon::Check:
      g.line({{5, 12.5f}, {10, 17.5f}, {19, 7}});
      break;
    case Icon::List:
      g.line({{4, 6}, {20, 6}});
      g.line({{4, 12}, {20, 12}});
      g.line({{4, 18}, {14, 18}});
      break;
    case Icon::Clock:
      g.circle({12, 12}, 8);
      // One polyline bends at the centre, so both hands share a joint.
      g.line({{12, 7.5f}, {12, 12}, {15.5f, 14}});
      break;
    case Icon::Search:
      g.circle({10.5f, 10.5f}, 6);
      // The handle starts about 6.4 units from the lens centre, just on the stroke of the ring of
      // radius 6.
      g.line({{15, 15}, {20, 20}});
      break;
    case Icon::Stop:
      g.filled_rect({6, 6}, {18, 18}, 2.5f);
      break;
    case Icon::Magnet:
      // The half circle ends at x 5.5 and 18.5, where the two legs start; the filled tips are
      // centred on the same x values.
      g.arc({12, 12}, 6.5f, 180, 360);
      g.line({{5.5f, 12}, {5.5f, 15}});
      g.line({{18.5f, 12}, {18.5f, 15}});
      g.filled_rect({3.5f, 15}, {7.5f, 20}, 1.2f);
      g.filled_rect({16.5f, 15}, {20.5f, 20}, 1.2f);
      break;
    case Icon::Info:
      g.circle({12, 12}, 8.5f);
      g.line({{12, 11}, {12, 16.5f}});
      g.dot({12, 7.8f}, 1.1f);
      break;
    case Icon::ArrowUp:
      g.line({{12, 18}, {12, 6}});
      g.line({{7, 11}, {12, 6}, {17, 11}});
      break;
    case Icon::ArrowDown:
      g.line({{12, 6}, {12, 18}});
      g.line({{7, 13}, {12, 18}, {17, 13}});
      break;
    case Icon::Image:
      g.rect({4, 5}, {20, 19}, 2.5f);
      g.circle({9, 10}, 1.8f);
      g.line({{4.5f, 17}, {10, 12.5f}, {14, 16}, {16.5f, 13.5f}, {19.5f, 16.5f}});
      break;
    case Icon::Video:
      g.rect({3.5f, 6.5f}, {16, 17.5f}, 2.5f);
      // Open on purpose: both ends rest on the body's right edge at x 16, which closes the shape.
      g.line({{16, 11}, {20.5f, 8}, {20.5f, 16}, {16, 13}});
      break;
    case Icon::Music:
      g.circle({8, 17}, 2.6f);
      g.circle({17, 15}, 2.6f);
      // The stems stand at the right edge of each ring: 8 + 2.6 = 10.6 and 17 + 2.6 = 19.6.
      g.line({{10.6f, 17}, {10.6f, 6}, {19.6f, 4.5f}, {19.6f, 15}});
      break;
    case Icon::Document:
      // A single stroke goes round the page back to {14, 3.5} and then on through {14, 7.5} to
      // draw the folded corner.
      g.line({{14, 3.5f}, {6, 3.5f}, {6, 20.5f}, {18, 20.5f}, {18, 7.5f}, {14, 3.5f}, {14, 7.5f}, {18, 7.5f}});
      g.line({{9, 12}, {15, 12}});
      g.line({{9, 16}, {15, 16}});
      break;
    case Icon::Archive:
      g.rect({4, 4}, {20, 20}, 2.5f);
      g.line({{12, 4}, {12, 9}});
      g.line({{12, 11}, {12, 13}});
      g.rect({10, 13}, {14, 17}, 1.2f);
      break;
    case Icon::Apps:
      g.rect({4.5f, 4.5f}, {11, 11}, 1.8f);
      g.rect({13, 4.5f}, {19.5f, 11}, 1.8f);
      g.rect({4.5f, 13}, {11, 19.5f}, 1.8f);
      g.rect({13, 13}, {19.5f, 19.5f}, 1.8f);
      break;
    case Icon::Globe:
      g.circle({12, 12}, 8.5f);
      g.line({{3.5f, 12}, {20.5f, 12}});
      g.line({{12, 3.5f}, {9, 7.5f}, {8, 12}, {9, 16.5f}, {12, 20.5f}});
      g.line({{12, 3.5f}, {15, 7.5f}, {16, 12}, {15, 16.5f}, {12, 20.5f}});
      break;
    case Icon::Gauge:
      // 390 is 30 plus a full turn. It makes the arc run 240 degrees over the top and leaves the
      // gap at the bottom; ending at 30 would sweep back through the bottom instead.
      g.arc({12, 13}, 8.5f, 150, 390);
      g.line({{12, 13}, {16, 8.5f}});
      break;
    case Icon::Shield:
      g.line({{12, 3.5f}, {19.5f, 6.5f}, {19, 13}, {12, 20.5f}, {5, 13}, {4.5f, 6.5f}, {12, 3.5f}});
      g.line({{8.8f, 11.8f}, {11.2f, 14.2f}, {15.5f, 9.5f}});
      break;
    case Icon::Palette:
      g.circle({12, 12}, 8.5f);
      g.dot({8.5f, 10}, 1.3f);
      g.dot({12, 7.5f}, 1.3f);
      g.dot({15.5f, 10}, 1.3f);
      break;
    case Icon::Code:
      g.line({{9, 7}, {4, 12}, {9, 17}});
      g.line({{15, 7}, {20, 12}, {15, 17}});
      g.line({{13.5f, 5}, {10.5f, 19}});
      break;
    case Icon::Disc:
      g.circle({12, 12}, 8.5f);
      g.circle({12, 12}, 2.4f);
      break;
    case Icon::Layers:
      g.closed({{12, 4}, {21, 9}, {12, 14}, {3, 9}});
      g.line({{3, 13}, {12, 18}, {21, 13}});
      g.line({{3, 17}, {12, 22}, {21, 17}});
      break;
  }
}

Icon category_icon(std::size_t category) {
  // The position in the table is the category number, so the order matters. A list shorter than 12
  // would still compile and leave Download, the zero value, in the remaining places.
  static constexpr std::array<Icon, 12> by_category{
      Icon::Image,    Icon::Video, Icon::Music, Icon::Document, Icon::Archive, Icon::Apps,
      Icon::Archive,  Icon::Code,  Icon::Disc,  Icon::Document, Icon::Magnet,  Icon::Document,
  };
  return category < by_category.size() ? by_category[category] : Icon::Document;
}

}  // namespace corv
