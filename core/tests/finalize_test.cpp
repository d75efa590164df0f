/*
 * Exercises the end of a download: claiming a free name, checking the size and SHA-256 digest of
 * the partial file, and moving it under its final name. unique_name creates the entry it returns,
 * so the name is held from that moment. finalize_download reserves a name too before it renames,
 * so the failure tests look at two things: that the partial file keeps its data and that no
 * reserved name stays behind. The tests work on real files in temporary folders.
 */
#include "corv/finalize.hpp"

#include "corv/held_folder.hpp"
#include "corv/part_file.hpp"
#include "support/socket_file.hpp"
#include "support/test_server.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// SHA-256 digests of no bytes and of the three bytes "abc", in lowercase hex, the form sha256_file
// returns.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(UniqueName, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> expected;  // the first three results in an otherwise empty folder
  };
  // The counter goes before the part that starts at the last dot, so archive.tar.gz gives
  // archive.tar (1).gz. A dot that only leads the name starts no extension, hence .bashrc (1), but
  // ..x splits at its second dot into "." and ".x". A trailing dot counts as an empty extension
  // and stays at the end.
  const Case cases[] = {
      {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
      {"README", {"README", "README (1)", "README (2)"}},
      {".bashrc", {".bashrc", ".bashrc (1)", ".bashrc (2)"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"}},
      {"file.", {"file.", "file (1).", "file (2)."}},
      {"..x", {"..x", ". (1).x", ". (2).x"}},
  };
  for (const auto& c : cases) {
    // A new folder for each name, so that numbers used up by one row do not shift the next.
    TempDir dir;
    for (const char* want : c.expected) {
      // The call leaves an empty file under the name it returns. That file is what makes the next
      // call with the same name move on to the next number.
      auto r = unique_name(dir.path(), c.name);
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(*r, dir / want);
      EXPECT_TRUE(std::filesystem::is_regular_file(*r));
      EXPECT_EQ(std::filesystem::file_size(*r), 0u);
    }
  }
}

TEST(UniqueName, FoldersAndLinksCountAsTaken) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a.bin");
  // The link's target does not exist, so a test for existence that follows links would take "a
  // (1).bin" for free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "a (1).bin");
  auto r = unique_name(dir.path(), "a.bin");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, dir / "a (2).bin");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "a dangling link is never followed";
  auto missing = unique_name(dir / "no-such-folder", "a.bin");
  ASSERT_FALSE(missing.ok());
  // A missing folder is reported with its errno; it is not created on the way.
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(UniqueName, FolderForm) {
  // A folder claims its name the same way; a file of the name counts as taken.
  TempDir dir;
  test::write_file(dir / "docs", "mine");
  std::filesystem::create_directory(dir / "docs (1)");
  // The file "docs" and the folder "docs (1)" both block their names, whatever kind of entry is
  // wanted, so the first free one is "docs (2)".
  auto r = unique_name(dir.path(), "docs", FreeName::Folder);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, dir / "docs (2)");
  EXPECT_TRUE(std::filesystem::is_directory(*r));
  EXPECT_TRUE(std::filesystem::is_empty(*r));
  EXPECT_EQ(read_file(dir / "docs"), "mine");
  auto album = unique_name(dir.path(), "Album.v2", FreeName::Folder);
  ASSERT_TRUE(album.ok());
  EXPECT_EQ(*album, dir / "Album.v2");
  // Folder names split at the last dot just as file names do. The call above created Album.v2, so
  // the second claim puts the counter before .v2.
  EXPECT_EQ(*unique_name(dir.path(), "Album.v2", FreeName::Folder), dir / "Album (1).v2");
}

TEST(Sha256File, KnownDigests) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", kEmptySha},
      {"abc", kAbcSha},
  };
  for (const auto& [content, digest] : cases) {
    write_file(dir / "f", content);
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    // sha256_file works on an open descriptor and leaves closing it to the caller.
    auto r = sha256_file(fd);
    ::close(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, digest);
  }
  // Longer than one 1 MiB read: 3 MiB + 1 of "a".
  write_file(dir / "big", std::string(3 * 1048576 + 1, 'a'));
  const int fd = ::open((dir / "big").c_str(), O_RDONLY);
  ::lseek(fd, 100, SEEK_SET);  // reads from the start whatever the offset
  // The file has 3145729 bytes, so reads of 1 MiB leave a single byte for the last one. The digest
  // is right only if that short read is hashed at its true length.
  auto big = sha256_file(fd);
  ::close(fd);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big, "2b98b70051781969f52a33c9cd0e8392bb7a634a92a3be4597b25e13feb41ee6");
}

// Gives each test a folder of its own. part_ is just a path: no file exists there until the test
// writes one, which DiskFailures uses for its first case.
class FinalizeTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path part_ = dir_ / "f.bin.part";
};

