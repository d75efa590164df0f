/*
 * Checks the moving of finished files into category folders on a real file system. organize_file
 * takes a file, the base folder, the log path and a run number; it moves the file under the first
 * free name and records the move in the log. Refused files must stay where they are, and several
 * tests also check that no log appears then. The lower-level move_to_free_name and the helpers
 * file_in_use, held_paths and organizer_log_path are tested directly as well.
 */
#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"
#include "organizer_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {
namespace {

using test::HeldOpenByChild;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;
using test::write_file;

class OrganizeFile : public ::testing::Test {
 protected:
  // Must stay the first member, because base and log are initialised from it in declaration order.
  TempDir tmp;
  fs::path base = tmp / "d";
  fs::path log = tmp / "data" / "organizer.log";

  std::vector<Entry> entries() {
    // A failed read is reported and gives an empty list, so a test goes on to a failed size check
    // instead of using a result that holds no value.
    auto r = read_organizer_log(log);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<Entry>{};
  }
};

// Folders that others may write into are refused as category folders, so
// the organizer never makes one, whatever the umask: a second file finds the
// first one's folder usable.
TEST_F(OrganizeFile, CategoryFolderItMakesStaysUsableUnderAnOpenUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const fs::path d = tmp / ("umask" + std::to_string(mask));
    fs::create_directories(d);  // the download folder is the user's own business
    // The mask belongs to the whole process. It is put back before the first ASSERT, which would
    // return early on failure and leave it changed for later tests.
    const mode_t old = ::umask(mask);
    write_file(d / "a.jpg", "a");
    auto first = organize_file(d / "a.jpg", d, log, 0);
    write_file(d / "b.jpg", "b");
    auto second = organize_file(d / "b.jpg", d, log, 0);
    ::umask(old);
    ASSERT_TRUE(first.ok()) << organizer_error_text(first.error());
    ASSERT_TRUE(second.ok()) << organizer_error_text(second.error());
    EXPECT_EQ(read_file(d / "Imagens" / "b.jpg"), "b");
    struct stat st {};
    ASSERT_EQ(::stat((d / "Imagens").c_str(), &st), 0);
    // The bits 022 are write permission for group and others; neither may be set even under mask
    // 0.
    EXPECT_EQ(st.st_mode & 022, 0u);
  }
}

TEST_F(OrganizeFile, MovesIntoTheCategoryFolderUnderTheFirstFreeName) {
  const char* expected[] = {"photo.jpg", "photo (1).jpg", "photo (2).jpg"};
  for (const char* name : expected) {
    // Each round writes its own expected name as the content, so reading the moved file proves
    // which round it came from.
    write_file(base / "photo.jpg", name);
    auto moved = organize_file(base / "photo.jpg", base, log, 0);
    ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
    EXPECT_EQ(*moved, base / "Imagens" / name);
    EXPECT_FALSE(fs::exists(base / "photo.jpg"));
    EXPECT_EQ(read_file(*moved), name);  // earlier files were not replaced
  }
  const auto logged = entries();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[2].from, base / "photo.jpg");
  EXPECT_EQ(logged[2].to, base / "Imagens" / "photo (2).jpg");
  EXPECT_EQ(logged[2].run, 0u);
  EXPECT_GT(logged[2].time, 1'700'000'000u);
}

TEST_F(OrganizeFile, LeavesAFileAlreadyInItsFolderAlone) {
  write_file(base / "Imagens" / "photo.jpg", "x");
  // The same file serves both rounds because nothing moves. The second path holds a "." yet must
  // be recognised as the same folder, and is returned as given, not normalised.
  for (const fs::path& given : {base / "Imagens" / "photo.jpg", base / "Imagens" / "." / "photo.jpg"}) {
    auto moved = organize_file(given, base, log, 0);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, given);
  }
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(OrganizeFile, RefusesNamesItCannotUse) {
  write_file(base / "\xFF\xFE.jpg", "x");
  // The first file really exists, so its refusal is due to the name. "/" has no file name at all,
  // and ".." names a folder.
  for (const fs::path& bad : {base / "\xFF\xFE.jpg", fs::path("/"), base / ".."}) {
    auto moved = organize_file(bad, base, log, 0);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(organizer_error_text(moved.error()), "Erro de arquivo: nome de arquivo inválido");
  }
  EXPECT_TRUE(fs::exists(base / "\xFF\xFE.jpg"));
}

