#include "listing_line.hpp"
#include "progress_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corv {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB, TiB = 1024 * GiB;

TEST(ProgressLine, SizeForms) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.0 B"},
      {512, "512.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * MiB, "10.0 MiB"},
      {1.5 * GiB, "1.5 GiB"},
      {static_cast<double>(TiB), "1.0 TiB"},
      {static_cast<double>(1024 * TiB), "1024.0 TiB"},  // 2^50: no unit past TiB
      {static_cast<double>(4096 * TiB), "4096.0 TiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(progress_size(bytes), text) << bytes;
}

TEST(ProgressLine, LineForms) {
  struct Case {
    std::uint64_t downloaded, total;
    double elapsed;
    std::string line;
  };
  const std::uint64_t part = 4404019;  // 4.2 MiB
  const std::vector<Case> cases = {
      // The first line, before the server has answered.
      {0, 0, 0.0, "0.0 B  0.0 B/s"},
      // 42 % right-aligned in five columns, average speed 1.1 MiB/s.
      {part, 10 * MiB, static_cast<double>(part) / (1.1 * MiB), " 42.0%  4.2 MiB / 10.0 MiB  1.1 MiB/s"},
      {10 * MiB, 10 * MiB, 5.0, "100.0%  10.0 MiB / 10.0 MiB  2.0 MiB/s"},
      {0, 10 * MiB, 1.0, "  0.0%  0.0 B / 10.0 MiB  0.0 B/s"},
      // Unknown size: no percentage and no total.
      {1536, 0, 1.0, "1.5 KiB  1.5 KiB/s"},
      // Elapsed time below a millisecond counts as one millisecond.
      {1024, 0, 0.0, "1.0 KiB  1000.0 KiB/s"},
      {1024, 0, -3.0, "1.0 KiB  1000.0 KiB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_line(c.downloaded, c.total, c.elapsed), c.line);
}

TEST(ListingLine, Forms) {
  struct Case {
    std::uint64_t id;
    std::string status;
    std::uint64_t downloaded, total;
    std::optional<std::string> error;
    std::string line;
  };
  const std::string u = "https://example.com/f.iso";
  const std::vector<Case> cases = {
      {7, "Downloading", 42, 100, std::nullopt, "#7    Downloading    42%  " + u + "\n"},
      {12, "Failed", 0, 0, "E", "#12   Failed           -  " + u + "  (E)\n"},
      {123456, "Completed", 5, 5, std::nullopt, "#123456 Completed     100%  " + u + "\n"},
      {1234, "Queued", 0, 0, std::nullopt, "#1234 Queued           -  " + u + "\n"},
      {12345, "Paused", 1, 3, std::nullopt, "#12345 Paused         33%  " + u + "\n"},
      // An exact half goes to the even neighbour.
      {1, "Paused", 985, 1000, std::nullopt, "#1    Paused         98%  " + u + "\n"},
      {1, "Paused", 995, 1000, std::nullopt, "#1    Paused        100%  " + u + "\n"},
      {1, "Paused", 5, 1000, std::nullopt, "#1    Paused          0%  " + u + "\n"},
      // More done than the size says is shown as it is.
      {2, "Downloading", 30, 10, std::nullopt, "#2    Downloading   300%  " + u + "\n"},
      {3, "Failed", 1, 2, "Erro de rede: falhou", "#3    Failed         50%  " + u + "  (Erro de rede: falhou)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_line(c.id, c.status, c.downloaded, c.total, u, c.error), c.line);
  }
}

}  // namespace
}  // namespace corv
