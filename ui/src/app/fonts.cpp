#include "app/fonts.hpp"

#include "widgets/frame_request.hpp"
#include "widgets/theme.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

// Start and end of each face in the read-only data (embedded_fonts.cpp, generated).
#define CORV_FONT_SYMBOLS(name)                                                           \
  extern "C" __attribute__((visibility("hidden"))) const unsigned char corv_font_##name[]; \
  extern "C" __attribute__((visibility("hidden"))) const unsigned char corv_font_##name##_end[];
CORV_FONT_SYMBOLS(archivo)
CORV_FONT_SYMBOLS(archivo_medium)
CORV_FONT_SYMBOLS(archivo_semiexpanded)
CORV_FONT_SYMBOLS(geist_mono)
#undef CORV_FONT_SYMBOLS

namespace corv {
namespace {

std::span<const unsigned char> bytes(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// What every atlas starts with: the window's own texts and what file names
// in Latin scripts most often hold (arrows, symbols). Other characters are
// added as they appear.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x024F,  // Latin, Latin-1, Latin Extended-A and -B
    0x0300, 0x036F,  // combining marks
    0x2000, 0x206F,  // general punctuation ("…", "·", dashes)
    0x20A0, 0x20BF,  // currency
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators ("≈", "−")
    0x25A0, 0x25FF,  // geometric shapes
    0x2600, 0x27BF,  // symbols and dingbats
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// Sizes (points) each family is baked at: the sizes the window's texts use
// most; others are scaled from the nearest one.
constexpr std::array<float, 4> kProportionalSizes{12.0f, 13.0f, 14.0f, 15.0f};
constexpr std::array<float, 2> kSemiboldSizes{13.5f, 14.0f};
constexpr std::array<float, 3> kDisplaySizes{15.0f, 19.0f, 26.0f};
constexpr std::array<float, 3> kMonospaceSizes{11.5f, 12.5f, 13.0f};
constexpr float kDefaultSize = 14.0f;

constexpr std::size_t kCharacters = 0x10000;  // what a 16-bit ImWchar can name

// Font files read from disk, kept for the life of the process: the atlas
// refers to the bytes without owning them, and every rebuild uses them again.
const std::vector<unsigned char>* file_bytes(const std::string& path) {
  static std::map<std::string, std::unique_ptr<const std::vector<unsigned char>>> files;
  if (auto it = files.find(path); it != files.end()) return it->second.get();
  std::ifstream in(path, std::ios::binary);
  auto data = std::make_unique<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) data->clear();
  const std::vector<unsigned char>* kept = data->empty() ? nullptr : data.get();
  files.emplace(path, std::move(data));
  return kept;
}

std::optional<std::string> pattern_file(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(file));
}

const std::vector<unsigned char>* load_system_font(const char* pattern) {
  if (!FcInit()) return nullptr;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!pat) return nullptr;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return nullptr;
  const std::optional<std::string> file = pattern_file(match);
  FcPatternDestroy(match);
  return file ? file_bytes(*file) : nullptr;
}

const std::vector<unsigned char>* system_font(std::string_view key) {
  static const std::vector<unsigned char>* sans = load_system_font("DejaVu Sans:style=Book");
  static const std::vector<unsigned char>* mono = load_system_font("DejaVu Sans Mono:style=Book");
  if (key == kSystemSansKey) return sans;
  if (key == kSystemMonoKey) return mono;
  return nullptr;
}

FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  return library;
}

// Whether FreeType can open the face and draw it at any size: the atlas
// builder gives up on the whole atlas when one face fails.
bool usable_face(const std::vector<unsigned char>& data, int index) {
  if (!freetype()) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(freetype(), data.data(), static_cast<FT_Long>(data.size()), index, &face) != 0)
    return false;
  const bool scalable = FT_IS_SCALABLE(face);
  FT_Done_Face(face);
  return scalable;
}