TEST_F(OrganizeFile, LeavesAFileThatAnotherProcessHoldsOpen) {
  write_file(base / "movie.mp4", "x");
  {
    // The file has to be open in another process, because descriptors of the test process itself
    // do not count as use. The block ends the child's life before the checks below, where the same
    // move succeeds.
    HeldOpenByChild child(base / "movie.mp4");
    ASSERT_TRUE(child.opened());
    EXPECT_TRUE(file_in_use(base / "movie.mp4"));
    auto moved = organize_file(base / "movie.mp4", base, log, 0);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(organizer_error_text(moved.error()), "O arquivo está em uso por outro programa e não foi movido.");
    EXPECT_TRUE(fs::exists(base / "movie.mp4"));
    EXPECT_FALSE(fs::exists(log));
  }
  EXPECT_FALSE(file_in_use(base / "movie.mp4"));
  EXPECT_TRUE(organize_file(base / "movie.mp4", base, log, 0).ok());
}

TEST_F(OrganizeFile, OwnOpenFilesDoNotCountButHeldOnesStay) {
  write_file(base / "seed.iso", "x");
  const int fd = ::open((base / "seed.iso").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(file_in_use(base / "seed.iso"));  // this process's own descriptors are not "another program"
  // What the caller itself still uses (a seeding torrent) is held back.
  auto moved = organize_file(base / "seed.iso", base, log, 0, held_paths({base / "seed.iso"}));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, OrganizerError::Kind::Busy);
  // Holding an unrelated path does not block the move, which succeeds while fd is still open.
  moved = organize_file(base / "seed.iso", base, log, 0, held_paths({tmp / "elsewhere"}));
  ::close(fd);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, base / "Imagens de disco" / "seed.iso");
}

TEST_F(OrganizeFile, HeldPathsCoverEverythingBelowAFolder) {
  // The trailing "." must not stop the match. Paths are compared by whole components, so
  // "torrent2" is not covered although its text starts with "torrent", and the parent folder is
  // not held either.
  const auto held = held_paths({base / "torrent" / "."});
  EXPECT_TRUE(held(base / "torrent"));
  EXPECT_TRUE(held(base / "torrent" / "a" / "b.bin"));
  EXPECT_FALSE(held(base / "torrent2"));
  EXPECT_FALSE(held(base));
}

TEST_F(OrganizeFile, NeverCopiesAcrossFileSystems) {
  struct stat shm {}, here {};
  // The test needs two different devices, since a rename within one file system would simply
  // succeed.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  TempDir other("/dev/shm");
  write_file(other / "photo.jpg", "x");
  auto moved = organize_file(other / "photo.jpg", base, log, 0);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(organizer_error_text(moved.error()), "Erro de arquivo: Invalid cross-device link (os error 18)");
  // The error must leave the source in place, with no copy at the target and no log entry for a
  // move that did not happen.
  EXPECT_TRUE(fs::exists(other / "photo.jpg"));
  EXPECT_FALSE(fs::exists(base / "Imagens" / "photo.jpg"));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(OrganizeFile, RefusesPathsTheLogCannotHoldBeforeMoving) {
  // The bad byte is in the folder, so the file name itself is acceptable and the refusal comes
  // from encoding the log entry. That has to happen before the move, or the file would be moved
  // without a record.
  const fs::path odd = tmp / "\xFF" / "d";
  write_file(odd / "a.jpg", "x");
  auto moved = organize_file(odd / "a.jpg", odd, log, 0);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(organizer_error_text(moved.error()),
            "Log de organização corrompido: path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::exists(odd / "a.jpg"));
}

TEST(MoveToFreeName, NumbersNamesWithoutExtension) {
  TempDir tmp;
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"README", "README (1)"}, {".bashrc", ".bashrc (1)"}};
  for (const Case& c : cases) {
    write_file(tmp / "dest" / c.name, "old");
    write_file(tmp / "src" / c.name, "new");
    // The existing "old" file keeps its name and content while the new one gets the number. In
    // ".bashrc" the only dot is the leading one, so the number goes at the end.
    auto moved = move_to_free_name(tmp / "src" / c.name, tmp / "dest", c.name);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, tmp / "dest" / c.expected);
    EXPECT_EQ(read_file(tmp / "dest" / c.name), "old");
    EXPECT_EQ(read_file(*moved), "new");
    EXPECT_FALSE(fs::exists(tmp / "src" / c.name));
  }
}

TEST(MoveToFreeName, FailsWhenTheFolderCannotBeMade) {
  TempDir tmp;
  write_file(tmp / "blocker", "a file where a folder should be");
  write_file(tmp / "a.txt", "x");
  // A regular file stands where a parent folder is needed, so "sub" cannot be created; the source
  // must survive that failure.
  auto moved = move_to_free_name(tmp / "a.txt", tmp / "blocker" / "sub", "a.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, OrganizerError::Kind::Io);
  EXPECT_TRUE(fs::exists(tmp / "a.txt"));
}

TEST(OrganizerLogPath, SitsBesideTheQueue) {
  // Only the last component changes, so the log shares the queue's folder.
  EXPECT_EQ(organizer_log_path("/home/u/.local/share/corvane/queue.json"),
            fs::path("/home/u/.local/share/corvane/organizer.log"));
}

}  // namespace
}  // namespace corv
