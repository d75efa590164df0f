/*
 * Checks the text made from download items, byte counts, speeds, remaining times and ages. The
 * tests are mostly tables of inputs with the exact text expected, walked by one loop that adds the
 * input or a label to a failure, so a new case is usually just a new row. The tables concentrate
 * on the edges: where one unit gives way to the next, and what comes out for zero, negative, NaN
 * or very large input. The tests share no state, and only the end of the last one reads the real
 * clock.
 */
#include "widgets/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace corv {
namespace {

// Builds an item with just the fields that matter for its name. An argument left out stays
// nullopt, meaning the item has no such value, and the other fields keep their defaults.
Item item_with(std::string url, std::optional<std::string> file_name = std::nullopt,
               std::optional<std::string> path = std::nullopt) {
  Item item;
  item.url = std::move(url);
  item.file_name = std::move(file_name);
  item.path = std::move(path);
  return item;
}

struct NameCase {
  const char* what;
  Item item;
  const char* name;
};

TEST(DisplayName, PathThenFileNameThenAddress) {
  const NameCase cases[] = {
      {"path wins over file name", item_with("https://h/x.bin", "other.mkv", "/downloads/video.mkv"), "video.mkv"},
      {"trailing slash of a path", item_with("https://h/x.bin", std::nullopt, "/downloads/video.mkv/"), "video.mkv"},
      {"path ending in a dot segment", item_with("https://h/x.bin", std::nullopt, "/downloads/dir/."), "dir"},
      {"path ending in .. falls back", item_with("https://h/x.bin", "kept.txt", "/downloads/.."), "kept.txt"},
      {"root path falls back", item_with("https://h/x.bin", "kept.txt", "/"), "kept.txt"},
      {"empty path falls back", item_with("https://h/x.bin", std::nullopt, ""), "x.bin"},
      {"path not UTF-8 falls back", item_with("https://h/x.bin", "kept.txt", "/d/\xff\xfe.bin"), "kept.txt"},
      {"file name exactly, with a slash", item_with("https://h/x.bin", "a/b.txt"), "a/b.txt"},
      {"query dropped", item_with("https://h.example/arquivos/setup.exe?token=1"), "setup.exe"},
      {"fragment dropped", item_with("https://h.example/a/file.iso#part"), "file.iso"},
      {"fragment before query", item_with("https://h.example/a/b.zip#x?y"), "b.zip"},
      {"trailing slash", item_with("https://h.example/pasta/"), "pasta"},
      {"host only", item_with("https://h.example"), "h.example"},
      {"host with port", item_with("https://h.example:8080"), "https://h.example:8080"},
      {"magnet link", item_with("magnet:?xt=urn:btih:abc&dn=x"), "magnet:?xt=urn:btih:abc&dn=x"},
      {"not percent-decoded", item_with("https://h.example/a%20b.zip"), "a%20b.zip"},
      {"path and query", item_with("https://h.example/dl?id=7"), "dl"},
      {"empty last segment keeps the query", item_with("https://h.example/?q=1"), "h.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.item), c.name) << c.what;
}

TEST(FormatSize, UnitsAndDecimals) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1023.4, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048575, "1024.0 KiB"},  // the unit is chosen before rounding
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {1073741824.0, "1.0 GiB"},
      {1099511627776.0, "1.0 TiB"},
      {std::ldexp(1.0, 51), "2048.0 TiB"},
      {-5, "0 B"},
      {std::numeric_limits<double>::quiet_NaN(), "0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatSpeed, SizePerSecond) {
  EXPECT_EQ(format_speed(512), "512 B/s");
  EXPECT_EQ(format_speed(1572864), "1.5 MiB/s");
  EXPECT_EQ(format_speed(-1), "0 B/s");
}

// Seconds are rounded up, so 1001 bytes at 1000 a second take 2 s. From an hour on the seconds are
// dropped: 90061 s is 25 h, 1 min and 1 s, shown as "25 h 01 min". Below one byte a second, or
// with a NaN speed, there is no estimate and the result is nullopt.
TEST(FormatRemaining, SecondsMinutesHours) {
  const struct {
    std::uint64_t left;
    double speed;
    std::optional<std::string> text;
  } cases[] = {
      {0, 1000.0, "0 s"},
      {1000, 1000.0, "1 s"},
      {1001, 1000.0, "2 s"},
      {59000, 1000.0, "59 s"},
      {60000, 1000.0, "1 min 00 s"},
      {61000, 1000.0, "1 min 01 s"},
      {307000, 1000.0, "5 min 07 s"},
      {3599000, 1000.0, "59 min 59 s"},
      {3600000, 1000.0, "1 h 00 min"},
      {90061000, 1000.0, "25 h 01 min"},
      {5000, 1.0, "1 h 23 min"},
      {5000, 0.5, std::nullopt},
      {5000, 0.999, std::nullopt},
      {5000, -3.0, std::nullopt},
      {5000, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {UINT64_MAX, 1.0, "5124095576030431 h 00 min"},
  };
  // The UINT64_MAX row guards against overflow: as a double that count rounds up to 2^64, which
  // uint64_t can no longer hold.
  for (const auto& c : cases) EXPECT_EQ(format_remaining(c.left, c.speed), c.text) << c.left << " at " << c.speed;
}

// Only the largest whole unit is shown and the rest is cut off, not rounded: 86399 s is one second
// short of a day and still gives 23 h. Days are the last step, so 34560000 / 86400 stays 400 d.
TEST(FormatAge, ElapsedSteps) {
  const std::uint64_t added = 1'700'000'000;
  const struct {
    std::uint64_t elapsed;
    const char* text;
  } cases[] = {
      {0, "agora"},         {59, "agora"},           {60, "há 1 min"}, {3599, "há 59 min"},
      {3600, "há 1 h"},     {86399, "há 23 h"},      {86400, "há 1 d"}, {34'560'000, "há 400 d"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_age(added, added + c.elapsed), c.text) << c.elapsed;
}

TEST(FormatAge, AbsentAndFuture) {
  // An added time of 0 stands for an unknown date and gives a dash, with or without an explicit
  // current time.
  EXPECT_EQ(format_age(0, 1'700'000'000), "—");
  EXPECT_EQ(format_age(0), "—");
  // The item lies 500 s in the future. Plain unsigned subtraction would wrap round to an enormous
  // age, so this case has to end up as "agora".
  EXPECT_EQ(format_age(1'700'000'500, 1'700'000'000), "agora");
  // Against the real clock: an item added just now.
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // The clock may move on between the two readings, which does no harm: "agora" holds for a full
  // minute, and 7200 s stays at 2 h for another hour.
  EXPECT_EQ(format_age(now), "agora");
  EXPECT_EQ(format_age(now - 7200), "há 2 h");
}

}  // namespace
}  // namespace corv