// Whether one of the families' own fonts (ours, DejaVu) has the character:
// then only its glyph range is missing, not a font.
bool own_fonts_have(ImWchar c) {
  static const std::vector<FT_Face> faces = [] {
    std::vector<FT_Face> out;
    auto open = [&](std::span<const unsigned char> data) {
      FT_Face face = nullptr;
      if (freetype() && !data.empty() &&
          FT_New_Memory_Face(freetype(), data.data(), static_cast<FT_Long>(data.size()), 0, &face) == 0)
        out.push_back(face);
    };
    for (const EmbeddedFont& e : embedded_fonts()) open(e.data);
    for (std::string_view key : {kSystemSansKey, kSystemMonoKey})
      if (const std::vector<unsigned char>* data = system_font(key)) open({data->data(), data->size()});
    return out;
  }();
  return std::any_of(faces.begin(), faces.end(), [c](FT_Face f) { return FT_Get_Char_Index(f, c) != 0; });
}

// The installed fonts that draw characters ours lack, for the families of
// one kind: proportional ones take them from fontconfig's "sans-serif"
// list, the monospace one from "monospace".
enum class Kind { Sans, Mono };
constexpr std::array<Kind, 2> kKinds{Kind::Sans, Kind::Mono};

Kind kind_of(FontFamily family) { return family == FontFamily::Monospace ? Kind::Mono : Kind::Sans; }

// One installed font file (a face of it) baked behind a kind's families for
// the characters it was picked for.
struct FallbackFace {
  std::string file;
  int index = 0;
  const std::vector<unsigned char>* data = nullptr;
  std::vector<ImWchar> characters;  // sorted
  std::vector<ImWchar> ranges;      // the same as Dear ImGui's ranges, kept while the atlas lives
};

struct Fallbacks {
  FcFontSet* sorted = nullptr;  // fontconfig's fallback order for the kind, fetched once
  bool sorted_fetched = false;
  std::vector<FallbackFace> faces;
};

// fontconfig's order of every installed font for the generic family, with
// fonts that add no character dropped: the order its own users fall back in.
FcFontSet* sorted_fonts(Kind kind) {
  if (!FcInit()) return nullptr;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(kind == Kind::Mono ? "monospace" : "sans-serif"));
  if (!pat) return nullptr;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result);
  FcPatternDestroy(pat);
  return set;
}

// Outline fonts only: bitmap fonts come at fixed sizes and colour fonts
// (emoji) draw nothing through the atlas's grey-level builder.
bool outline_font(FcPattern* font) {
  FcBool scalable = FcFalse, color = FcFalse;
  if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
  if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) return false;
  return true;
}

// State of the atlas the fonts were installed in.
struct BakedFamily {
  std::vector<std::pair<float, ImFont*>> sizes;  // points at zoom 1, font
};
struct AtlasState {
  const ImFontAtlas* atlas = nullptr;
  float zoom = 1.0f;         // what the atlas is baked at
  float wanted_zoom = 1.0f;  // what it should be baked at
  std::map<FontFamily, BakedFamily> baked;
  // Characters the atlas has tried: in its base ranges, or noted and looked
  // up. Others are noted once and wait in `pending`.
  std::bitset<kCharacters> tried;
  std::vector<ImWchar> pending;
  std::vector<ImWchar> own_added;  // sorted: noted characters the families' own fonts have
  std::array<Fallbacks, 2> fallbacks;
  // Glyph ranges of each kind's families (base ranges plus what was added);
  // Dear ImGui keeps pointers to them until the next rebuild.
  std::array<std::vector<ImWchar>, 2> ranges;
};
AtlasState& state() {
  static AtlasState s;
  return s;
}
Fallbacks& fallbacks(Kind kind) { return state().fallbacks[static_cast<std::size_t>(kind)]; }

void reset_tried(AtlasState& s) {
  s.tried.reset();
  for (const ImWchar* r = kBaseRanges; r[0] != 0; r += 2)
    for (unsigned c = r[0]; c <= r[1]; ++c) s.tried.set(c);
  // Control characters are never drawn.
  for (unsigned c = 0; c < 0x20; ++c) s.tried.set(c);
  for (unsigned c = 0x7F; c < 0xA0; ++c) s.tried.set(c);
}

