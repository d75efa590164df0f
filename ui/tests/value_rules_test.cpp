/*
 * Checks the rules that turn typed, dragged and stored numbers into settings values and back into
 * text. Typed text is parsed first and then held within bounds, drags add a rate times the
 * distance, and steppers and ports work on narrower copies of the stored value. Most tests are
 * tables of input and expected result, with cases placed at the bounds, at ties and at values that
 * would overflow.
 */
#include "settings/value_rules.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace corv {
namespace {

TEST(ValueRules, ParsesDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Blanks are trimmed and a comma works as the decimal point, but trailing text or a second sign
  // rejects the whole input. Overflow is accepted as infinity and left for later clamping,
  // underflow becomes 0, and nan is refused.
  const Case cases[] = {
      {"42", 42.0},          {"  42 ", 42.0},      {"+7", 7.0},          {"-3", -3.0},
      {"1.5", 1.5},          {"1,5", 1.5},         {"1e3", 1000.0},      {"0.05", 0.05},
      {"", std::nullopt},    {"   ", std::nullopt}, {"abc", std::nullopt}, {"12abc", std::nullopt},
      {"1.2.3", std::nullopt}, {"+-1", std::nullopt}, {"nan", std::nullopt}, {"1e999", inf},
      {"-1e999", -inf},      {"1e-999", 0.0},      {"inf", inf},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_typed_number(c.text), c.want) << '"' << c.text << '"';
}

TEST(ValueRules, ParsingIgnoresTheProcessLocale) {
  // A locale whose decimal point is a comma must not change what "1.5" means.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned earlier.
  const std::string saved = previous != nullptr ? previous : "C";
  // A failed call leaves the locale unchanged, so skipping here has nothing to restore.
  if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma locale installed";
  }
  EXPECT_EQ(parse_typed_number("1.5"), 1.5);
  EXPECT_EQ(parse_typed_number("1,5"), 1.5);
  // 2.25 is exact in binary, so it is a true tie and goes to the even digit, 2.2; the dot must
  // survive the comma locale.
  EXPECT_EQ(tenths_text(2.25), "2.2");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ValueRules, TypedWholeNumbersAreTruncatedAndHeld) {
  struct Case {
    double typed;
    std::uint64_t max;
    std::uint64_t want;
  };
  // The bound has to apply before the conversion: 1e30 and infinity do not fit 64 bits, and
  // converting such a double is undefined. Fractions are cut, not rounded, so 12.9 gives 12.
  const Case cases[] = {
      {12.9, 100, 12},        {-5.0, 100, 0},         {-0.5, 100, 0},
      {0.0, 100, 0},          {100.0, 100, 100},      {100.5, 100, 100},
      {1e30, 10'000'000, 10'000'000}, {65535.99, 65535, 65535}, {std::numeric_limits<double>::infinity(), 7, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(typed_whole(c.typed, c.max), c.want) << c.typed;
  EXPECT_EQ(typed_within(150.0, 0.0, 100.0), 100.0);
  EXPECT_EQ(typed_within(-1.0, 0.0, 100.0), 0.0);
  EXPECT_EQ(typed_within(1.25, 0.0, 100.0), 1.25);
}

TEST(ValueRules, StepperCopyIsHeldWithinTheRowBounds) {
  struct Case {
    std::uint64_t stored;
    std::uint32_t min;
    std::uint32_t max;
    std::uint32_t want;
  };
  // A stored value too large for 32 bits falls back to the minimum, so 1 << 32 and UINT64_MAX give
  // 1. The largest that fits, 0xFFFFFFFF, is clamped to the maximum of 300.
  const Case cases[] = {
      {0, 1, 32, 1},         {100, 1, 64, 64},    {8, 1, 32, 8},
      {1ULL << 32, 1, 32, 1}, {UINT64_MAX, 1, 300, 1}, {0xFFFFFFFFULL, 1, 300, 300},
      {0, 0, 20, 0},         {25, 0, 20, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(stepper_copy(c.stored, c.min, c.max), c.want) << c.stored;
  EXPECT_FALSE(can_step_down(1, 1));
  EXPECT_TRUE(can_step_down(1, 0));
  EXPECT_FALSE(can_step_up(32, 32));
  EXPECT_TRUE(can_step_up(31, 32));
}

TEST(ValueRules, DragsMoveByTheirRateAndStopAtTheBounds) {
  // Start plus distance times rate: 100 + 10 * 8 = 180. The next line would reach -60 and must
  // stop at 0 instead of wrapping round.
  EXPECT_EQ(dragged_whole(100, 10.0, 8.0, 1000), 180U);
  EXPECT_EQ(dragged_whole(100, -20.0, 8.0, 1000), 0U);
  EXPECT_EQ(dragged_whole(65000, 1000.0, 8.0, 65535), 65535U);
  EXPECT_EQ(dragged_whole(9'999'990, 5.0, 8.0, 10'000'000), 10'000'000U);
  EXPECT_EQ(dragged_whole(0, 0.5, 8.0, 100), 4U);
  // One unit of drag is a tenth, and the result is rounded to tenths: 0.4 units would be 0.04,
  // which stays at 0.0.
  EXPECT_DOUBLE_EQ(dragged_tenths(0.0, 1.0, 0.0, 100.0), 0.1);
  EXPECT_DOUBLE_EQ(dragged_tenths(0.0, 15.0, 0.0, 100.0), 1.5);
  EXPECT_DOUBLE_EQ(dragged_tenths(0.0, 0.4, 0.0, 100.0), 0.0);
  EXPECT_DOUBLE_EQ(dragged_tenths(99.0, 50.0, 0.0, 100.0), 100.0);
  EXPECT_DOUBLE_EQ(dragged_tenths(1.0, -50.0, 0.0, 100.0), 0.0);
  EXPECT_EQ(port_store(port_copy(6881)), 6881);
  // Clamped, where a plain 16-bit conversion would give 4464.
  EXPECT_EQ(port_store(70000), 65535);
}

TEST(ValueRules, ZoomMovesInStepsWithinItsRange) {
  struct Case {
    double value;
    float want;
  };
  // Values go to the nearest 0.05 between 0.8 and 1.6, so 1.02 falls back to 1.0 and 1.03 moves up
  // to 1.05.
  const Case cases[] = {
      {1.0, 1.0f}, {1.02, 1.0f}, {1.03, 1.05f}, {0.5, 0.8f}, {2.0, 1.6f}, {1.6, 1.6f}, {0.8, 0.8f}, {1.15, 1.15f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(snap_zoom(c.value), c.want) << c.value;
  EXPECT_EQ(zoom_at(0.0), kZoomMin);
  EXPECT_EQ(zoom_at(1.0), kZoomMax);
  EXPECT_EQ(zoom_at(-3.0), kZoomMin);
  // A quarter of the way along the range: 0.8 + 0.25 * 0.8 = 1.0.
  EXPECT_FLOAT_EQ(zoom_at(0.25), 1.0f);
  EXPECT_NEAR(zoom_fraction(1.2f), 0.5, 1e-6);
  EXPECT_EQ(parse_zoom_text("120%"), 1.2f);
  EXPECT_EQ(parse_zoom_text(" 120 "), 1.2f);
  EXPECT_EQ(parse_zoom_text("500"), kZoomMax);
  EXPECT_EQ(parse_zoom_text("x"), std::nullopt);
}

TEST(ValueRules, Texts) {
  EXPECT_EQ(whole_text(1024, " KiB/s"), "1024 KiB/s");
  EXPECT_EQ(whole_text(6881, ""), "6881");
  EXPECT_EQ(tenths_text(0.0), "0.0");
  EXPECT_EQ(tenths_text(1.25), "1.2");
  EXPECT_EQ(tenths_text(100.0), "100.0");
  EXPECT_EQ(zoom_text(1.0f), "100%");
  EXPECT_EQ(zoom_text(1.15f), "115%");
  EXPECT_EQ(zoom_text(1.6f), "160%");
  EXPECT_EQ(zoom_text(0.8f), "80%");
  // Shows the digits the number needs, so 3.0 loses its decimals, where tenths_text would keep
  // one.
  EXPECT_EQ(plain_number_text(1.25), "1.25");
  EXPECT_EQ(plain_number_text(3.0), "3");
}

}  // namespace
}  // namespace corv
