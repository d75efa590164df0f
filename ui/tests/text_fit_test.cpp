#include "widgets/text_fit.hpp"

#include "support/imgui_headless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corv {
namespace {

TEST(FitText, CutsAtCharacterBoundariesAndEndsWithEllipsis) {
  test::HeadlessImGui gui;
  gui.frame([] {
    const auto width = [](const std::string& s) { return text_size(StyledText{s, nullptr, 13.0f}).x; };
    const std::string ascii = "relatorio-anual-2024.pdf";
    const std::string accented = "Configurações e ações";
    const struct {
      std::string text;
      float max_width;
    } cases[] = {
        {ascii, width(ascii)},          // fits exactly
        {ascii, width(ascii) - 1.0f},   // one pixel short
        {ascii, 60.0f},
        {accented, 70.0f},
        {accented, 1.0f},               // nothing fits but the ellipsis
        {"", 0.0f},
    };
    for (const auto& c : cases) {
      const std::string got = fit_text(StyledText{c.text, nullptr, 13.0f}, c.max_width);
      if (width(c.text) <= c.max_width) {
        EXPECT_EQ(got, c.text);
        continue;
      }
      ASSERT_TRUE(got.ends_with("…")) << got;
      const std::string kept = got.substr(0, got.size() - std::string("…").size());
      EXPECT_TRUE(c.text.starts_with(kept)) << got;
      // Whole characters only: the kept part never ends inside a sequence.
      EXPECT_TRUE(kept.size() == c.text.size() || (static_cast<unsigned char>(c.text[kept.size()]) & 0xC0u) != 0x80u)
          << got;
      if (!kept.empty()) {
        EXPECT_LE(width(got), c.max_width) << got;
      }
      // The longest such prefix: one more character would not fit.
      if (kept.size() < c.text.size()) {
        std::size_t next = kept.size() + 1;
        while (next < c.text.size() && (static_cast<unsigned char>(c.text[next]) & 0xC0u) == 0x80u) ++next;
        EXPECT_GT(width(c.text.substr(0, next) + "…"), c.max_width) << got;
      }
    }
  });
}

}  // namespace
}  // namespace corv