// Ranges of Dear ImGui (pairs of first and last, ending in 0) holding the
// given sorted characters, after `base`.
std::vector<ImWchar> make_ranges(std::span<const ImWchar> base, const std::vector<ImWchar>& sorted) {
  std::vector<ImWchar> out(base.begin(), base.end());
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    out.push_back(sorted[i]);
    out.push_back(sorted[j]);
    i = j + 1;
  }
  out.push_back(0);
  return out;
}

// Looks a character up in the kind's fallback order; true when some
// installed font has it and it was given to that font.
bool assign_fallback(Kind kind, ImWchar c) {
  Fallbacks& fb = fallbacks(kind);
  if (!fb.sorted_fetched) {
    fb.sorted = sorted_fonts(kind);
    fb.sorted_fetched = true;
  }
  if (!fb.sorted) return false;
  for (int i = 0; i < fb.sorted->nfont; ++i) {
    FcPattern* font = fb.sorted->fonts[i];
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, c))
      continue;
    if (!outline_font(font)) continue;
    const std::optional<std::string> file = pattern_file(font);
    int index = 0;
    if (!file || FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) continue;
    auto face = std::find_if(fb.faces.begin(), fb.faces.end(),
                             [&](const FallbackFace& f) { return f.file == *file && f.index == index; });
    if (face == fb.faces.end()) {
      const std::vector<unsigned char>* data = file_bytes(*file);
      if (!data || !usable_face(*data, index)) continue;
      face = fb.faces.insert(fb.faces.end(), FallbackFace{*file, index, data, {}, {}});
    }
    face->characters.insert(std::upper_bound(face->characters.begin(), face->characters.end(), c), c);
    return true;
  }
  return false;
}

// Looks every pending character up; true when one was found in some font.
bool resolve_pending(AtlasState& s) {
  bool found = false;
  for (ImWchar c : s.pending) {
    if (own_fonts_have(c)) {
      s.own_added.insert(std::upper_bound(s.own_added.begin(), s.own_added.end(), c), c);
      found = true;
      continue;
    }
    for (Kind kind : kKinds) found = assign_fallback(kind, c) || found;
  }
  s.pending.clear();
  return found;
}

std::span<const unsigned char> key_data(std::string_view key) {
  for (const EmbeddedFont& e : embedded_fonts())
    if (e.key == key) return e.data;
  if (const std::vector<unsigned char>* sys = system_font(key)) return {sys->data(), sys->size()};
  return {};
}

// Adds one font of the family at `pixels`: the first key as a new font,
// every later key merged into it for the glyphs it still lacks, then the
// installed fonts picked for characters none of the keys has.
ImFont* add_family_font(ImFontAtlas& atlas, const std::vector<std::string>& keys, float pixels,
                        const ImWchar* ranges, const std::vector<FallbackFace>& faces) {
  ImFont* font = nullptr;
  auto add = [&](std::span<const unsigned char> data, int index, const ImWchar* glyphs) {
    ImFontConfig cfg;
    cfg.SizePixels = pixels;
    cfg.GlyphRanges = glyphs;
    cfg.MergeMode = font != nullptr;
    cfg.FontDataOwnedByAtlas = false;
    cfg.FontNo = index;
    ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                           pixels, &cfg, glyphs);
    if (!font) font = f;
  };
  for (const std::string& key : keys) {
    if (key == kDefaultFontKey) {
      ImFontConfig cfg;
      cfg.SizePixels = pixels;
      cfg.GlyphRanges = ranges;
      cfg.MergeMode = font != nullptr;
      ImFont* f = atlas.AddFontDefault(&cfg);
      if (!font) font = f;
      continue;
    }
    const std::span<const unsigned char> data = key_data(key);
    if (!data.empty()) add(data, 0, ranges);
  }
  for (const FallbackFace& face : faces)
    if (font && !face.characters.empty()) add({face.data->data(), face.data->size()}, face.index, face.ranges.data());
  return font;
}