TEST_F(FinalizeTest, MovesUnderTheNameAndChecks) {
  write_file(part_, "abc");
  // The digest is lowercased by the caller because the computed one is lowercase hex.
  auto r = finalize_download(part_, 3, ascii_lowercase("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
                             dir_.path(), "f.bin");
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  EXPECT_EQ(*r, dir_ / "f.bin");
  EXPECT_EQ(read_file(*r), "abc");
  EXPECT_FALSE(std::filesystem::exists(part_));

  write_file(part_, "again");
  // Without a size or digest there is nothing to compare. f.bin is taken by the first round, so
  // this file becomes "f (1).bin" and the earlier one is not overwritten.
  auto second = finalize_download(part_, std::nullopt, std::nullopt, dir_.path(), "f.bin");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, dir_ / "f (1).bin");
  EXPECT_EQ(read_file(*second), "again");
}

// The work name taken by the end (another download finished under it
// first): the file takes the wished name's next free name, as the work name
// was one of those.
TEST_F(FinalizeTest, TakenWorkNameGoesOnInTheWishedNamesSequence) {
  // work is the name the partial file carries without ".part", wished the name first asked for,
  // and taken lists the files already in the folder.
  struct Case {
    const char* work;
    const char* wished;
    std::vector<const char*> taken;
    const char* finishes_as;
  };
  // When the work name is free it is used as it is. Otherwise the count restarts from the wished
  // name at (1), not from the work name: with only "setup (3).bin" taken the result is "setup
  // (1).bin". "Report (2023).pdf" shows why the wished name is passed along: its (2023) belongs to
  // the name and is not a counter, so the next one is "Report (2023) (1).pdf".
  const Case cases[] = {
      {"setup (1).bin", "setup.bin", {}, "setup (1).bin"},
      {"setup (1).bin", "setup.bin",
       {"setup.bin", "setup (1).bin", "setup (2).bin", "setup (3).bin", "setup (4).bin"}, "setup (5).bin"},
      // The wished name itself stays for the download that holds it.
      {"setup (1).bin", "setup.bin", {"setup (1).bin"}, "setup (2).bin"},
      {"setup (3).bin", "setup.bin", {"setup (3).bin"}, "setup (1).bin"},
      {"setup.bin", "setup.bin", {"setup.bin"}, "setup (1).bin"},
      {"Report (2023).pdf", "Report (2023).pdf", {"Report (2023).pdf"}, "Report (2023) (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finishes_as);
    TempDir dir;
    for (const char* name : c.taken) write_file(dir / name, "taken");
    const auto part = dir / (std::string(c.work) + ".part");
    write_file(part, "mine");
    // 4 is the length of "mine", so the size check passes and only the choice of name is under
    // test.
    auto r = finalize_download(part, 4, std::nullopt, dir.path(), c.work, std::string(c.wished));
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    EXPECT_EQ(*r, dir / c.finishes_as);
    EXPECT_EQ(read_file(*r), "mine");
    // A rename replaces an existing target without asking, so the files that were there first are
    // read back.
    for (const char* name : c.taken) EXPECT_EQ(read_file(dir / name), "taken") << name;
  }
}

TEST_F(FinalizeTest, EmptyFileWithDigest) {
  write_file(part_, "");
  // An expected size of 0 is a real expectation, unlike nullopt, which means that the size is not
  // known.
  auto r = finalize_download(part_, 0, std::string(kEmptySha), dir_.path(), "f.bin");
  ASSERT_TRUE(r.ok());
}

TEST_F(FinalizeTest, MismatchesLeaveThePartialFile) {
  struct Case {
    std::optional<std::uint64_t> size;
    std::optional<std::string> digest;
    const char* text;
  };
  // The first row shows that 0 is compared and not read as "unknown". The second has the right
  // digest but the wrong size, and still fails. Digests are compared exactly: the trailing space
  // or newline is not trimmed, and it shows up in the message.
  const Case cases[] = {
      {0, std::nullopt, "Tamanho final incorreto: esperado 0 bytes, obtido 3 bytes"},
      {4, std::string(kAbcSha), "Tamanho final incorreto: esperado 4 bytes, obtido 3 bytes"},
      {3, ascii_lowercase(std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ")),
       "Checksum incorreto: esperado ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad , obtido "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::nullopt, std::string(kAbcSha) + "\n",
       "Checksum incorreto: esperado ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n, obtido "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    write_file(part_, "abc");
    auto r = finalize_download(part_, c.size, c.digest, dir_.path(), "f.bin");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(engine_error_text(r.error()), c.text);
    EXPECT_EQ(read_file(part_), "abc");
    // A failed check must also leave no empty placeholder under the final name, or the next
    // attempt would end up as "f (1).bin".
    EXPECT_FALSE(std::filesystem::exists(dir_ / "f.bin"));
  }
}

TEST_F(FinalizeTest, DiskFailures) {
  // Nothing has been written to part_ yet, so opening it fails with ENOENT, which is number 2.
  auto missing = finalize_download(part_, std::nullopt, std::nullopt, dir_.path(), "f.bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(engine_error_text(missing.error()), "Erro de disco: No such file or directory (os error 2)");

  write_file(dir_ / "target", "x");
  // The link leads to an ordinary readable file, so this fails only because the link itself is
  // refused.
  std::filesystem::create_symlink(dir_ / "target", part_);
  auto link = finalize_download(part_, std::nullopt, std::nullopt, dir_.path(), "f.bin");
  ASSERT_FALSE(link.ok()) << "a partial file that is a symbolic link is refused";
  EXPECT_EQ(link.error().kind, EngineError::Kind::Disk);
  // Removes the link, not its target. Otherwise the write below would go through the link into
  // "target".
  std::filesystem::remove(part_);

  // The final name cannot be reserved: the partial file stays.
  write_file(part_, "abc");
  write_file(dir_ / "not-a-folder", "");
  // The size is right, so the failure comes from the target folder, which is a plain file:
  // ENOTDIR, number 20.
  auto name = finalize_download(part_, 3, std::nullopt, dir_ / "not-a-folder", "f.bin");
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(engine_error_text(name.error()), "Erro de disco: Not a directory (os error 20)");
  EXPECT_EQ(read_file(part_), "abc");
}

// A file that shows as writable by others becomes the finished file only
// as the one the transfer wrote (on a FAT or NTFS disk every file shows so);
// a socket under the work name is named as not a regular file.
TEST_F(FinalizeTest, WhoseDataBecomesTheFinishedFile) {
  // O_PATH gives a descriptor that stands for the folder without opening it for reading. The
  // partial file is then named relative to it, while the full path serves for the messages.
  const int dir = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const HeldFolder folder(dir, dir_.path());
  auto written = PartFile::open(dir, "f.bin.part", part_, true);
  // The result wraps an optional, so both layers are checked, ok() first; && keeps has_value()
  // from being reached on an error.
  ASSERT_TRUE(written.ok() && written->has_value());
  ASSERT_TRUE((*written)->write_at(0, "abc", 3).ok());
  // A change of permissions is not reduced by the umask, so group and others really get write
  // access.
  std::filesystem::permissions(part_, std::filesystem::perms(0666));
  // With nullptr for the PartFile nothing shows that the file on disk is the one the transfer
  // wrote, so its open permissions are enough to refuse it.
  auto unknown = finalize_download(folder, "f.bin.part", nullptr, 3, std::nullopt, "f.bin", std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(engine_error_text(unknown.error()),
            "Erro de disco: o arquivo " + part_.string() + " pode ser alterado por outros usuários e não será usado");
  // Same file and same permissions, but now with the PartFile that wrote it, and it is accepted.
  auto done = finalize_download(folder, "f.bin.part", &**written, 3, std::nullopt, "f.bin", std::nullopt);
  ASSERT_TRUE(done.ok()) << engine_error_text(done.error());
  EXPECT_EQ(read_file(*done), "abc");

  // The move above freed the name f.bin.part for the socket. An ASSERT inside a helper only leaves
  // the helper, so this macro is needed to end the test as well.
  ASSERT_NO_FATAL_FAILURE(test::leave_socket(part_));
  auto socket_at_part = finalize_download(folder, "f.bin.part", nullptr, 3, std::nullopt, "f.bin", std::nullopt);
  ASSERT_FALSE(socket_at_part.ok());
  EXPECT_EQ(engine_error_text(socket_at_part.error()),
            "Erro de disco: " + part_.string() + " não é um arquivo comum e não será usado");
}

TEST_F(FinalizeTest, ReadOnlyFolderFailsAtTheName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  write_file(part_, "abc");
  // Reading and searching stay allowed, so the partial file can still be opened and checked, but
  // no new name can be created in the folder.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto r = finalize_download(part_, 3, std::nullopt, dir_.path(), "f.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Disk);
}

// A rename that fails at the end (here the work file is a mount point,
// which cannot be renamed) leaves no empty file behind under the final name
// it reserved; a retry finds that name free.
TEST_F(FinalizeTest, FailedRenameLeavesNoReservedName) {
  write_file(part_, "abc");
  write_file(dir_ / "data", "abc");
  // Both files hold the same three bytes, so the size check passes on the mounted one and the run
  // gets as far as the rename. Mounting needs privileges that a test run may not have, hence the
  // skip.
  if (::mount((dir_ / "data").c_str(), part_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  auto r = finalize_download(part_, 3, std::nullopt, dir_.path(), "f.bin");
  ::umount2(part_.c_str(), MNT_DETACH);
  // Checked only after the unmount: a failing ASSERT returns at once and would leave the mount in
  // place inside the temporary folder.
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f.bin"));
  EXPECT_EQ(read_file(part_), "abc");
}

// \xC3\x89 is É in UTF-8. Its bytes must come through unchanged, since only A to Z are lowered.
TEST(AsciiLowercase, OnlyAsciiLetters) { EXPECT_EQ(ascii_lowercase("AbZ \xC3\x89 09"), "abz \xC3\x89 09"); }

}  // namespace
}  // namespace corv
