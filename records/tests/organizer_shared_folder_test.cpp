// The organizer in a folder that another local user may add names to (mode
// 1777, as /tmp), or one opened to others after the fact: category folders
// that are that user's symbolic links or folders, or that others may write
// into, are never moved into, and an undo never takes a file out of one.
#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"
#include "local_user.hpp"
#include "organizer_test_support.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace corv {
namespace {

using test::LocalUser;
using test::read_file;
using test::sh_quote;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

constexpr const char* kForeignLink = "link simbólico de outro usuário";
constexpr const char* kForeignFolder = "é de outro usuário e não será usada";
constexpr const char* kOpenFolder = "pode ser alterada por outros usuários e não será usada";

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!other.available()) GTEST_SKIP() << "no second local user: " << other.why_not();
    fs::permissions(tmp.path(), fs::perms(01777));
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    ASSERT_TRUE(as_other("mkdir " + q(elsewhere) + " && chmod 777 " + q(elsewhere)));
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms(0755));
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
  fs::path mine = tmp / "mine";            // a folder of our own, nobody else may write to it
  fs::path log = tmp / "data" / "organizer.log";
};

// Who made the link at the category folder's place, and where it leads.
struct LinkCase {
  const char* name;
  bool other_made_it;
  bool chain;         // an own link that leads on to the other user's link
  bool to_mine;       // it leads to a folder of our own (else to the other user's 0777 folder)
  const char* reason;  // part of the refusal; nullptr: the link is used
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CategoryLink : public SharedFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CategoryLink, IsUsedOnlyWhenOwnOrRootsAndLeadsToAUsableFolder) {
  const auto& c = GetParam();
  const fs::path link = shared / "Imagens";
  const fs::path target = c.to_mine ? mine : elsewhere;
  if (c.chain) {
    ASSERT_TRUE(as_other("ln -s " + q(target) + " " + q(shared / "hop")));
    fs::create_symlink(shared / "hop", link);
  } else if (c.other_made_it) {
    ASSERT_TRUE(as_other("ln -s " + q(target) + " " + q(link)));
  } else {
    fs::create_symlink(target, link);
  }
  write_file(shared / "photo.jpg", "mine");

  auto moved = organize_file(shared / "photo.jpg", shared, log, 0);
  if (c.reason == nullptr) {
    ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
    EXPECT_EQ(read_file(target / "photo.jpg"), "mine");
    EXPECT_EQ(entries().size(), 1u);
    return;
  }
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, OrganizerError::Kind::Io);
  EXPECT_NE(organizer_error_text(moved.error()).find(c.reason), std::string::npos)
      << organizer_error_text(moved.error());
  EXPECT_EQ(read_file(shared / "photo.jpg"), "mine");  // stays where it was
  EXPECT_TRUE(empty_folder(target));
  EXPECT_TRUE(entries().empty());

  // A whole run counts it as failed and goes on.
  auto report = organize_existing(shared, log);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->moved, 0u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_TRUE(fs::exists(shared / "photo.jpg"));
  EXPECT_TRUE(empty_folder(target));
}

