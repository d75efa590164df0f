/*
 * Exercises the configuration record: the rules that accept or refuse it, its defaults, its
 * copies, the narrowing of a double to float, and the choice of the default download folder. The
 * rule table starts each case from one valid record, changes it, and compares the resulting
 * complaint with the expected text. The folder tests steer the result through HOME,
 * XDG_CONFIG_HOME, TMPDIR and a user-dirs file, so they depend on process-wide state that has to
 * be set before each call. One test gives up root for good and therefore does its work in child
 * processes.
 */
#include "corv/config.hpp"

#include "test_env.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

namespace corv {
namespace {

// The default folder depends on the environment, so it is replaced by a fixed absolute path; the
// rule tests then give the same result under any HOME.
Config valid_config() {
  Config c = default_config();
  c.download_dir = "/tmp/dl";
  return c;
}

// Turns the outcome into one comparable string, "" for a valid record. The check on the error's
// kind is not fatal, so the text still comes back and a wrong kind and a wrong message are both
// reported.
std::string validation_text(const Config& c) {
  auto st = validate_config(c);
  if (st) return "";
  EXPECT_EQ(st.error().kind, ServiceError::Kind::Invalid);
  return service_error_text(st.error());
}

// Complete texts, compared byte for byte: a change of wording in the validator has to be made here
// too.
constexpr const char* kDir = "A pasta de downloads deve ser um caminho absoluto.";
constexpr const char* kConn = "Conexões por download deve estar entre 1 e 32.";
constexpr const char* kConc = "Downloads simultâneos deve estar entre 1 e 32.";
constexpr const char* kHost = "Conexões por servidor deve estar entre 1 e 64.";
constexpr const char* kRetries = "Tentativas deve ser no máximo 20.";
constexpr const char* kConnect = "Tempo limite de conexão deve estar entre 1 e 300 segundos.";
constexpr const char* kRead = "Tempo limite de leitura deve estar entre 1 e 300 segundos.";
constexpr const char* kSeed = "A razão de semeadura deve estar entre 0 e 100.";
constexpr const char* kTheme = "Tema desconhecido.";
constexpr const char* kZoom = "O zoom da interface deve estar entre 0,8 e 1,6.";
constexpr const char* kProxy = "O proxy deve começar com http://, https:// ou socks5://.";

// One row of the table. The change is a std::function rather than a function pointer because the
// NaN and infinity rows capture local variables.
struct Rule {
  const char* name;
  std::function<void(Config&)> change;
  const char* message;  // "" when the record stays valid
};

TEST(ValidateConfig, EveryRuleAndItsEdges) {
  // NaN is false in every ordered comparison, so a check written as "below 0 or above 100" would
  // let it through; the row for it requires a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Limits are probed on both sides, such as 32 accepted and 33 refused. The fractional edges use
  // neighbouring values: 100.00000000000001 is the next double after 100, while 0.79999995... and
  // 1.60000014... are the floats one step outside 0.8f and 1.6f. The two "from double" zoom rows
  // show that the limits hold in float: 0.8f is slightly above the double 0.8 and 1.6f slightly
  // above the double 1.6, so comparing 1.6f with the double limit would refuse it.
  const Rule rules[] = {
      {"defaults", [](Config&) {}, ""},
      {"empty dir", [](Config& c) { c.download_dir = ""; }, kDir},
      {"relative dir", [](Config& c) { c.download_dir = "Downloads"; }, kDir},
      {"root dir", [](Config& c) { c.download_dir = "/"; }, ""},
      {"connections 0", [](Config& c) { c.connections_per_download = 0; }, kConn},
      {"connections 1", [](Config& c) { c.connections_per_download = 1; }, ""},
      {"connections 32", [](Config& c) { c.connections_per_download = 32; }, ""},
      {"connections 33", [](Config& c) { c.connections_per_download = 33; }, kConn},
      {"connections max", [](Config& c) { c.connections_per_download = UINT64_MAX; }, kConn},
      {"concurrent 0", [](Config& c) { c.max_concurrent_downloads = 0; }, kConc},
      {"concurrent 32", [](Config& c) { c.max_concurrent_downloads = 32; }, ""},
      {"concurrent 33", [](Config& c) { c.max_concurrent_downloads = 33; }, kConc},
      {"per host 0", [](Config& c) { c.max_connections_per_host = 0; }, kHost},
      {"per host 64", [](Config& c) { c.max_connections_per_host = 64; }, ""},
      {"per host 65", [](Config& c) { c.max_connections_per_host = 65; }, kHost},
      {"retries 0", [](Config& c) { c.max_retries = 0; }, ""},
      {"retries 20", [](Config& c) { c.max_retries = 20; }, ""},
      {"retries 21", [](Config& c) { c.max_retries = 21; }, kRetries},
      {"connect 0", [](Config& c) { c.connect_timeout_secs = 0; }, kConnect},
      {"connect 300", [](Config& c) { c.connect_timeout_secs = 300; }, ""},
      {"connect 301", [](Config& c) { c.connect_timeout_secs = 301; }, kConnect},
      {"read 0", [](Config& c) { c.read_timeout_secs = 0; }, kRead},
      {"read 1", [](Config& c) { c.read_timeout_secs = 1; }, ""},
      {"read 301", [](Config& c) { c.read_timeout_secs = 301; }, kRead},
      {"seed 100", [](Config& c) { c.seed_ratio = 100.0; }, ""},
      {"seed -0", [](Config& c) { c.seed_ratio = -0.0; }, ""},
      {"seed above 100", [](Config& c) { c.seed_ratio = 100.00000000000001; }, kSeed},
      {"seed negative", [](Config& c) { c.seed_ratio = -0.0001; }, kSeed},
      {"seed nan", [&](Config& c) { c.seed_ratio = nan; }, kSeed},
      {"seed inf", [&](Config& c) { c.seed_ratio = inf; }, kSeed},
      {"seed -inf", [&](Config& c) { c.seed_ratio = -inf; }, kSeed},
      {"theme light", [](Config& c) { c.theme = "light"; }, ""},
      {"theme Dark", [](Config& c) { c.theme = "Dark"; }, kTheme},
      {"theme empty", [](Config& c) { c.theme = ""; }, kTheme},
      {"theme padded", [](Config& c) { c.theme = " dark"; }, kTheme},
      {"zoom 0.8 from double", [](Config& c) { c.ui_scale = narrow_to_float(0.8); }, ""},
      {"zoom 1.6 from double", [](Config& c) { c.ui_scale = narrow_to_float(1.6); }, ""},
      {"zoom just below", [](Config& c) { c.ui_scale = 0.7999999523162841796875f; }, kZoom},
      {"zoom just above", [](Config& c) { c.ui_scale = 1.6000001430511474609375f; }, kZoom},
      {"zoom nan", [](Config& c) { c.ui_scale = std::numeric_limits<float>::quiet_NaN(); }, kZoom},
      {"zoom from huge double", [](Config& c) { c.ui_scale = narrow_to_float(1e300); }, kZoom},
      {"proxy empty", [](Config& c) { c.proxy = ""; }, ""},
      {"proxy http", [](Config& c) { c.proxy = "http://proxy:3128"; }, ""},
      {"proxy https", [](Config& c) { c.proxy = "https://proxy"; }, ""},
      {"proxy socks5", [](Config& c) { c.proxy = "socks5://127.0.0.1:1080"; }, ""},
      {"proxy socks5h", [](Config& c) { c.proxy = "socks5h://host:1080"; }, ""},
      {"proxy prefix only", [](Config& c) { c.proxy = "http://"; }, ""},
      {"proxy capitals", [](Config& c) { c.proxy = "HTTP://proxy"; }, kProxy},
      {"proxy socks4", [](Config& c) { c.proxy = "socks4://proxy"; }, kProxy},
      {"proxy bare host", [](Config& c) { c.proxy = "proxy:3128"; }, kProxy},
      {"no rule on limits", [](Config& c) {
         // Extreme numbers and a user agent of blanks only must pass together, so a new limit that
         // excludes one of these values fails this row.
         c.speed_limit_kib = UINT64_MAX;
         c.torrent_port = 65535;
         c.torrent_download_limit_kib = UINT64_MAX;
         c.torrent_upload_limit_kib = UINT64_MAX;
         c.user_agent = " \t";
       }, ""},
      // The first failing rule wins, in the rules' order (proxy last).
      {"theme before proxy", [](Config& c) { c.theme = "x"; c.proxy = "ftp://x"; }, kTheme},
      {"dir before retries", [](Config& c) { c.max_retries = 99; c.download_dir = "rel"; }, kDir},
      {"zoom before proxy", [](Config& c) { c.ui_scale = 3.0f; c.proxy = "x"; }, kZoom},
      {"seed before theme", [](Config& c) { c.seed_ratio = -1; c.theme = "x"; }, kSeed},
  };
  // Each row gets a fresh record, so no change carries over to the next. A mismatch is not fatal
  // and prints the row's name, which lets one run show all failing rows.
  for (const Rule& r : rules) {
    Config c = valid_config();
    r.change(c);
    EXPECT_EQ(validation_text(c), r.message) << r.name;
  }
}

// The error has to own its text. The source string is emptied before the error is read, so an
// error that only referred to it would no longer show the message.
TEST(CheckRule, CopiesTheMessage) {
  EXPECT_TRUE(check_rule(true, "x"));
  std::string msg = "Tema desconhecido.";
  auto st = check_rule(false, msg);
  msg.clear();
  ASSERT_FALSE(st);
  EXPECT_EQ(service_error_text(st.error()), "Tema desconhecido.");
}

// No trimming, case folding or prefix match: "dark " and "darkness" both begin with a known theme
// and are still refused.
TEST(IsKnownTheme, ExactBytesOnly) {
  EXPECT_TRUE(is_known_theme("light"));
  EXPECT_TRUE(is_known_theme("dark"));
  for (const char* t : {"", "Light", "DARK", "dark ", "darkness", "system"}) EXPECT_FALSE(is_known_theme(t)) << t;
}

TEST(NarrowToFloat, RoundsToNearestAndSaturatesToInfinity) {
  const double fmax = FLT_MAX;
  // FLT_MAX is 2^128 - 2^104, and the next step of that size would be 2^128. Adding 2^103 lands
  // exactly between the two, and a double holds that sum without rounding. Anything below it
  // rounds down to FLT_MAX; the tie itself goes to the even neighbour, 2^128, which float can't
  // hold, hence infinity.
  const double halfway = fmax + std::ldexp(1.0, 103);
  EXPECT_EQ(narrow_to_float(0.8), 0.8f);
  EXPECT_EQ(narrow_to_float(1.6), 1.6f);
  EXPECT_EQ(narrow_to_float(fmax), FLT_MAX);
  EXPECT_EQ(narrow_to_float(std::nextafter(halfway, 0.0)), FLT_MAX);
  EXPECT_EQ(narrow_to_float(halfway), INFINITY);
  // C++ leaves a plain conversion of a finite double beyond float's range undefined, so the
  // infinities expected here are a promise of the function itself.
  EXPECT_EQ(narrow_to_float(1e300), INFINITY);
  EXPECT_EQ(narrow_to_float(-1e300), -INFINITY);
  EXPECT_EQ(narrow_to_float(-std::nextafter(halfway, 0.0)), -FLT_MAX);
  EXPECT_EQ(narrow_to_float(INFINITY), INFINITY);
  // NaN is unequal even to itself, so EXPECT_EQ could not check this result.
  EXPECT_TRUE(std::isnan(narrow_to_float(NAN)));
  // -0.0 == 0.0 holds, so only the sign bit shows whether the sign survived.
  EXPECT_TRUE(std::signbit(narrow_to_float(-0.0)));
}

// The copy is changed once in place and once by assignment; neither may show through in the source
// record.
TEST(CloneConfig, IsIndependent) {
  Config a = valid_config();
  a.proxy = "http://p";
  Config b = clone_config(a);
  EXPECT_EQ(a, b);
  b.proxy += "x";
  b.download_dir = "/elsewhere";
  EXPECT_EQ(a.proxy, "http://p");
  EXPECT_EQ(a.download_dir, "/tmp/dl");
}

TEST(DefaultConfig, HoldsTheDefaults) {
  Config c = default_config();
  EXPECT_EQ(c.connections_per_download, 8u);
  EXPECT_EQ(c.max_concurrent_downloads, 4u);
  EXPECT_EQ(c.max_connections_per_host, 16u);
  EXPECT_EQ(c.max_retries, 5u);
  EXPECT_FALSE(c.organize);
  EXPECT_TRUE(c.auto_start);
  EXPECT_EQ(c.speed_limit_kib, 0u);
  EXPECT_EQ(c.proxy, "");
  EXPECT_EQ(c.user_agent, "");
  EXPECT_EQ(c.connect_timeout_secs, 15u);
  EXPECT_EQ(c.read_timeout_secs, 30u);
  EXPECT_TRUE(c.torrent_enabled);
  EXPECT_EQ(c.seed_ratio, 0.0);
  EXPECT_EQ(c.torrent_port, 0u);
  EXPECT_EQ(c.torrent_download_limit_kib, 0u);
  EXPECT_EQ(c.torrent_upload_limit_kib, 0u);
  EXPECT_EQ(c.theme, "dark");
  EXPECT_EQ(c.ui_scale, 1.0f);
  EXPECT_FALSE(c.setup_done);
  EXPECT_FALSE(c.launch_at_login);
  // This default varies with the environment, so it is compared with the function that computes it
  // instead of a literal.
  EXPECT_EQ(c.download_dir, default_download_dir());
  // The defaults must pass their own rules, which also requires the computed download folder to be
  // absolute.
  EXPECT_TRUE(validate_config(c));
}

// Replaces any earlier content, as opening for output truncates. The stream is a temporary,
// destroyed at the end of the statement, so the text is flushed before the caller goes on to read
// the file.
void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives "" when the user has no entry or no home. The result is copied because getpwuid may reuse
// its storage on the next call.
std::string passwd_home() {
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(DefaultDownloadDir, FollowsHomeAndUserDirsFile) {
  test::TempDir home;
  test::TempDir other_config;
  const std::string dirs = home / ".config/user-dirs.dirs";
  // Entries that can't be used fall back to Downloads under HOME: commented out, unquoted,
  // relative, or naming the bare home folder. Escapes are undone inside the quotes, so the file
  // text $HOME/a\"b\$c yields a folder named a"b$c.
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // file content, nullopt: no file
    std::string expected;
  } cases[] = {
      {"no file", std::nullopt, home / "Downloads"},
      {"home-relative entry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n",
       home / "Baixados"},
      {"absolute entry", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
      {"spaces around", "  XDG_DOWNLOAD_DIR = \"$HOME/Meus Downloads\"  \n", home / "Meus Downloads"},
      {"shell escapes", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\$c\"\n", home / "a\"b$c"},
      {"last entry wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", home / "two"},
      {"comment only", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", home / "Downloads"},
      {"disabled entry", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
      {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/x\n", home / "Downloads"},
      {"relative value", "XDG_DOWNLOAD_DIR=\"x/y\"\n", home / "Downloads"},
      {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Downloads"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    // Clears what the previous row wrote, so a row without a file may stand anywhere in the table.
    // Removing a file that isn't there returns false and does not throw.
    std::filesystem::remove(dirs);
    if (c.user_dirs) write_file(dirs, *c.user_dirs);
    EXPECT_EQ(default_download_dir(), c.expected) << c.name;
    EXPECT_EQ(default_config().download_dir, c.expected) << c.name;
  }

  // The user-dirs file is read from XDG_CONFIG_HOME when that is absolute.
  write_file(dirs, "XDG_DOWNLOAD_DIR=\"$HOME/from-home-config\"\n");
  // Both files now exist and name different folders, so the result tells which one was read.
  write_file(other_config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/from-xdg\"\n");
  {
    test::ScopedEnv env;
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", other_config.path());
    EXPECT_EQ(default_download_dir(), home / "from-xdg");
    // A relative or empty XDG_CONFIG_HOME counts as unset, and the file below HOME/.config is used
    // again.
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(default_download_dir(), home / "from-home-config");
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(default_download_dir(), home / "from-home-config");
  }
}

// The result without HOME is taken first and serves as the reference: an empty or relative HOME
// must lead to exactly the same folder.
TEST(DefaultDownloadDir, UnusableHomeFallsBackToTheUserDatabase) {
  std::string expected;
  {
    test::ScopedEnv env;
    env.set("HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    expected = default_download_dir();
  }
  if (passwd_home().empty() || passwd_home()[0] != '/') GTEST_SKIP() << "no usable user-database home";
  // Only the beginning is compared, since the account's own user-dirs file may choose the name
  // below its home.
  EXPECT_TRUE(expected.starts_with(passwd_home())) << expected;
  for (const char* home : {"", "relative/home"}) {
    test::ScopedEnv env;
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(default_download_dir(), expected) << "HOME=" << home;
  }
}

// Without any home folder (no HOME and a user id missing from the user
// database) the temporary folder is used; needs root to take such an id.
TEST(DefaultDownloadDir, NoHomeUsesTheTemporaryFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown user id";
  if (getpwuid(54321) != nullptr) GTEST_SKIP() << "user id 54321 exists";
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/tmp/Downloads"},
      {"/var/tmp", "/var/tmp/Downloads"},
      {"", "/tmp/Downloads"},
      {"rel", "/tmp/Downloads"},
  };
  for (const Case& c : cases) {
    // A process that gives up root through setuid can't take it back, so each row runs in a child;
    // its changes to the environment end with it as well.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::unsetenv("HOME");
      if (c.tmpdir)
        ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
      else
        ::unsetenv("TMPDIR");
      // _exit ends the child without running exit handlers or flushing output buffers copied from
      // the parent. Status 0 means the folder matched, 1 that it differed, 2 that the user id
      // could not be taken.
      if (setuid(54321) != 0) _exit(2);
      _exit(default_download_dir() == c.expected ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to read, so WIFEXITED is tested first and such
    // an end counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.expected;
  }
}

}  // namespace
}  // namespace corv