// Bakes every family at its sizes times `zoom` into `atlas`, with the
// characters added so far, and hands the painters the new fonts.
void build(ImFontAtlas& atlas, float zoom) {
  AtlasState& s = state();
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  s.baked.clear();
  for (Kind kind : kKinds) {
    Fallbacks& fb = fallbacks(kind);
    std::vector<ImWchar> added = s.own_added;
    for (FallbackFace& face : fb.faces) {
      face.ranges = make_ranges({}, face.characters);
      added.insert(added.end(), face.characters.begin(), face.characters.end());
    }
    std::sort(added.begin(), added.end());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    // Our faces and the default ones get the first try at every added character.
    s.ranges[static_cast<std::size_t>(kind)] =
        make_ranges(std::span<const ImWchar>(kBaseRanges, std::size(kBaseRanges) - 1), added);
  }
  const FontFamilies families = window_font_families();
  auto bake = [&](FontFamily family, const std::vector<std::string>& keys, std::span<const float> sizes) {
    const auto kind = static_cast<std::size_t>(kind_of(family));
    BakedFamily& b = s.baked[family];
    for (float size : sizes)
      if (ImFont* font = add_family_font(atlas, keys, size * zoom, s.ranges[kind].data(), s.fallbacks[kind].faces))
        b.sizes.emplace_back(size, font);
  };
  // The proportional family at the body size goes first: the atlas's first
  // font is Dear ImGui's default.
  bake(FontFamily::Proportional, families.proportional, std::span<const float>(&kDefaultSize, 1));
  std::vector<float> others;
  for (float size : kProportionalSizes)
    if (size != kDefaultSize) others.push_back(size);
  bake(FontFamily::Proportional, families.proportional, others);
  bake(FontFamily::Semibold, families.semibold, kSemiboldSizes);
  bake(FontFamily::Display, families.display, kDisplaySizes);
  bake(FontFamily::Monospace, families.monospace, kMonospaceSizes);
  for (auto& [family, b] : s.baked)
    std::sort(b.sizes.begin(), b.sizes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  if (!atlas.Build()) {
    // Only an installed font can make the build fail (ours are known good):
    // without them the window still draws every other text.
    const bool had_fallbacks =
        std::any_of(s.fallbacks.begin(), s.fallbacks.end(), [](const Fallbacks& fb) { return !fb.faces.empty(); });
    if (had_fallbacks) {
      for (Fallbacks& fb : s.fallbacks) fb.faces.clear();
      build(atlas, zoom);
      return;
    }
  }
  s.atlas = &atlas;
  s.zoom = zoom;
  set_fonts(FontSet{
      .proportional = font_for(FontFamily::Proportional, 14.0f),
      .semibold = font_for(FontFamily::Semibold, 14.0f),
      .display = font_for(FontFamily::Display, 19.0f),
      .monospace = font_for(FontFamily::Monospace, 13.0f),
  });
  if (ImGui::GetCurrentContext() && ImGui::GetIO().Fonts == &atlas) ImGui::GetIO().FontGlobalScale = 1.0f;
}

bool installed_in_current_context() {
  return ImGui::GetCurrentContext() && state().atlas != nullptr && state().atlas == ImGui::GetIO().Fonts;
}

// One entry of the push stack: the font and the scale that gives the size asked for.
struct Pushed {
  ImFont* font;
  float scale;
};
std::vector<Pushed>& push_stack() {
  static std::vector<Pushed> stack;
  return stack;
}

// Makes `font` current at `scale` times its baked size. The scale is read by
// Dear ImGui only while it switches fonts, so it is put back at once and the
// same font can be used at other sizes elsewhere in the frame.
void with_scale(ImFont* font, float scale, void (*fn)(ImFont*)) {
  const float old = font->Scale;
  font->Scale = scale;
  fn(font);
  font->Scale = old;
}

}  // namespace

std::span<const EmbeddedFont> embedded_fonts() {
  static const std::array<EmbeddedFont, 4> fonts{{
      {"archivo", bytes(corv_font_archivo, corv_font_archivo_end)},
      {"archivo-medium", bytes(corv_font_archivo_medium, corv_font_archivo_medium_end)},
      {"archivo-semiexpanded", bytes(corv_font_archivo_semiexpanded, corv_font_archivo_semiexpanded_end)},
      {"geist-mono", bytes(corv_font_geist_mono, corv_font_geist_mono_end)},
  }};
  return fonts;
}

