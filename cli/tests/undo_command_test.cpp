#include "subprocess.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace corv {
namespace {

namespace fs = std::filesystem;

class UndoCommand : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path log = data / "corvane" / "organizer.log";

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", dir.str()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_RUNTIME_DIR", std::nullopt}, {"NO_COLOR", "1"}};
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string line(const fs::path& from, const fs::path& to, std::uint64_t run) {
    return fmt::format("{{\"time\":1700000000,\"from\":\"{}\",\"to\":\"{}\",\"run\":{}}}\n", from.string(),
                       to.string(), run);
  }
};

TEST_F(UndoCommand, ThreeMovesNeedThreeUndosNewestFirst) {
  const fs::path down = dir.path() / "Downloads";
  std::string text;
  std::vector<fs::path> from;
  for (int i = 1; i <= 3; ++i) {
    from.push_back(down / fmt::format("f{}.pdf", i));
    const fs::path to = down / "Documentos" / fmt::format("f{}.pdf", i);
    write(to, fmt::format("content {}", i));
    text += line(from.back(), to, 1700000000);
  }
  write(log, text);

  for (int i = 3; i >= 1; --i) {
    auto r = clitest::run_corv({"undo"}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Restaurado: {}\n", from[static_cast<std::size_t>(i - 1)].string()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read(from[static_cast<std::size_t>(i - 1)]), fmt::format("content {}", i));
  }
  EXPECT_EQ(read(log), "");
  auto last = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(last.err, "Erro: Não há nada para desfazer.\n");
}

TEST_F(UndoCommand, NoLogAtAll) {
  auto r = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Erro: Não há nada para desfazer.\n");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(UndoCommand, OccupiedOriginalPlaceKeepsEverything) {
  const fs::path from = dir.path() / "Downloads" / "a.zip";
  const fs::path to = dir.path() / "Downloads" / "Compactados" / "a.zip";
  write(to, "moved");
  write(from, "newcomer");
  const std::string text = line(from, to, 0);
  write(log, text);

  auto r = clitest::run_corv({"undo"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("Erro: Já existe um arquivo no local original: {}\n", from.string()));
  EXPECT_EQ(read(from), "newcomer");
  EXPECT_EQ(read(to), "moved");
  EXPECT_EQ(read(log), text);
}

}  // namespace
}  // namespace corv
