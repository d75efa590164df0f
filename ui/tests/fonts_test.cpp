// The window's fonts: the faces compiled in, the characters the atlas grows
// by, and the atlas baked again at the zoomed size.
#include "app/fonts.hpp"
#include "widgets/theme.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corv {
namespace {

// One English name of the face's name table (Windows platform, UTF-16BE).
std::optional<std::string> sfnt_name(FT_Face face, FT_UShort name_id) {
  // A face can store the same name for several platforms and languages; the first entry that
  // matches all three ids decides the result.
  for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0) continue;
    if (n.platform_id != TT_PLATFORM_MICROSOFT || n.language_id != TT_MS_LANGID_ENGLISH_UNITED_STATES ||
        n.name_id != name_id)
      continue;
    std::string out;
    // string_len counts bytes and the name has no terminator, so the loop walks in pairs, high
    // byte first: 00 41 gives "A". Testing b + 1 keeps an odd last byte from being read as half a
    // pair.
    for (FT_UInt b = 0; b + 1 < n.string_len; b += 2) {
      if (n.string[b] != 0) return std::nullopt;  // beyond ASCII: not a name these faces use
      out.push_back(static_cast<char>(n.string[b + 1]));
    }
    return out;
  }
  return std::nullopt;
}

// What read_face finds in a font. The defaults stay in place for whatever could not be read, so a
// face that fails to open shows up as a mismatch in the test.
struct FaceNames {
  std::string family, style;
  int weight = 0, width = 0;
  bool variable = false;
  double default_weight = 0;
};

// Opens the font in a FreeType library of its own and copies everything out before closing it.
// FreeType reads the bytes in place, so data has to stay alive for the length of the call, but the
// result does not depend on it afterwards.
FaceNames read_face(std::span<const unsigned char> data) {
  FaceNames out;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face) == 0) {
    // The typographic names when the face has them, else the legacy ones.
    out.family = sfnt_name(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY).value_or(sfnt_name(face, TT_NAME_ID_FONT_FAMILY).value_or(""));
    out.style =
        sfnt_name(face, TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY).value_or(sfnt_name(face, TT_NAME_ID_FONT_SUBFAMILY).value_or(""));
    // The table is null when the face has none. It belongs to the face, so it is not freed here
    // and must be read before FT_Done_Face.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      out.weight = os2->usWeightClass;
      out.width = os2->usWidthClass;
    }
    // FreeType allocates this description for the caller, so it is released with the same library,
    // before that library is closed.
    FT_MM_Var* mm = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &mm) == 0) {
      out.variable = true;
      // Axis values are 16.16 fixed point: a default weight of 400 is stored as 26214400, and
      // dividing by 65536 gives 400 back.
      for (FT_UInt a = 0; a < mm->num_axis; ++a)
        if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) out.default_weight = mm->axis[a].def / 65536.0;
      FT_Done_MM_Var(lib, mm);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// Faces are compared with the cases by position, so the order of embedded_fonts() is checked along
// with the contents. A new face needs a row at the same place.
TEST(EmbeddedFonts, AreTheNamedFaces) {
  struct Case {
    std::string_view key;
    FaceNames face;
  };
  const std::vector<Case> cases{
      {"archivo", {"Archivo", "Regular", 400, 5, false, 0}},
      {"archivo-medium", {"Archivo", "Medium", 500, 5, false, 0}},
      {"archivo-semiexpanded", {"Archivo SemiExpanded", "Medium", 500, 6, false, 0}},  // width class 6: 112.5 %
      {"geist-mono", {"Geist Mono", "Regular", 400, 5, true, 400}},
  };
  const auto faces = embedded_fonts();
  // Stops the test here on a different count, since the loop indexes both lists with the same i.
  ASSERT_EQ(faces.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].key));
    EXPECT_EQ(faces[i].key, cases[i].key);
    const FaceNames got = read_face(faces[i].data);
    const FaceNames& want = cases[i].face;
    EXPECT_EQ(got.family, want.family);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.variable, want.variable);
    EXPECT_EQ(got.default_weight, want.default_weight);
  }
}