std::vector<std::string> family_list(std::string_view first, const std::vector<std::string>& fallback) {
  std::vector<std::string> out;
  out.reserve(fallback.size() + 1);
  out.emplace_back(first);
  out.insert(out.end(), fallback.begin(), fallback.end());
  return out;
}

FontFamilies default_font_families() {
  FontFamilies f;
  f.proportional = {std::string(kDefaultFontKey), std::string(kSystemSansKey)};
  f.monospace = {std::string(kDefaultFontKey), std::string(kSystemMonoKey)};
  return f;
}

FontFamilies window_font_families() {
  FontFamilies f = default_font_families();
  const std::vector<std::string> defaults = f.proportional;
  f.proportional = family_list("archivo", defaults);
  f.semibold = family_list("archivo-medium", defaults);
  f.display = family_list("archivo-semiexpanded", defaults);
  f.monospace.insert(f.monospace.begin(), "geist-mono");
  return f;
}

void install_fonts(ImFontAtlas& atlas, float zoom) {
  AtlasState& s = state();
  reset_tried(s);
  s.pending.clear();
  s.own_added.clear();
  for (Fallbacks& fb : s.fallbacks) fb.faces.clear();
  s.wanted_zoom = zoom;
  build(atlas, zoom);
}

void note_text(std::string_view text) {
  AtlasState& s = state();
  const char* p = text.data();
  const char* end = p + text.size();
  bool added = false;
  while (p < end) {
    unsigned int c = 0;
    // Dear ImGui's own decoder, so a character is read here as it will be drawn.
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += std::max(n, 1);
    if (c >= kCharacters || s.tried.test(c)) continue;
    s.tried.set(c);
    s.pending.push_back(static_cast<ImWchar>(c));
    added = true;
  }
  if (added) request_frame_within(0.0);
}

void set_font_zoom(float zoom) {
  AtlasState& s = state();
  if (zoom != s.wanted_zoom) request_frame_within(0.0);
  s.wanted_zoom = zoom;
  // Dear ImGui's own text follows at once; the atlas is baked at the new
  // size before the next frame and this scale goes back to 1.
  if (ImGui::GetCurrentContext())
    ImGui::GetIO().FontGlobalScale = zoom / (installed_in_current_context() ? s.zoom : 1.0f);
}

bool refresh_fonts(ImFontAtlas& atlas) {
  AtlasState& s = state();
  if (s.atlas != &atlas) return false;
  bool rebuild = s.wanted_zoom != s.zoom;
  if (!s.pending.empty()) rebuild = resolve_pending(s) || rebuild;
  if (!rebuild) return false;
  build(atlas, s.wanted_zoom);
  return true;
}

ImFont* font_for(FontFamily family, float size) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const AtlasState& s = state();
  auto it = s.baked.find(family);
  if (!installed_in_current_context() || it == s.baked.end() || it->second.sizes.empty())
    return ctx ? ImGui::GetFont() : nullptr;
  // Prefer the nearest size; downscaling a larger face keeps it sharper than
  // enlarging a smaller one, so a tie goes up.
  ImFont* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& [baked_size, font] : it->second.sizes) {
    const float distance = baked_size >= size ? baked_size - size : (size - baked_size) * 1.5f;
    if (!best || distance < best_distance) {
      best = font;
      best_distance = distance;
    }
  }
  return best;
}

void push_font(FontFamily family, float size) {
  ImFont* font = font_for(family, size);
  const float scale = font->FontSize > 0.0f ? size * zoom_factor / font->FontSize : 1.0f;
  with_scale(font, scale, [](ImFont* f) { ImGui::PushFont(f); });
  push_stack().push_back({font, scale});
}

void pop_font() {
  auto& stack = push_stack();
  if (stack.empty()) return;
  stack.pop_back();
  // Popping switches back to the font underneath, at the scale it was pushed with.
  if (!stack.empty())
    with_scale(stack.back().font, stack.back().scale, [](ImFont*) { ImGui::PopFont(); });
  else
    ImGui::PopFont();
}

}  // namespace corv
