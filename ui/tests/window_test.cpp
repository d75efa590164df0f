/*
 * Checks the start-up pieces of the window without opening one: argument matching, fixed window
 * options, icon pixels and fonts. Each test calls the functions directly and compares the results
 * with literal values, so a deliberate change to a size, colour or font key has to be made here
 * too. The tests share no state; the one that needs an ImGui context creates and destroys its own.
 */
#include "app/fonts.hpp"
#include "app/window.hpp"
#include "app/window_icon.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

namespace corv {
namespace {

TEST(MinimizedFlag, OnlyTheExactWholeArgumentCounts) {
  struct Case {
    std::vector<const char*> args;
    bool minimized;
  };
  // Position and repetition make no difference, while a change of case, a single dash, a suffix or
  // a trailing space must fail to match. The last row starts with bytes that are not valid UTF-8,
  // so the comparison has to cope with arbitrary bytes.
  const std::vector<Case> cases{
      {{"corvane"}, false},
      {{"corvane", "--minimized"}, true},
      {{"corvane", "--minimized", "--minimized"}, true},
      {{"corvane", "x", "--minimized", "y"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"corvane", "--Minimized"}, false},
      {{"corvane", "-minimized"}, false},
      {{"corvane", "--minimized=yes"}, false},
      {{"corvane", "minimized"}, false},
      {{"corvane", "--minimized "}, false},
      {{"corvane", "\xff\xfe", "--help", "--version"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(minimized_requested(c.args), c.minimized) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
  }
}

TEST(WindowOptions, AreTheFixedOnes) {
  const WindowOptions o;
  // These are C strings, so EXPECT_STREQ compares the characters where EXPECT_EQ would compare
  // pointers.
  EXPECT_STREQ(o.title, "Corvane");
  EXPECT_STREQ(o.app_id, "corvane");
  EXPECT_EQ(o.width, 1100);
  EXPECT_EQ(o.height, 680);
  EXPECT_EQ(o.min_width, 820);
  EXPECT_EQ(o.min_height, 480);
}

TEST(WindowIcon, IsTheRoundedTileWithTheGreenPlane) {
  const std::vector<std::uint8_t> px = window_icon_pixels();
  ASSERT_EQ(px.size(), 65536u);
  // Four bytes per pixel, rows from the top, 128 pixels wide: 128 * 128 * 4 = 65536. For example,
  // at(10, 64) points to byte (64 * 128 + 10) * 4 = 32808.
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * 128 + x) * 4]; };
  // Outside the rounded corner: transparent; the corner's edge: partial alpha.
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(127, 127)[3], 0);
  bool partial = false;
  // Walks the diagonal in from the corner, so the test needs one blended pixel somewhere on the
  // curve without fixing the exact radius.
  for (int i = 0; i < 20; ++i) partial = partial || (at(i, i)[3] > 0 && at(i, i)[3] < 255);
  EXPECT_TRUE(partial);
  // The tile's fill, the one-pixel rim at the straight edge.
  const std::uint8_t* fill = at(10, 64);
  EXPECT_EQ(fill[0], 0x0D);
  EXPECT_EQ(fill[1], 0x13);
  EXPECT_EQ(fill[2], 0x10);
  EXPECT_EQ(fill[3], 255);
  const std::uint8_t* rim = at(0, 64);
  EXPECT_EQ(rim[0], 0x27);
  EXPECT_EQ(rim[3], 255);
  // The plane's three faces and the longest dash.
  const std::uint8_t* top_face = at(70, 52);
  // Green tells the faces apart: 0xD2, 0x95 and 0x4D from top to low.
  EXPECT_EQ(top_face[0], 0x34);
  EXPECT_EQ(top_face[1], 0xD2);
  const std::uint8_t* mid_face = at(80, 60);
  EXPECT_EQ(mid_face[1], 0x95);
  const std::uint8_t* low_face = at(67, 80);
  EXPECT_EQ(low_face[1], 0x4D);
  const std::uint8_t* dash = at(49, 76);
  EXPECT_EQ(dash[1], 0xD2);
}

TEST(Fonts, FamiliesPutOursInFrontOfTheDefaults) {
  EXPECT_EQ(family_list("a", {"b", "c"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(family_list("a", {}), (std::vector<std::string>{"a"}));
  const FontFamilies d = default_font_families();
  const FontFamilies f = window_font_families();
  // Expected lists are built from the current defaults, so this checks only what is put in front
  // of them.
  EXPECT_EQ(f.proportional, family_list("archivo", d.proportional));
  EXPECT_EQ(f.semibold, family_list("archivo-medium", d.proportional));
  EXPECT_EQ(f.display, family_list("archivo-semiexpanded", d.proportional));
  EXPECT_EQ(f.monospace, family_list("geist-mono", d.monospace));
}

TEST(Fonts, FourFacesAreCompiledIn) {
  std::vector<std::string_view> keys;
  for (const EmbeddedFont& f : embedded_fonts()) {
    keys.push_back(f.key);
    ASSERT_GT(f.data.size(), 10000u) << f.key;
    // A TrueType or OpenType (CFF) file.
    const std::string_view magic(reinterpret_cast<const char*>(f.data.data()), 4);
    // The explicit length is needed because the literal begins with a NUL, which would otherwise
    // end the view at once.
    EXPECT_TRUE(magic == std::string_view("\0\1\0\0", 4) || magic == "OTTO") << f.key;
  }
  EXPECT_EQ(keys, (std::vector<std::string_view>{"archivo", "archivo-medium", "archivo-semiexpanded", "geist-mono"}));
}

TEST(Fonts, EveryFamilyIsBakedAndFallsBackForMissingGlyphs) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Fonts must be added before the texture request below, which builds the atlas and makes glyph
  // lookups possible.
  install_fonts(*io.Fonts);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ASSERT_NE(pixels, nullptr);
  for (FontFamily fam : {FontFamily::Proportional, FontFamily::Semibold, FontFamily::Display, FontFamily::Monospace}) {
    ImFont* font = font_for(fam, 14.0f);
    ASSERT_NE(font, nullptr);
    // The NoFallback lookup returns null for an absent glyph; plain FindGlyph would return a
    // substitute and hide the gap.
    EXPECT_NE(font->FindGlyphNoFallback(U'ç'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(U'…'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(U'≈'), nullptr);
    // Not in the first face of any family: comes from the system fallback.
    EXPECT_NE(font->FindGlyphNoFallback(U'☂'), nullptr);
  }
  // ImGui uses the first atlas font when no default is set, so the order of installation matters.
  EXPECT_EQ(io.Fonts->Fonts[0], font_for(FontFamily::Proportional, 14.0f));
  EXPECT_FLOAT_EQ(font_for(FontFamily::Display, 19.0f)->FontSize, 19.0f);
  EXPECT_FLOAT_EQ(font_for(FontFamily::Display, 26.0f)->FontSize, 26.0f);
  EXPECT_FLOAT_EQ(font_for(FontFamily::Monospace, 12.5f)->FontSize, 12.5f);
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace corv
