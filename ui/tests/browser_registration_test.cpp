/*
 * Checks the message shown after the app asks its native host program to register with the
 * browsers. Each test builds a temporary folder with a scripted host, or none, and passes
 * registration_result the path of a program in that folder. The script's standard output decides
 * the browser count on success, and its error output becomes the text on failure. The last test
 * follows the same message through the shared Guarded slot, first directly and then from a spawned
 * registration.
 */
#include "backend/browser_registration.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "stub_programs.hpp"

namespace corv {
namespace {

constexpr const char* kMissing = "O programa corv-native-host não foi encontrado ao lado do app.";

std::string success(int n) {
  return "Pronto. Integração registrada em " + std::to_string(n) +
         " navegador(es). Reinicie o navegador se ele estava aberto.";
}

// A folder standing in for the one that holds the window program.
struct AppFolder {
  test::TempDir dir;
  // Only the path is made up; no corvane file is written, since the folder part is enough to find
  // the host.
  std::string exe() const { return (dir.path() / "corvane").string(); }
  // The host refuses anything but exactly one "--install".
  void host(const std::string& body) const {
    test::write_script(dir.path(), "corv-native-host",
                       "if [ $# -ne 1 ] || [ \"$1\" != --install ]; then echo \"bad args: $*\" >&2; exit 9; fi\n" +
                           body);
  }
};

TEST(BrowserRegistration, CountsPrintedLinesAsBrowsers) {
  struct Case {
    const char* output;
    int browsers;
  };
  // Lines are counted, not interpreted: an unended last line counts, blank lines count, and so
  // does a line that is not valid UTF-8.
  const Case cases[] = {
      {"", 0},
      {"chrome\\nchromium\\nbrave\\n", 3},
      {"chrome\\nbrave", 2},
      {"\\n\\n", 2},
      {"\\377\\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    AppFolder app;
    // The noise on the error stream must not add to the count.
    app.host(std::string("printf '") + c.output + "'\nprintf 'noise\\n' >&2");
    EXPECT_EQ(registration_result(app.exe()), success(c.browsers));
  }
}

TEST(BrowserRegistration, FailureShowsTheTrimmedErrorOutput) {
  struct Case {
    const char* body;
    std::string expected;
  };
  // Standard output is ignored on failure, so the second message ends after the colon. Death by
  // signal takes the same path as a non-zero exit. The byte 0xFF becomes U+FFFD, and the expected
  // literal is split because "b" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"printf '  sem navegadores  \\n' >&2; exit 1", "Não foi possível registrar: sem navegadores"},
      {"printf 'x\\n'; exit 2", "Não foi possível registrar: "},
      {"printf 'morto' >&2; kill -9 $$", "Não foi possível registrar: morto"},
      {"printf 'a\\377b' >&2; exit 1", "Não foi possível registrar: a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AppFolder app;
    app.host(c.body);
    EXPECT_EQ(registration_result(app.exe()), c.expected);
  }
}

TEST(BrowserRegistration, HostOnlyFromTheProgramsOwnFolder) {
  AppFolder app;
  test::TempDir elsewhere;
  // This host would report one browser, so a lookup through PATH would show up as a success
  // message.
  test::write_script(elsewhere.path(), "corv-native-host", "printf 'chrome\\n'");
  test::EnvGuard path("PATH", elsewhere.str());
  EXPECT_EQ(registration_result(app.exe()), kMissing);
  EXPECT_EQ(registration_result(std::nullopt), kMissing);
  EXPECT_EQ(registration_result(std::string("corvane")), kMissing);
}

TEST(BrowserRegistration, HostThatCannotStartGivesTheSystemError) {
  AppFolder app;
  // Without an execute bit the file is found but cannot be started, which gives EACCES, number 13,
  // and not the missing-host message.
  test::write_file(app.dir.path() / "corv-native-host", "#!/bin/sh\nexit 0\n");
  ::chmod((app.dir.path() / "corv-native-host").c_str(), 0644);
  EXPECT_EQ(registration_result(app.exe()), "Não foi possível registrar: Permission denied (os error 13)");
}

TEST(BrowserRegistration, ReportsOnlyWhenAsked) {
  // This test program has no host beside it.
  auto message = std::make_shared<Guarded<std::optional<std::string>>>();
  // Without the flag the slot stays empty even though the host is missing.
  register_browsers(message, false);
  EXPECT_EQ(message->get(), std::nullopt);
  register_browsers(message, true);
  EXPECT_EQ(message->get(), kMissing);

  auto threaded = std::make_shared<Guarded<std::optional<std::string>>>();
  spawn_registration(threaded, true);
  // The deadline turns a message that never arrives into a failed check, not an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!threaded->get() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(threaded->get(), kMissing);
}

}  // namespace
}  // namespace corv