INSTANTIATE_TEST_SUITE_P(Links, CategoryLink,
                         ::testing::Values(LinkCase{"OtherUsersLink", true, false, true, kForeignLink},
                                           LinkCase{"OwnLink", false, false, true, nullptr},
                                           LinkCase{"OwnLinkToOtherUsersLink", false, true, true, kForeignLink},
                                           LinkCase{"OwnLinkToOtherUsersFolder", false, false, false,
                                                    kForeignFolder}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// After a file was organized into a real category folder, the other user
// swaps a folder on its way back for a link of theirs.
struct SwapCase {
  const char* name;
  bool swap_category;  // else the original folder
  // The first refusal met on the way to the organized file: the folder
  // that others may now write to.
  const char* reason;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class UndoThroughSwappedFolder : public SharedFolder, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(UndoThroughSwappedFolder, MovesNothingAndKeepsTheEntry) {
  const auto& c = GetParam();
  const fs::path base = shared / "dl";
  fs::create_directories(base);
  write_file(base / "photo.jpg", "mine");
  auto moved = organize_file(base / "photo.jpg", base, log, 0);
  ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
  // Opened to others after the move, so that they can swap names in it.
  fs::permissions(base, fs::perms::all);
  fs::permissions(base / "Imagens", fs::perms::all);

  if (c.swap_category) {
    // The organized name now leads to a file of the other user's.
    ASSERT_TRUE(as_other("echo theirs > " + q(elsewhere / "photo.jpg") + " && mv " + q(base / "Imagens") + " " +
                         q(base / "kept") + " && ln -s " + q(elsewhere) + " " + q(base / "Imagens")));
  } else {
    // The original folder now leads to a folder of the other user's, which
    // holds a file of theirs under the organized name.
    fs::permissions(shared, fs::perms::all);
    ASSERT_TRUE(as_other("mv " + q(base) + " " + q(shared / "kept") + " && ln -s " + q(elsewhere) + " " + q(base) +
                         " && mkdir " + q(elsewhere / "Imagens") + " && echo theirs > " +
                         q(elsewhere / "Imagens" / "photo.jpg")));
  }
  const auto before = entries();
  ASSERT_EQ(before.size(), 1u);

  auto undone = undo_last(log);
  ASSERT_FALSE(undone.ok());
  EXPECT_NE(organizer_error_text(undone.error()).find(c.reason), std::string::npos)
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
                         ::testing::Values(SwapCase{"CategoryFolder", true, "no caminho até ela (modo 777)"},
                                           SwapCase{"OriginalFolder", false, "no caminho até ela (modo 777)"}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// A real folder already stands at the category folder's place in a shared
// download folder (mode 1777, as the system's temporary folder): the other
// user's, or our own one that others may write into. Moved in there, the
// file could be swapped for theirs, and an undo would hand that back under
// our name.
struct ExistingCase {
  const char* name;
  bool theirs;         // made by the other user, else by us
  int mode;            // of the category folder
  bool their_group;    // its group is the other user's, else the owner's own
  const char* reason;  // part of the refusal; nullptr: the folder is used
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class ExistingCategoryFolder : public SharedFolder, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingCategoryFolder, IsUsedOnlyWhenNobodyElseCanChangeIt) {
  const auto& c = GetParam();
  const fs::path sticky = tmp / "downloads";
  fs::create_directories(sticky);
  fs::permissions(sticky, fs::perms(01777));
  const fs::path category = sticky / "Imagens";
  if (c.theirs) {
    ASSERT_TRUE(as_other(fmt::format("mkdir {} && chmod {:o} {}", q(category), c.mode, q(category))));
  } else {
    fs::create_directory(category);
    ASSERT_EQ(::chmod(category.c_str(), static_cast<mode_t>(c.mode)), 0);
    if (c.their_group) {
      ASSERT_EQ(::chown(category.c_str(), static_cast<uid_t>(-1), other.gid()), 0);
    }
  }
  write_file(sticky / "photo.jpg", "mine");

  auto report = organize_existing(sticky, log);
  ASSERT_TRUE(report.ok()) << organizer_error_text(report.error());
  if (c.reason == nullptr) {
    EXPECT_EQ(report->moved, 1u);
    EXPECT_EQ(read_file(category / "photo.jpg"), "mine");
    EXPECT_EQ(entries().size(), 1u);
    return;
  }
  EXPECT_EQ(report->moved, 0u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(read_file(sticky / "photo.jpg"), "mine");  // stays where it was
  EXPECT_TRUE(empty_folder(category));
  EXPECT_TRUE(entries().empty());

  // The single move after a download says why.
  auto moved = organize_file(sticky / "photo.jpg", sticky, log, 0);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(organizer_error_text(moved.error()),
            fmt::format("Erro de arquivo: a pasta {} {}", category.string(), c.reason));
  EXPECT_TRUE(empty_folder(category));
}

INSTANTIATE_TEST_SUITE_P(Folders, ExistingCategoryFolder,
                         ::testing::Values(ExistingCase{"OtherUsersOpenFolder", true, 0777, false, kForeignFolder},
                                           ExistingCase{"OtherUsersClosedFolder", true, 0755, false, kForeignFolder},
                                           ExistingCase{"OwnWorldWritable", false, 0777, false, kOpenFolder},
                                           ExistingCase{"OwnGroupWritable", false, 0770, true, kOpenFolder},
                                           ExistingCase{"OwnPrivateGroupWritable", false, 0775, false, nullptr},
                                           ExistingCase{"OwnSticky", false, 01777, false, nullptr},
                                           ExistingCase{"Own", false, 0755, false, nullptr}),
                         [](const ::testing::TestParamInfo<ExistingCase>& info) {
                           return std::string(info.param.name);
                         });

// An entry of the log leads out of a folder that may not be used (written
// before such folders were refused, or by hand), or back into one: nothing
// moves and the entry stays for a later try.
struct UndoFolderCase {
  const char* name;
  bool out_of;         // the organized file's folder is the bad one, else the original folder
  bool theirs;         // the bad folder is the other user's, else ours
  int mode;            // of the bad folder
  const char* reason;  // part of the refusal
};

void PrintTo(const UndoFolderCase& c, std::ostream* os) { *os << c.name; }

class UndoWithUntrustedFolder : public SharedFolder, public ::testing::WithParamInterface<UndoFolderCase> {};

TEST_P(UndoWithUntrustedFolder, MovesNothingAndKeepsTheEntry) {
  const auto& c = GetParam();
  const fs::path bad = tmp / "bad";
  if (c.theirs) {
    ASSERT_TRUE(as_other(fmt::format("mkdir {} && chmod {:o} {}", q(bad), c.mode, q(bad))));
  } else {
    fs::create_directory(bad);
    ASSERT_EQ(::chmod(bad.c_str(), static_cast<mode_t>(c.mode)), 0);
    // Group write counts only through a group with someone else in it.
    if ((c.mode & 020) != 0) {
      ASSERT_EQ(::chown(bad.c_str(), static_cast<uid_t>(-1), other.gid()), 0);
    }
  }
  const fs::path from = (c.out_of ? mine : bad) / "photo.jpg";
  const fs::path to = (c.out_of ? bad : mine) / "photo.jpg";
  // What lies at the organized name: in another user's folder, theirs.
  if (c.out_of && c.theirs) {
    ASSERT_TRUE(as_other("echo theirs > " + q(to)));
  } else {
    write_file(to, "theirs\n");
  }
  ASSERT_TRUE(append_log_entry(log, Entry{1700000000, from, to, 0}).ok());
  const auto before = entries();

  auto undone = undo_last(log);
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(organizer_error_text(undone.error()),
            fmt::format("Erro de arquivo: a pasta {} {}", bad.string(), c.reason));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to), "theirs\n");
  EXPECT_EQ(entries(), before);
  EXPECT_FALSE(undo_organize(log).ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UndoWithUntrustedFolder,
    ::testing::Values(UndoFolderCase{"OutOfOtherUsersOpenFolder", true, true, 0777, kForeignFolder},
                      UndoFolderCase{"OutOfOtherUsersClosedFolder", true, true, 0755, kForeignFolder},
                      UndoFolderCase{"OutOfOwnWorldWritable", true, false, 0777, kOpenFolder},
                      UndoFolderCase{"OutOfOwnGroupWritable", true, false, 0770, kOpenFolder},
                      UndoFolderCase{"IntoOtherUsersOpenFolder", false, true, 0777, kForeignFolder},
                      UndoFolderCase{"IntoOwnWorldWritable", false, false, 0777, kOpenFolder}),
    [](const ::testing::TestParamInfo<UndoFolderCase>& info) { return std::string(info.param.name); });

// Runs `body` in a child process as `user` and gives its exit status; the
// organizer then judges folders as that user, for whom root's folders are
// not their own.
int exit_status_as(const LocalUser& user, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid(), user.gid(), user.gid()) != 0 ||
        ::setresuid(user.uid(), user.uid(), user.uid()) != 0) {
      ::_exit(90);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct RootCase {
  const char* name;
  int mode;   // of root's category folder
  bool used;  // else refused as open to others
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class RootsCategoryFolder : public SharedFolder, public ::testing::WithParamInterface<RootCase> {};

// Root's sticky folders (such as /tmp) keep other users from renaming our
// entries: usable. Root's folder without the sticky bit is as open as any.
TEST_P(RootsCategoryFolder, IsUsedOnlyWhenSticky) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's needs the test to run as root";
  const auto& c = GetParam();
  const fs::path sticky = tmp / "downloads";
  fs::create_directories(sticky);
  fs::permissions(sticky, fs::perms(01777));
  const fs::path category = sticky / "Imagens";
  fs::create_directory(category);
  ASSERT_EQ(::chmod(category.c_str(), static_cast<mode_t>(c.mode)), 0);
  const fs::path their_data = tmp / "their-data";
  fs::create_directory(their_data);
  ASSERT_EQ(::chown(their_data.c_str(), other.uid(), other.gid()), 0);

  // The organizing user is now the other one: 0 moved, 1 refused as open
  // to others, 2 anything else.
  const int status = exit_status_as(other, [&] {
    write_file(sticky / "photo.jpg", "theirs");
    auto moved = organize_file(sticky / "photo.jpg", sticky, their_data / "organizer.log", 0);
    if (moved) return *moved == category / "photo.jpg" ? 0 : 2;
    return organizer_error_text(moved.error()).find(kOpenFolder) != std::string::npos ? 1 : 2;
  });
  ASSERT_EQ(status, c.used ? 0 : 1);
  EXPECT_EQ(fs::exists(category / "photo.jpg"), c.used);
  EXPECT_EQ(fs::exists(sticky / "photo.jpg"), !c.used);
}

INSTANTIATE_TEST_SUITE_P(Folders, RootsCategoryFolder,
                         ::testing::Values(RootCase{"Sticky", 01777, true}, RootCase{"Open", 0777, false}),
                         [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv

namespace corv {
namespace {

// What lies at the organized name after the user deleted the file that the
// organizer put there, in a category folder of theirs that is sticky (so
// others may add names to it): an undo hands back only the user's own
// regular file, and never follows a link.
struct LeftAtNameCase {
  const char* name;
  bool link;  // an own link to the other user's file, else the other user's own file
};

void PrintTo(const LeftAtNameCase& c, std::ostream* os) { *os << c.name; }

class UndoOfWhatIsNoLongerOurs : public SharedFolder, public ::testing::WithParamInterface<LeftAtNameCase> {};

TEST_P(UndoOfWhatIsNoLongerOurs, MovesNothingBackAndDropsTheEntry) {
  const auto& c = GetParam();
  const fs::path dl = tmp / "dl6";
  const fs::path documents = dl / "Documentos";
  fs::create_directories(documents);
  fs::permissions(documents, fs::perms(01777));
  write_file(dl / "report.pdf", "mine");
  auto moved = organize_file(dl / "report.pdf", dl, log, 0);
  ASSERT_TRUE(moved.ok()) << organizer_error_text(moved.error());
  ASSERT_EQ(*moved, documents / "report.pdf");
  fs::remove(documents / "report.pdf");

  const fs::path theirs = c.link ? elsewhere / "report.pdf" : documents / "report.pdf";
  ASSERT_TRUE(as_other("echo theirs > " + q(theirs) + " && chmod 777 " + q(theirs)));
  if (c.link) fs::create_symlink(theirs, documents / "report.pdf");

  auto undone = undo_last(log);
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error().kind, OrganizerError::Kind::OrganizedMissing) << organizer_error_text(undone.error());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dl / "report.pdf")));
  EXPECT_EQ(read_file(theirs), "theirs\n");
  EXPECT_TRUE(fs::exists(fs::symlink_status(documents / "report.pdf")));
  EXPECT_TRUE(entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UndoOfWhatIsNoLongerOurs,
                         ::testing::Values(LeftAtNameCase{"AnotherUsersFile", false},
                                           LeftAtNameCase{"OwnLinkToAnotherUsersFile", true}),
                         [](const ::testing::TestParamInfo<LeftAtNameCase>& info) {
                           return std::string(info.param.name);
                         });

// "organizer.log" names files to move: it is read only when it is the
// user's own regular file that nobody else may write to.
struct LogFileCase {
  const char* name;
  bool theirs;       // the other user's file
  int mode;
  bool their_group;  // its group is the other user's
  const char* reason;  // part of the refusal; nullptr: read
};

void PrintTo(const LogFileCase& c, std::ostream* os) { *os << c.name; }

class OrganizerLogFile : public SharedFolder, public ::testing::WithParamInterface<LogFileCase> {};

TEST_P(OrganizerLogFile, IsReadOnlyWhenNobodyElseMayWriteIt) {
  const auto& c = GetParam();
  const fs::path from = mine / "a.txt";
  const fs::path to = mine / "Documentos" / "a.txt";
  write_file(to, "mine");
  ASSERT_TRUE(append_log_entry(log, Entry{1700000000, from, to, 0}).ok());
  ASSERT_EQ(::chmod(log.c_str(), static_cast<mode_t>(c.mode)), 0);
  if (c.theirs) {
    ASSERT_EQ(::chown(log.c_str(), other.uid(), other.gid()), 0);
  }
  if (c.their_group) {
    ASSERT_EQ(::chown(log.c_str(), static_cast<uid_t>(-1), other.gid()), 0);
  }

  auto undone = undo_last(log);
  if (c.reason == nullptr) {
    ASSERT_TRUE(undone.ok()) << organizer_error_text(undone.error());
    EXPECT_EQ(read_file(from), "mine");
    return;
  }
  ASSERT_FALSE(undone.ok());
  EXPECT_NE(organizer_error_text(undone.error()).find(c.reason), std::string::npos)
      << organizer_error_text(undone.error());
  EXPECT_EQ(read_file(to), "mine");
  EXPECT_FALSE(fs::exists(from));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OrganizerLogFile,
    ::testing::Values(LogFileCase{"Own", false, 0600, false, nullptr},
                      LogFileCase{"OwnPrivateGroupWritable", false, 0664, false, nullptr},
                      LogFileCase{"AnotherUsers", true, 0644, false, "pertence a outro usuário"},
                      LogFileCase{"OthersMayWrite", false, 0666, false, "outros usuários podem escrever no arquivo"},
                      LogFileCase{"SharedGroupMayWrite", false, 0660, true,
                                  "outros usuários podem escrever no arquivo"}),
    [](const ::testing::TestParamInfo<LogFileCase>& info) { return std::string(info.param.name); });

// An undo whose organized file can be linked back but not removed from its
// folder (root's, where the user may not remove names) leaves the file in
// one place only: the new name goes again.
TEST_F(SharedFolder, UndoThatCannotRemoveTheOrganizedNameLeavesNoSecondName) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's needs the test to run as root";
  const fs::path category = tmp / "root-docs";
  fs::create_directory(category);
  fs::permissions(category, fs::perms(0755));
  const fs::path their_home = tmp / "their-home";
  fs::create_directory(their_home);
  ASSERT_EQ(::chown(their_home.c_str(), other.uid(), other.gid()), 0);
  const fs::path to = category / "a.txt";
  write_file(to, "theirs");
  ASSERT_EQ(::chown(to.c_str(), other.uid(), other.gid()), 0);
  const fs::path their_log = their_home / "organizer.log";
  const fs::path from = their_home / "a.txt";

  const int status = exit_status_as(other, [&] {
    if (!append_log_entry(their_log, Entry{1700000000, from, to, 0}).ok()) return 3;
    auto undone = undo_last(their_log);
    return undone.ok() ? 0 : 1;
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(to), "theirs");
  EXPECT_FALSE(fs::exists(from));
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

}  // namespace
}  // namespace corv