TEST(EmbeddedFonts, TheirLicenceLiesBesideTheProgram) {
  std::ifstream in(std::filesystem::path(CORV_BIN_DIR) / "corvane-fonts-OFL.txt");
  ASSERT_TRUE(in) << "no notices file beside the program";
  std::stringstream text;
  text << in.rdbuf();
  // Each part is searched for separately and in no set order, so a failure names exactly the text
  // that is absent.
  for (std::string_view part : {"SIL Open Font License, Version 1.1", "The Archivo Project Authors", "Vercel",
                                "PERMISSION", "SemiExpanded Medium: an instance of the variable Archivo", "Geist Mono"})
    EXPECT_NE(text.str().find(part), std::string::npos) << part;
}

constexpr std::array<FontFamily, 4> kFamilies{FontFamily::Proportional, FontFamily::Semibold, FontFamily::Display,
                                             FontFamily::Monospace};

// Decodes UTF-8 into code points. ImTextCharFromUtf8 returns the number of bytes it used, which
// moves p on: the two bytes D0 94 give the single value 0x414.
std::vector<unsigned> characters_of(std::string_view text) {
  std::vector<unsigned> out;
  for (const char* p = text.data(); p < text.data() + text.size();) {
    unsigned c = 0;
    p += ImTextCharFromUtf8(&c, p, text.data() + text.size());
    out.push_back(c);
  }
  return out;
}

// Whether the glyph's cell in the atlas holds any ink.
bool inked(const ImFontAtlas& atlas, const ImFontGlyph& g) {
  // Texture coordinates run from 0 to 1, so they are scaled to pixels: a U0 of 0.25 in an atlas
  // 1024 wide is column 256. The atlas must be built and still hold its alpha pixels, one byte
  // each. The right and bottom edges are exclusive, so an empty cell gives false.
  const int x0 = static_cast<int>(g.U0 * atlas.TexWidth), x1 = static_cast<int>(g.U1 * atlas.TexWidth);
  const int y0 = static_cast<int>(g.V0 * atlas.TexHeight), y1 = static_cast<int>(g.V1 * atlas.TexHeight);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (atlas.TexPixelsAlpha8[y * atlas.TexWidth + x] != 0) return true;
  return false;
}

// A context of its own with the window's fonts in its atlas.
class FontAtlas : public ::testing::Test {
 protected:
  // atlas() goes through the current context, so the context has to exist before install_fonts is
  // called.
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    zoom_factor = 1.0f;
    install_fonts(atlas());
  }
  void TearDown() override {
    // The fonts in use point into the atlas, which is destroyed with its context, so they are
    // cleared first to leave no dangling pointers.
    set_fonts({});
    ImGui::DestroyContext(ctx_);
  }
  static ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

 private:
  ImGuiContext* ctx_ = nullptr;
};

TEST_F(FontAtlas, OtherScriptsAreBakedInWhenTheyFirstAppear) {
  const std::string name = "Документ-日本語-Ελληνικά.pdf";
  std::vector<unsigned> foreign;
  for (unsigned c : characters_of(name))
    if (c > 0x24F) foreign.push_back(c);
  // 8 Cyrillic, 3 Japanese and 8 Greek letters, with the repeated lambda counted twice. The
  // hyphens and ".pdf" are below the limit of 0x24F and drop out.
  ASSERT_EQ(foreign.size(), 19u);
  // Latin-only texts never make the atlas grow.
  const int base_height = atlas().TexHeight;
  for (FontFamily f : kFamilies)
    for (unsigned c : foreign) EXPECT_EQ(font_for(f, 14.0f)->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
  // The long dash is U+2014, above the 0x24F limit used here, yet it must not trigger a bake, so
  // the first atlas has to contain it.
  note_text("Relatório final — versão 2 (cópia) ½ «x».pdf");
  // The percent escapes count as the ASCII characters they are written with; they are not decoded
  // to a Cyrillic letter.
  note_text("https://example.com/arquivos/%D0%94.pdf");
  EXPECT_FALSE(refresh_fonts(atlas()));

  note_text(name);
  ASSERT_TRUE(refresh_fonts(atlas()));
  // The height may stay equal, since the new glyphs can fit into room the texture already had.
  EXPECT_GE(atlas().TexHeight, base_height);
  for (FontFamily f : kFamilies) {
    for (float size : {12.0f, 14.0f, 26.0f}) {
      // Looked up after the refresh, because baking again can replace the font objects.
      const ImFont* font = font_for(f, size);
      for (unsigned c : foreign) {
        SCOPED_TRACE(testing::Message() << "family " << static_cast<int>(f) << " size " << size << " U+" << std::hex
                                        << c);
        // The plain FindGlyph would return a substitute for an absent character; this variant
        // returns null, so a gap cannot pass unnoticed.
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        ASSERT_NE(g, nullptr);
        EXPECT_NE(g, font->FallbackGlyph);
        EXPECT_EQ(g->Codepoint, c);
        // A glyph can be registered and still have a blank cell, so the pixels are checked as
        // well.
        EXPECT_TRUE(g->Visible && inked(atlas(), *g));
      }
    }
  }
  // Known characters are not looked up twice.
  note_text(name);
  EXPECT_FALSE(refresh_fonts(atlas()));
}

TEST_F(FontAtlas, CharactersNoFontHasAreTriedOnce) {
  // A noncharacter and a character beyond the 16-bit range Dear ImGui draws.
  note_text("\xEF\xBF\xBE-\xF0\x9F\x98\x80");
  // The bytes decode to U+FFFE, a hyphen and U+1F600. Neither of the two odd characters may cause
  // a bake, now or when U+FFFE is noted again below.
  EXPECT_FALSE(refresh_fonts(atlas()));
  note_text("\xEF\xBF\xBE");
  EXPECT_FALSE(refresh_fonts(atlas()));
}

TEST_F(FontAtlas, ZoomBakesTheAtlasAgainAtTheZoomedSize) {
  note_text("日本");
  // Puts the two characters into the atlas at normal zoom, so that the end of the test can tell
  // whether they survive a change of zoom.
  ASSERT_TRUE(refresh_fonts(atlas()));
  const ImFontGlyph* h100 = font_for(FontFamily::Proportional, 14.0f)->FindGlyphNoFallback('H');
  ASSERT_NE(h100, nullptr);
  // The height is copied out now because h100 points into glyph data that the next bake replaces.
  const float height100 = h100->Y1 - h100->Y0;

  set_font_zoom(1.6f);
  // Until the atlas is baked again the toolkit's own text is scaled.
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.6f);
  ASSERT_TRUE(refresh_fonts(atlas()));
  // The scale has to return to 1 once the fonts themselves are larger; otherwise text would be
  // enlarged twice, 1.6 * 1.6 = 2.56 times.
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  EXPECT_FALSE(refresh_fonts(atlas()));
  struct Case {
    FontFamily family;
    float size;
  };
  // Callers keep asking for the unzoomed size and get the zoomed font: 14 yields one of 22.4, and
  // 26 one of 41.6.
  for (Case c : {Case{FontFamily::Proportional, 14.0f}, Case{FontFamily::Proportional, 12.0f},
                 Case{FontFamily::Semibold, 14.0f}, Case{FontFamily::Display, 26.0f},
                 Case{FontFamily::Monospace, 13.0f}})
    EXPECT_FLOAT_EQ(font_for(c.family, c.size)->FontSize, c.size * 1.6f);
  // The painters and the toolkit draw with the new fonts.
  EXPECT_EQ(fonts().proportional, font_for(FontFamily::Proportional, 14.0f));
  EXPECT_EQ(fonts().monospace, font_for(FontFamily::Monospace, 13.0f));
  // Dear ImGui uses the first font of the atlas when no default is set, so the proportional text
  // font has to stay at index 0.
  EXPECT_EQ(atlas().Fonts[0], font_for(FontFamily::Proportional, 14.0f));
  // Glyphs are drawn at the zoomed size, not enlarged from the small ones.
  const ImFontGlyph* h160 = font_for(FontFamily::Proportional, 14.0f)->FindGlyphNoFallback('H');
  ASSERT_NE(h160, nullptr);
  // Glyph boxes are fitted to whole pixels at each size, so the heights do not scale exactly and
  // need some tolerance.
  EXPECT_NEAR(h160->Y1 - h160->Y0, height100 * 1.6f, 1.5f);
  // Characters added before stay.
  for (ImWchar c : {ImWchar(0x65E5), ImWchar(0x672C)})
    EXPECT_NE(font_for(FontFamily::Proportional, 14.0f)->FindGlyphNoFallback(c), nullptr);

  // Going back to normal zoom is a change like the first one and needs its own bake.
  set_font_zoom(1.0f);
  ASSERT_TRUE(refresh_fonts(atlas()));
  EXPECT_FLOAT_EQ(font_for(FontFamily::Proportional, 14.0f)->FontSize, 14.0f);
}

}  // namespace
}  // namespace corv
