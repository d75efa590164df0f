#pragma once
// The bar across the top of the window: the product's mark and name at the
// left, the search box at the right. It edits only the search text.
#include <imgui.h>

#include <string>
#include <string_view>

namespace corv {

inline constexpr const char* kSearchHint = "Buscar por nome ou endereço";

// The product name, drawn in two tones.
inline constexpr std::string_view kBrandFirst = "Cor";
inline constexpr std::string_view kBrandSecond = "vane";

// Side of the mark, in points.
inline constexpr float kBrandMarkSide = 32.0f;

// The whole bar for one frame, filling the current window's content region.
void top_bar(std::string& search);

// The pill with the search icon and the search field, at the cursor.
void search_box(std::string& search);

// Width and height of `search_box`, in points.
ImVec2 search_box_size();

// The mark: a dark tile with speed dashes and a paper plane, in fixed colours
// whatever the theme, in the square of `side` pixels at `top_left`.
void paint_brand_mark(ImDrawList* painter, ImVec2 top_left, float side);

}  // namespace corv
