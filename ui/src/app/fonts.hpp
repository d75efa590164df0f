#pragma once
// The window's fonts: four faces compiled into the program, registered under
// fixed keys, and the four families built from them. A family is an ordered
// list of keys; a glyph that one font lacks is taken from the next.
//
// Dear ImGui bakes every font at a fixed pixel size into one atlas, so each
// family is baked at the sizes the window uses, times the zoom, and baked
// again when the zoom changes; `push_font` picks the nearest baked size and
// scales it to the exact size asked for.
//
// The atlas starts with the scripts the window's own texts need. Characters
// of other scripts (a file name in Cyrillic or Japanese) are noted as they
// show up, looked up among the installed fonts through fontconfig, and baked
// in before the next frame, so the atlas grows only for what is shown.
// Debian's Dear ImGui stores characters in 16 bits: only the Basic
// Multilingual Plane can be drawn; characters beyond it (most emoji) show as
// the replacement character.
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

// Registers the fonts and builds every family at its sizes times `zoom` into
// `atlas` (replacing what it held) with the FreeType builder, which also
// reads the CFF outlines of OpenType files, and hands the painters their
// fonts (`set_fonts`). The proportional family at 14 points becomes the
// default font. Starts over: characters noted for an earlier atlas are
// forgotten.
void install_fonts(ImFontAtlas& atlas, float zoom = 1.0f);

// Notes the characters of `text` (UTF-8) that the atlas has not tried yet;
// the next `refresh_fonts` looks them up. Cheap for characters already
// seen, so every shown text can go through it every frame. UI thread only.
void note_text(std::string_view text);

// The zoom the fonts should be baked at. Until `refresh_fonts` bakes them
// again, Dear ImGui's own text is scaled to match.
void set_font_zoom(float zoom);

// Between frames only (never between NewFrame and Render): bakes `atlas`
// again when the zoom changed or a noted character was found in an installed
// font. True when it did; the renderer must then upload the atlas texture
// again. Does nothing to an atlas `install_fonts` did not fill.
bool refresh_fonts(ImFontAtlas& atlas);

// The baked font of the family whose size is nearest to `size` (points),
// or the current default font when the fonts are not installed.
ImFont* font_for(FontFamily family, float size);

// Makes the family at exactly `size` points (times the zoom) current for the
// widgets that follow; every push needs its pop.
void push_font(FontFamily family, float size);
void pop_font();

}  // namespace corv
