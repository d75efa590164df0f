// "config.toml" kept as a dotfile: the user's own symbolic link to their
// file in a dotfiles folder, reached as the service reaches it, through the
// settings folder it judged and holds.
#include "corv/config_file.hpp"
#include "corv/folder_trust.hpp"
#include "local_user.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace corv {
namespace {

namespace fs = std::filesystem;
using test::LocalUser;

// A file that can't be opened gives an empty string and no error, so comparisons should expect
// text that is not empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step looks at it. An existing file is emptied first.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// lstat looks at the path itself and does not follow a link. The mask keeps the sticky and set-id
// bits, and -1 can't be mistaken for a mode.
int mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An unexpected success becomes "<ok>", so it shows up as a mismatch against the refusal text.
// This overload serves saves, the next one loads.
std::string error_text(const VoidResult<ServiceError>& r) { return r ? "<ok>" : service_error_text(r.error()); }
std::string error_text(const Result<Config, ServiceError>& r) { return r ? "<ok>" : service_error_text(r.error()); }

// ~/.config/corvane (0700) holds config.toml, a link to
// ~/dotfiles/corvane/config.toml: the user's regular file (0644) in folders
// of theirs (0755), as a link farm of dotfiles makes it.
class SettingsLink : public testing::Test {
 protected:
  // Every mode is set with chmod because the modes of newly made files and folders depend on the
  // umask. The parent folders are set as well: folders on the way to the file are judged too, and
  // a stray write bit there would cause a refusal no test planted.
  void SetUp() override {
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    for (const auto& [folder, mode] : {std::pair{settings, 0700}, std::pair{dotfiles, 0755}}) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
      ASSERT_EQ(::chmod(folder.parent_path().c_str(), 0755), 0);
    }
    write_file(real, "max_retries = 3\n");
    // 0644 differs on purpose from the 0600 expected after a save, so the mode shows that the file
    // was replaced.
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
    // A relative target is resolved from the folder that holds the link: two steps up from
    // config/corvane is the temporary root, and from there the path leads to `real`.
    fs::create_symlink("../../dotfiles/corvane/config.toml", link);
  }

  // The settings file as the service reaches it.
  std::string reached() {
    // The opened folder is moved into the fixture, so it outlives this call and the returned path
    // can be used afterwards. Each call replaces the folder held before. The link's plain path
    // goes along as well, and it is the one the refusal texts name.
    auto opened = open_own_folder(settings.string(), "Pasta de configuração");
    EXPECT_TRUE(opened.ok());
    if (!opened) return link.string();
    held = std::move(opened).value();
    return path_through(held, "config.toml", link.string());
  }

  // Only the retry count differs from the defaults, so it tells which save a loaded config came
  // from.
  Config with_retries(std::uint32_t n) {
    Config c = default_config();
    c.max_retries = n;
    return c;
  }

  // Must stay the first member: members are initialised in order, and the paths below are built
  // from it.
  test::TempDir tmp;
  fs::path settings = tmp / "config" / "corvane";
  fs::path dotfiles = tmp / "dotfiles" / "corvane";
  fs::path real = dotfiles / "config.toml";
  fs::path link = settings / "config.toml";
  // Declared last, so it is destroyed first, before the temporary folder it points into.
  FolderFd held;
};

struct LinkForm {
  const char* name;
  // Makes the link at `link`, where nothing may exist yet, so that it ends at `real`.
  std::function<void(const SettingsLink&, const fs::path& link, const fs::path& real)> make;
};

// gtest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const LinkForm& c, std::ostream* os) { *os << c.name; }

class DotfileLink : public SettingsLink, public testing::WithParamInterface<LinkForm> {};

// Read as before the folder rule; a save replaces the file the link leads
// to, with a temporary file beside it, and leaves every link as it was.
TEST_P(DotfileLink, IsReadAndRewrittenWhereItLeads) {
  // SetUp already made a link here, and create_symlink throws when the name is taken. remove
  // deletes the link, not the file it leads to.
  fs::remove(link);
  GetParam().make(*this, link, real);
  // Remembers each link with its target before the save. current.toml exists in one of the forms
  // only; is_symlink is false for a missing path, so the other forms skip it.
  std::vector<std::pair<fs::path, fs::path>> links;
  for (const auto& p : {link, dotfiles / "current.toml"}) {
    if (fs::is_symlink(p)) links.emplace_back(p, fs::read_symlink(p));
  }

  auto loaded = load_config(reached());
  ASSERT_TRUE(loaded) << error_text(loaded);
  EXPECT_EQ(loaded->max_retries, 3u);

  // The file started with 3 retries, so reading 7 later proves that the save reached it.
  const auto saved = save_config(reached(), with_retries(7));
  ASSERT_TRUE(saved) << error_text(saved);
  for (const auto& [p, target] : links) {
    ASSERT_TRUE(fs::is_symlink(p)) << p << " was replaced";
    EXPECT_EQ(fs::read_symlink(p), target);
  }
  EXPECT_EQ(read_file(real), *config_toml_text(with_retries(7)));
  EXPECT_EQ(mode_of(real), 0600);
  // symlink_status does not follow links, so even a dangling link left under the temporary name
  // would be noticed. Both folders are checked, since the temporary file must not remain in
  // either.
  EXPECT_FALSE(fs::exists(fs::symlink_status(settings / "config.tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dotfiles / "config.tmp")));
  auto again = load_config(reached());
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(again->max_retries, 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DotfileLink,
    testing::Values(
        LinkForm{"Relative",
                 [](const SettingsLink&, const fs::path& link, const fs::path&) {
                   fs::create_symlink("../../dotfiles/corvane/config.toml", link);
                 }},
        LinkForm{"Absolute",
                 [](const SettingsLink&, const fs::path& link, const fs::path& real) {
                   fs::create_symlink(real, link);
                 }},
        LinkForm{"ToALinkBesideTheFile",
                 [](const SettingsLink&, const fs::path& link, const fs::path& real) {
                   // Two hops: the settings link names current.toml by its full path, and that one
                   // names config.toml relative to the dotfiles folder.
                   fs::create_symlink("config.toml", real.parent_path() / "current.toml");
                   fs::create_symlink(real.parent_path() / "current.toml", link);
                 }}),
    [](const testing::TestParamInfo<LinkForm>& info) { return std::string(info.param.name); });

// A link made before the place it names: the defaults, as for no file; the
// first save makes the file there, and its folder when missing (0700).
TEST_F(SettingsLink, LeadingNowhereYetReadsAsDefaultsAndSaveMakesTheFile) {
  // The order matters: the first pass removes just the file and leaves its folder, the second
  // removes the whole folder with the file the first pass saved.
  for (const bool folder_too : {false, true}) {
    SCOPED_TRACE(folder_too ? "folder missing" : "file missing");
    fs::remove_all(folder_too ? dotfiles : real);
    auto loaded = load_config(reached());
    ASSERT_TRUE(loaded) << error_text(loaded);
    EXPECT_EQ(*loaded, default_config());
    // Loading must not create anything; only the save below may.
    EXPECT_FALSE(fs::exists(dotfiles / "config.toml"));

    ASSERT_TRUE(save_config(reached(), with_retries(7)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), *config_toml_text(with_retries(7)));
    // The folder's mode is checked only where the save had to make it. In the first pass it still
    // has the 0755 from SetUp.
    if (folder_too) {
      EXPECT_EQ(mode_of(dotfiles), 0700);
    }
  }
}

// Saves that overlap (a settings request and an auto-tune) share the
// temporary file beside the file the link leads to: each lands whole.
TEST_F(SettingsLink, OverlappingSavesThroughTheLinkNeverMix) {
  // The path is taken once, before the threads start, because reached() replaces the fixture's
  // folder and may not run in several threads at once.
  const std::string path = reached();
  std::vector<Config> configs;
  for (std::uint32_t i = 0; i < 8; ++i) {
    Config c = with_retries(i);
    // Each config has its own letter and length, from 20000 times "a" to 27000 times "h". A
    // mixture of two saves, or the tail of a longer one, can therefore not equal any of them.
    c.user_agent = std::string(20000 + i * 1000, static_cast<char>('a' + i));
    configs.push_back(c);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const Config& c : configs) {
    // Each thread gets its own copy of the config; the path and the counter are shared by
    // reference and outlive the threads, which are joined below.
    threads.emplace_back([&, c] {
      for (int k = 0; k < 5; ++k) {
        // Failures are counted in an atomic and checked after the join, which keeps gtest calls
        // out of the threads.
        if (!save_config(path, c)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  auto back = load_config(path);
  ASSERT_TRUE(back) << error_text(back);
  // Any of the eight may be the last to land. The retry count equals the index, so a file with 3
  // retries must match configs[3] in full, with its 23000 times "d".
  EXPECT_EQ(*back, configs.at(back->max_retries));
}

struct Fault {
  const char* name;
  // Plants the fault; `other` is a second local user when the case needs one.
  std::function<void(const SettingsLink&, const fs::path& link, const fs::path& real, const LocalUser* other)> plant;
  // The refusal, from the link, the file and the second user.
  std::function<std::string(const fs::path& link, const fs::path& real, const LocalUser* other)> refusal;
  // Set for faults that give something to a second user; where none is available, the case is
  // skipped.
  bool needs_other = false;
  // False for the two faults of the file itself, its mode and its owner; for those only the load
  // is checked.
  bool save_refused = true;  // a save is refused as well (the fault is on the way to the file)
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

class RefusedLink : public SettingsLink, public testing::WithParamInterface<Fault> {};

// Followed, none of these would let someone else choose the settings (or,
// on a save, where they go). Refused, everything stays as it was.
TEST_P(RefusedLink, NeitherReadNorWritten) {
  const auto& c = GetParam();
  std::optional<LocalUser> other;
  if (c.needs_other) {
    other.emplace();
    if (!other->available()) GTEST_SKIP() << other->why_not();
  }
  // The planting lambdas use ASSERT, which leaves just the lambda. The check after this call ends
  // the test, so that no refusal is expected from a fault that was never planted.
  c.plant(*this, link, real, other ? &*other : nullptr);
  if (HasFatalFailure()) return;
  // The refusal is built after planting, when the second user's id and name are known.
  const std::string want = "Erro de arquivo: " + c.refusal(link, real, other ? &*other : nullptr);
  // Taken after planting as well, so the later comparison shows what the refused save did and
  // nothing else.
  const std::string before = read_file(real);

  EXPECT_EQ(error_text(load_config(reached())), want);
  if (c.save_refused) {
    EXPECT_EQ(error_text(save_config(reached(), with_retries(7))), want);
    EXPECT_EQ(read_file(real), before);
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedLink,
    testing::Values(
        Fault{"AnotherUsersLink",
              [](const SettingsLink&, const fs::path& link, const fs::path&, const LocalUser* other) {
                // lchown changes the owner of the link itself; chown would follow it and give away
                // the file.
                ASSERT_EQ(::lchown(link.c_str(), other->uid(), other->gid()), 0);
              },
              [](const fs::path& link, const fs::path&, const LocalUser* other) {
                return "o arquivo " + link.string() + " é um link de outro usuário (uid " +
                       std::to_string(other->uid()) + ") e não será seguido";
              },
              true},
        Fault{"FileOthersMayWrite",
              [](const SettingsLink&, const fs::path&, const fs::path& real, const LocalUser*) {
                ASSERT_EQ(::chmod(real.c_str(), 0666), 0);
              },
              [](const fs::path&, const fs::path& real, const LocalUser*) {
                return "outros usuários podem escrever no arquivo " + real.string() +
                       " (modo 666), que não será lido";
              },
              false, false},
        Fault{"AnotherUsersFile",
              [](const SettingsLink&, const fs::path&, const fs::path& real, const LocalUser* other) {
                ASSERT_EQ(::chown(real.c_str(), other->uid(), other->gid()), 0);
              },
              [](const fs::path&, const fs::path& real, const LocalUser* other) {
                return "o arquivo " + real.string() + " pertence a outro usuário (uid " +
                       std::to_string(other->uid()) + ") e não será lido";
              },
              true, false},
        Fault{"FolderOthersMayWrite",
              [](const SettingsLink&, const fs::path&, const fs::path& real, const LocalUser*) {
                // The sticky bit, as on /tmp, stops others from deleting the user's files but not
                // from adding their own, so the folder is refused all the same.
                ASSERT_EQ(::chmod(real.parent_path().c_str(), 01777), 0);
              },
              [](const fs::path& link, const fs::path& real, const LocalUser*) {
                return "o arquivo " + link.string() + " é um link para " + real.string() +
                       ", numa pasta que não será usada (" + real.parent_path().string() +
                       "): outros usuários podem escrever nela (modo 1777).";
              }},
        Fault{"AnotherUsersFolder",
              [](const SettingsLink&, const fs::path&, const fs::path& real, const LocalUser* other) {
                ASSERT_EQ(::chown(real.parent_path().c_str(), other->uid(), other->gid()), 0);
              },
              [](const fs::path& link, const fs::path& real, const LocalUser* other) {
                return "o arquivo " + link.string() + " é um link para " + real.string() +
                       ", numa pasta que não será usada (" + real.parent_path().string() +
                       "): pertence a outro usuário (uid " + std::to_string(other->uid()) + ", " + other->name() +
                       ").";
              },
              true},
        Fault{"FolderOnTheWayOthersMayWrite",
              [](const SettingsLink&, const fs::path&, const fs::path& real, const LocalUser*) {
                // The file's own folder stays 0755. Whoever can write in the folder above could
                // rename it and put another in its place, so the whole way is judged.
                ASSERT_EQ(::chmod(real.parent_path().parent_path().c_str(), 0777), 0);
              },
              [](const fs::path& link, const fs::path& real, const LocalUser*) {
                return "o arquivo " + link.string() + " é um link para " + real.string() +
                       ", numa pasta que não será usada (" + real.parent_path().string() +
                       "): outros usuários podem escrever na pasta " + real.parent_path().parent_path().string() +
                       ", no caminho até ela (modo 777).";
              }}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corv
