// The organizer in a folder that another local user may write to (mode 0777,
// no sticky bit): category folders that are that user's symbolic links are
// never moved into, and an undo never takes a file out through one.
#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"
#include "local_user.hpp"
#include "organizer_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corv {
namespace {

using test::LocalUser;
using test::read_file;
using test::sh_quote;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

const std::string kForeignLink = "link simbólico de outro usuário";

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!other.available()) GTEST_SKIP() << "no second local user: " << other.why_not();
    fs::permissions(tmp.path(), fs::perms::all);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);  // 0777, not sticky
    ASSERT_TRUE(as_other("mkdir " + q(elsewhere) + " && chmod 777 " + q(elsewhere)));
  }

  bool as_other(const std::string& command) { return other.sh(command); }
  static std::string q(const fs::path& p) { return sh_quote(p.string()); }

  std::vector<Entry> entries() {
    auto r = read_organizer_log(log);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<Entry>{};
  }
  static bool empty_folder(const fs::path& p) { return fs::is_empty(p); }

  LocalUser other;
  TempDir tmp;
  fs::path shared = tmp / "shared";
  fs::path elsewhere = tmp / "elsewhere";  // a folder of the other user's choosing
  fs::path log = tmp / "data" / "organizer.log";
};

// Who made the link at the category folder's place, and where it leads.
struct LinkCase {
  const char* name;
  bool other_made_it;
  bool chain;      // an own link that leads on to the other user's link
  bool used;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CategoryLink : public SharedFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CategoryLink, IsUsedOnlyWhenOwnOrRoots) {
  const auto& c = GetParam();
  const fs::path link = shared / "Imagens";
  if (c.chain) {
    ASSERT_TRUE(as_other("ln -s " + q(elsewhere) + " " + q(shared / "hop")));
    fs::create_symlink(shared / "hop", link);
  } else if (c.other_made_it) {
    ASSERT_TRUE(as_other("ln -s " + q(elsewhere) + " " + q(link)));
  } else {
    fs::create_symlink(elsewhere, link);
  }
  write_file(shared / "photo.jpg", "mine");

  auto moved = organize_file(shared / "photo.jpg", shared, log, 0);
  if (c.used) {
    ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
    EXPECT_EQ(read_file(elsewhere / "photo.jpg"), "mine");
    EXPECT_EQ(entries().size(), 1u);
    return;
  }
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, OrganizerError::Kind::Io);
  EXPECT_NE(organizer_error_text(moved.error()).find(kForeignLink), std::string::npos)
      << organizer_error_text(moved.error());
  EXPECT_EQ(read_file(shared / "photo.jpg"), "mine");  // stays where it was
  EXPECT_TRUE(empty_folder(elsewhere));
  EXPECT_TRUE(entries().empty());

  // A whole run counts it as failed and goes on.
  auto report = organize_existing(shared, log);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->moved, 0u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_TRUE(fs::exists(shared / "photo.jpg"));
  EXPECT_TRUE(empty_folder(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(Links, CategoryLink,
                         ::testing::Values(LinkCase{"OtherUsersLink", true, false, false},
                                           LinkCase{"OwnLink", false, false, true},
                                           LinkCase{"OwnLinkToOtherUsersLink", false, true, false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// After a file was organized into a real category folder, the other user
// swaps a folder on its way back for a link of theirs.
struct SwapCase {
  const char* name;
  bool swap_category;  // else the original folder
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class UndoThroughSwappedFolder : public SharedFolder, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(UndoThroughSwappedFolder, MovesNothingAndKeepsTheEntry) {
  const auto& c = GetParam();
  const fs::path base = shared / "dl";
  fs::create_directories(base);
  fs::permissions(base, fs::perms::all);
  write_file(base / "photo.jpg", "mine");
  auto moved = organize_file(base / "photo.jpg", base, log, 0);
  ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
  fs::permissions(base / "Imagens", fs::perms::all);

  if (c.swap_category) {
    // The organized name now leads to a file of the other user's.
    ASSERT_TRUE(as_other("echo theirs > " + q(elsewhere / "photo.jpg") + " && mv " + q(base / "Imagens") + " " +
                         q(base / "kept") + " && ln -s " + q(elsewhere) + " " + q(base / "Imagens")));
  } else {
    // The original folder now leads to a folder of the other user's, which
    // holds a file of theirs under the organized name.
    ASSERT_TRUE(as_other("mv " + q(base) + " " + q(shared / "kept") + " && ln -s " + q(elsewhere) + " " + q(base) +
                         " && mkdir " + q(elsewhere / "Imagens") + " && echo theirs > " +
                         q(elsewhere / "Imagens" / "photo.jpg")));
  }
  const auto before = entries();
  ASSERT_EQ(before.size(), 1u);

  auto undone = undo_last(log);
  ASSERT_FALSE(undone.ok());
  EXPECT_NE(organizer_error_text(undone.error()).find(kForeignLink), std::string::npos)
      << organizer_error_text(undone.error());
  EXPECT_EQ(entries(), before);
  if (c.swap_category) {
    EXPECT_EQ(read_file(base / "kept" / "photo.jpg"), "mine");
    EXPECT_EQ(read_file(elsewhere / "photo.jpg"), "theirs\n");
    EXPECT_FALSE(fs::exists(base / "photo.jpg"));
  } else {
    EXPECT_EQ(read_file(shared / "kept" / "Imagens" / "photo.jpg"), "mine");
    EXPECT_EQ(read_file(elsewhere / "Imagens" / "photo.jpg"), "theirs\n");
    EXPECT_FALSE(fs::exists(elsewhere / "photo.jpg"));
  }
  auto run = undo_organize(log);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Swaps, UndoThroughSwappedFolder,
                         ::testing::Values(SwapCase{"CategoryFolder", true}, SwapCase{"OriginalFolder", false}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv
