/*
 * Checks organize_existing on real files in a scratch folder: what moves into category folders,
 * what stays, and how each outcome is counted. The tests set up the folder, make one call, then
 * compare the report with the disk; the first also reads back the log. Trouble with a single file
 * only shows in the counts, while a folder that does not exist makes the whole call fail.
 */
#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"
#include "organizer_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corv {
namespace {

using test::HeldOpenByChild;
using test::TempDir;
namespace fs = std::filesystem;
using test::write_file;

// Whole seconds only, so a run within the same second gives an equal value; the checks therefore
// use inclusive bounds.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(OrganizeExisting, CountsWhatItMovesSkipsAndIgnores) {
  TempDir tmp;
  const fs::path dir = tmp / "Downloads";
  const fs::path log = tmp / "data" / "organizer.log";
  for (const char* name : {"a.jpg", "b.mp4", ".hidden", "c.part", "d.PART.JSON", "x.crdownload"}) {
    write_file(dir / name, name);
  }
  // Neither this folder nor the link is counted, despite their image names: the four skipped are
  // .hidden, c.part, d.PART.JSON and x.crdownload.
  fs::create_directories(dir / "sub.jpg");
  fs::create_symlink(dir / "a.jpg", dir / "link.png");

  const std::uint64_t before = now_seconds();
  auto report = organize_existing(dir, log);
  ASSERT_TRUE(report.ok()) << organizer_error_text(report.error());
  EXPECT_EQ(report->moved, 2u);
  EXPECT_EQ(report->busy, 0u);
  EXPECT_EQ(report->skipped, 4u);
  EXPECT_EQ(report->failed, 0u);
  EXPECT_EQ(report->per_folder, (std::map<std::string, std::uint64_t>{{"Imagens", 1}, {"Vídeos", 1}}));
  EXPECT_TRUE(fs::exists(dir / "Imagens" / "a.jpg"));
  EXPECT_TRUE(fs::exists(dir / "Vídeos" / "b.mp4"));
  EXPECT_TRUE(fs::is_directory(dir / "sub.jpg"));
  // is_symlink looks at the link itself; exists would follow it to a.jpg, which has moved away,
  // and give false.
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));

  auto logged = read_organizer_log(log);
  ASSERT_TRUE(logged.ok());
  ASSERT_EQ(logged->size(), 2u);
  // One run number for the whole run: its start second.
  EXPECT_EQ((*logged)[0].run, (*logged)[1].run);
  EXPECT_GE((*logged)[0].run, before);
  EXPECT_LE((*logged)[0].run, now_seconds());
}

TEST(OrganizeExisting, LeavesTemporaryOddAndBusyFilesInPlace) {
  TempDir tmp;
  const fs::path dir = tmp / "Downloads";
  const fs::path log = tmp / "organizer.log";
  // The last two names are not valid UTF-8. The final literal is split because \xE9 would
  // otherwise take the d and e after it as hex digits.
  const char* stay[] = {"a.part", "b.PART.json", "c.crdownload", "d.download", "e.opdownload", "f.tmp",
                        "g.TEMP", "h.aria2", "i.!ut", ".config.json", "\xFF\xFE.jpg", "v\xE9" "deo.mp4"};
  for (const char* name : stay) write_file(dir / name, "x");
  write_file(dir / "busy.zip", "x");
  write_file(dir / "song.mp3", "x");
  write_file(dir / "readme", "x");

  // The constructor waits for the child's report, so busy.zip is already open when the run starts,
  // and it stays open until the test ends.
  HeldOpenByChild child(dir / "busy.zip");
  ASSERT_TRUE(child.opened());
  auto report = organize_existing(dir, log);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->moved, 2u);
  EXPECT_EQ(report->busy, 1u);
  EXPECT_EQ(report->skipped, std::size(stay));
  EXPECT_EQ(report->failed, 0u);
  EXPECT_EQ(report->per_folder, (std::map<std::string, std::uint64_t>{{"Músicas", 1}, {"Outros", 1}}));
  for (const char* name : stay) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / "busy.zip"));
}

TEST(OrganizeExisting, CountsFilesItCouldNotMoveAsFailed) {
  TempDir tmp;
  const fs::path dir = tmp / "Downloads";
  write_file(dir / "a.pdf", "x");
  write_file(dir / "b.png", "x");
  // A dangling link where the category folder should be; links are not
  // organized themselves.
  fs::create_symlink(tmp / "nowhere", dir / "Documentos");
  // a.pdf belongs in Documentos, which leads nowhere, so it stays and counts as failed; b.png
  // still moves.
  auto report = organize_existing(dir, tmp / "organizer.log");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->moved, 1u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->skipped, 0u);
  EXPECT_TRUE(fs::exists(dir / "a.pdf"));
  EXPECT_EQ(report->per_folder, (std::map<std::string, std::uint64_t>{{"Imagens", 1}}));
}

TEST(OrganizeExisting, FailsOnAFolderThatDoesNotExist) {
  TempDir tmp;
  auto report = organize_existing(tmp / "missing", tmp / "organizer.log");
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(organizer_error_text(report.error()), "Erro de arquivo: No such file or directory (os error 2)");
}

TEST(OrganizeRunNumber, IsTheCurrentSecond) {
  const std::uint64_t before = now_seconds();
  const std::uint64_t run = organize_run_number();
  EXPECT_GE(run, before);
  EXPECT_LE(run, now_seconds());
}

}  // namespace
}  // namespace corv
