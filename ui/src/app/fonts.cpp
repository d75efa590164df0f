#include "app/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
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

// Dear ImGui's glyph index is 16-bit here, so the atlas holds the Basic
// Multilingual Plane only; these ranges are what the window's texts and
// their likely contents (file names in Latin scripts, arrows, symbols) need.
constexpr ImWchar kGlyphRanges[] = {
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

// A system font file found through fontconfig, read once and kept for the
// atlas, which refers to the bytes without owning them.
struct SystemFont {
  std::vector<unsigned char> data;
};

std::optional<SystemFont> load_system_font(const char* pattern) {
  if (!FcInit()) return std::nullopt;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!pat) return std::nullopt;
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return std::nullopt;
  std::optional<SystemFont> font;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    std::ifstream in(reinterpret_cast<const char*>(file), std::ios::binary);
    std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in && !data.empty()) font = SystemFont{std::move(data)};
  }
  FcPatternDestroy(match);
  return font;
}

const SystemFont* system_font(std::string_view key) {
  static const std::optional<SystemFont> sans = load_system_font("DejaVu Sans:style=Book");
  static const std::optional<SystemFont> mono = load_system_font("DejaVu Sans Mono:style=Book");
  if (key == kSystemSansKey) return sans ? &*sans : nullptr;
  if (key == kSystemMonoKey) return mono ? &*mono : nullptr;
  return nullptr;
}

// The baked fonts of each family, by size; filled by install_fonts.
struct BakedFamily {
  std::vector<std::pair<float, ImFont*>> sizes;
};
std::map<FontFamily, BakedFamily>& baked() {
  static std::map<FontFamily, BakedFamily> families;
  return families;
}
const ImFontAtlas* baked_atlas = nullptr;

// Adds one font of the family at `size`: the first key as a new font, every
// later key merged into it for the glyphs it still lacks.
ImFont* add_family_font(ImFontAtlas& atlas, const std::vector<std::string>& keys, float size) {
  ImFont* font = nullptr;
  for (const std::string& key : keys) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    cfg.GlyphRanges = kGlyphRanges;
    cfg.MergeMode = font != nullptr;
    cfg.FontDataOwnedByAtlas = false;
    if (key == kDefaultFontKey) {
      ImFont* f = atlas.AddFontDefault(&cfg);
      if (!font) font = f;
      continue;
    }
    std::span<const unsigned char> data;
    for (const EmbeddedFont& e : embedded_fonts())
      if (e.key == key) data = e.data;
    if (data.empty())
      if (const SystemFont* sys = system_font(key)) data = sys->data;
    if (data.empty()) continue;
    ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                           size, &cfg, kGlyphRanges);
    if (!font) font = f;
  }
  return font;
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

void install_fonts(ImFontAtlas& atlas) {
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  baked().clear();
  const FontFamilies families = window_font_families();
  auto bake = [&](FontFamily family, const std::vector<std::string>& keys, std::span<const float> sizes) {
    BakedFamily& b = baked()[family];
    for (float size : sizes)
      if (ImFont* font = add_family_font(atlas, keys, size)) b.sizes.emplace_back(size, font);
  };
  // The proportional family at the body size goes first: the atlas's first
  // font is Dear ImGui's default.
  bake(FontFamily::Proportional, families.proportional, std::span<const float>(&kDefaultSize, 1));
  std::vector<float> others;
  for (float s : kProportionalSizes)
    if (s != kDefaultSize) others.push_back(s);
  bake(FontFamily::Proportional, families.proportional, others);
  bake(FontFamily::Semibold, families.semibold, kSemiboldSizes);
  bake(FontFamily::Display, families.display, kDisplaySizes);
  bake(FontFamily::Monospace, families.monospace, kMonospaceSizes);
  for (auto& [family, b] : baked())
    std::sort(b.sizes.begin(), b.sizes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  atlas.Build();
  baked_atlas = &atlas;
}

ImFont* font_for(FontFamily family, float size) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto it = baked().find(family);
  if (!ctx || baked_atlas != ImGui::GetIO().Fonts || it == baked().end() || it->second.sizes.empty())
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
  const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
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
