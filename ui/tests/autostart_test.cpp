/*
 * Checks the code that writes or removes the desktop entry for launch at login, by letting it work
 * on real files and reading them back. The fixture points XDG_CONFIG_HOME at a temporary folder
 * and APPIMAGE at a path with a space, and single tests cover these values with guards of their
 * own. update_autostart returns nullopt on success and the failure as text otherwise;
 * sync_autostart prints that text to standard error.
 */
#include "app/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "stub_programs.hpp"

namespace corv {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Spells out the whole file, so a changed key, order or final newline fails the comparison. The
// argument goes in as given and must already be quoted and escaped.
std::string entry_for(const std::string& quoted) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvane\n"
         "Comment=Gerenciador de downloads\n"
         "Exec=" + quoted + " --minimized\n"
         "Icon=corvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return config_.path() / "autostart" / "corvane.desktop"; }

  // The guard below takes its value from this folder, so the folder has to be declared first.
  test::TempDir config_;
  test::EnvGuard xdg_{"XDG_CONFIG_HOME", config_.str()};
  test::EnvGuard appimage_{"APPIMAGE", "/opt/Meus Apps/Corvane.AppImage"};
};

TEST(ExecQuoted, EscapesForTheQuotedArgumentAndTheStringValue) {
  struct Case {
    std::string path, quoted;
  };
  // A dollar sign becomes \$ and then \\$ in the file, and one backslash ends up as four. A
  // percent sign is doubled. Newline, tab and carriage return turn into two-character escapes with
  // a single backslash, so a path cannot start a key line of its own.
  const Case cases[] = {
      {"/opt/my apps/corvane", "\"/opt/my apps/corvane\""},
      {"", "\"\""},
      // Inside the quotes " ` $ \ take a backslash; the value's own escaping
      // then doubles every backslash.
      {"/a$b", "\"/a\\\\$b\""},
      {"/a`b`", "\"/a\\\\`b\\\\`\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/x", "\"/100%%/x\""},
      {"/a\nExec=evil", "\"/a\\nExec=evil\""},
      {"/a\tb\r", "\"/a\\tb\\r\""},
      {"/ação;'x'", "\"/ação;'x'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_quoted(c.path), c.quoted) << c.path;
}

TEST_F(AutostartTest, WritesRemovesAndWritesAgain) {
  EXPECT_EQ(update_autostart(true), std::nullopt);
  EXPECT_EQ(read_file(entry()), entry_for("\"/opt/Meus Apps/Corvane.AppImage\""));
  EXPECT_EQ(update_autostart(false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  // Only the entry goes. The autostart folder is shared with other programs, so it stays.
  EXPECT_TRUE(fs::is_directory(entry().parent_path()));
  EXPECT_EQ(update_autostart(false), std::nullopt);  // already absent
  EXPECT_EQ(update_autostart(true), std::nullopt);
  EXPECT_EQ(read_file(entry()), entry_for("\"/opt/Meus Apps/Corvane.AppImage\""));
}

TEST_F(AutostartTest, RewritesOnlyWhenTheContentDiffers) {
  ASSERT_EQ(update_autostart(true), std::nullopt);
  // Back-date the file: an unchanged entry keeps its old time.
  const auto old_time = fs::last_write_time(entry()) - std::chrono::hours(1);
  // A full hour back is far beyond the resolution of file times, so a rewrite with the same
  // content would show.
  fs::last_write_time(entry(), old_time);
  ASSERT_EQ(update_autostart(true), std::nullopt);
  EXPECT_EQ(fs::last_write_time(entry()), old_time);

  test::write_file(entry(), "[Desktop Entry]\nExec=/old/corvane --minimized\n");
  ASSERT_EQ(update_autostart(true), std::nullopt);
  EXPECT_EQ(read_file(entry()), entry_for("\"/opt/Meus Apps/Corvane.AppImage\""));
}

TEST_F(AutostartTest, ProgramPathComesFromAppimageElseTheRunningProgram) {
  {
    test::EnvGuard empty("APPIMAGE", "");
    ASSERT_EQ(update_autostart(true), std::nullopt);
    EXPECT_EQ(read_file(entry()), entry_for("\"\""));
  }
  {
    test::EnvGuard unset("APPIMAGE", std::nullopt);
    ASSERT_EQ(update_autostart(true), std::nullopt);
    // With the variable unset, the running program is the test binary itself.
    EXPECT_EQ(read_file(entry()), entry_for(exec_quoted(fs::read_symlink("/proc/self/exe").string())));
  }
}

TEST_F(AutostartTest, RelativeConfigHomeCountsAsUnset) {
  test::TempDir home;
  test::EnvGuard h("HOME", home.str());
  // Covers the fixture's absolute value until the test ends. With a relative one the entry has to
  // land in .config under HOME.
  test::EnvGuard rel("XDG_CONFIG_HOME", "relative/config");
  ASSERT_EQ(update_autostart(true), std::nullopt);
  EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "corvane.desktop"));
}

// The desktop runs what the entry says at every login: under umask 000
// neither the entry nor the folders made for it may be written by others.
TEST_F(AutostartTest, UnderAnOpenUmaskNobodyElseMayWriteTheEntry) {
  const fs::path config = config_.path() / "made" / "config";
  test::EnvGuard xdg("XDG_CONFIG_HOME", config.string());
  // The mask belongs to the whole process, so it is put back straight after the call, ahead of the
  // assertion that can leave the test early.
  const mode_t saved = ::umask(0);
  const auto written = update_autostart(true);
  ::umask(saved);
  ASSERT_EQ(written, std::nullopt);
  // None of these four existed before the call, so their modes are the ones the call gave them.
  const fs::path made[] = {config.parent_path(), config, config / "autostart", config / "autostart" / "corvane.desktop"};
  for (const fs::path& p : made) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps just the write bits of group and others: mode 0755 gives 0, while 0777 would give 022.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p << " " << std::oct << (st.st_mode & 07777);
  }
}

TEST_F(AutostartTest, FailuresBecomeOneLineOnStandardError) {
  const std::string prefix = "Não foi possível atualizar a inicialização automática: ";
  // A file where the folder should be: the folder cannot be made.
  test::write_file(config_.path() / "autostart", "");
  EXPECT_EQ(update_autostart(true), prefix + "Not a directory (os error 20)");
  // Turning the entry off must report this too; it does not pass for an entry that is already
  // absent.
  EXPECT_EQ(update_autostart(false), prefix + "Not a directory (os error 20)");

  fs::remove(config_.path() / "autostart");
  // The inner folder matters: std::filesystem::remove deletes an empty folder, so an empty one
  // could be removed without an error.
  fs::create_directories(entry() / "inner");  // the entry's name taken by a folder
  EXPECT_EQ(update_autostart(true), prefix + "Is a directory (os error 21)");
  EXPECT_EQ(update_autostart(false), prefix + "Is a directory (os error 21)");

  ::testing::internal::CaptureStderr();
  sync_autostart(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), prefix + "Is a directory (os error 21)\n");
  ::testing::internal::CaptureStderr();
  // Clears the name again, so the next call can write the entry, and success prints nothing.
  fs::remove_all(entry());
  sync_autostart(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace corv
