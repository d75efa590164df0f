#pragma once
// The window's fonts: four faces compiled into the program, registered under
// fixed keys, and the four families built from them. A family is an ordered
// list of keys; a glyph that one font lacks is taken from the next.
//
// Dear ImGui bakes every font at a fixed pixel size into one atlas, so each
// family is baked at the sizes the window uses; `push_font` picks the nearest
// baked size and scales it to the exact size asked for.
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace corv {

// One font file compiled into the program.
struct EmbeddedFont {
  std::string_view key;
  std::span<const unsigned char> data;
};

// The four faces: "archivo", "archivo-medium", "archivo-semiexpanded", "geist-mono".
std::span<const EmbeddedFont> embedded_fonts();

// Keys of the toolkit's own fonts, used behind ours for missing glyphs.
inline constexpr std::string_view kDefaultFontKey = "default";       // Dear ImGui's built-in font
inline constexpr std::string_view kSystemSansKey = "system-sans";    // DejaVu Sans, found through fontconfig
inline constexpr std::string_view kSystemMonoKey = "system-mono";    // DejaVu Sans Mono, found through fontconfig

enum class FontFamily { Proportional, Semibold, Display, Monospace };

// The first key followed by copies of the fallback keys, in order.
std::vector<std::string> family_list(std::string_view first, const std::vector<std::string>& fallback);

// Every family with its ordered key list.
struct FontFamilies {
  std::vector<std::string> proportional;
  std::vector<std::string> semibold;
  std::vector<std::string> display;
  std::vector<std::string> monospace;
};
// The toolkit's defaults alone (what the families hold before ours are put in front).
FontFamilies default_font_families();
// The window's families: ours in front of the toolkit's defaults.
FontFamilies window_font_families();

// Registers the fonts and builds every family at its sizes into `atlas`
// (replacing what it held) with the FreeType builder, which also reads the
// CFF outlines of OpenType files. The proportional family at 14 points
// becomes the default font.
void install_fonts(ImFontAtlas& atlas);

// The baked font of the family whose size is nearest to `size` (points),
// or the current default font when the fonts are not installed.
ImFont* font_for(FontFamily family, float size);

// Makes the family at exactly `size` points current for the widgets that
// follow; every push needs its pop.
void push_font(FontFamily family, float size);
void pop_font();

}  // namespace corv
