/*
 * Tests auto-tuning from its smallest step to the whole run: choosing limits from a profile,
 * applying them to a Config, reading the disk kind, timing transfers, and run_auto_tune, which
 * joins these. Nothing here needs a real disk type or the internet. CORV_SYSFS_ROOT points
 * detection at a fake folder tree and CORV_SPEEDTEST_URL points the whole run at a local Python
 * server, so both must be set before the call under test. Where the machine's own processors or
 * disk still show through, the expected tuning is computed from the reported profile.
 */
#include "corv/autotune.hpp"
#include "child_process.hpp"
#include "organizer_test_support.hpp"
#include "test_env.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corv {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- limits

struct TuneCase {
  std::optional<double> mbps;
  std::uint64_t cores;
  std::optional<bool> rotational;
  // In field order: connections per download, concurrent downloads, connections per host.
  Tuning expected;
};

// The speeds sit on both sides of each row boundary: 4.999 still gives {4, 2, 8} and 5.0 already
// gives {6, 3, 12}, so a row includes its lower bound. The host limit is twice the connections per
// download in every expected row, also after a cap: 800 Mbit/s on a rotational disk gives {8, 3,
// 16}, not {8, 3, 32}.
TEST(ChooseTuning, FollowsTheTableAndItsCaps) {
  const TuneCase cases[] = {
      // Row boundaries on a solid-state disk with enough processors.
      {0.0, 8, false, {4, 2, 8}},
      {4.999, 8, false, {4, 2, 8}},
      {5.0, 8, false, {6, 3, 12}},
      {24.999, 8, false, {6, 3, 12}},
      {25.0, 8, false, {8, 4, 16}},
      {99.999, 8, false, {8, 4, 16}},
      {100.0, 8, false, {12, 5, 24}},
      {499.999, 8, false, {12, 5, 24}},
      {500.0, 8, false, {16, 6, 32}},
      {10000.0, 3, false, {16, 6, 32}},
      // Not measured (or failed): counts as 100 Mbit/s.
      {std::nullopt, 8, false, {12, 5, 24}},
      {std::nullopt, 8, std::nullopt, {12, 5, 24}},  // unknown disk: no cap
      // A rotational disk caps at 8 connections and 3 downloads, never raising.
      {3.2, 8, true, {4, 2, 8}},
      {40.0, 8, true, {8, 3, 16}},
      {800.0, 8, true, {8, 3, 16}},
      {std::nullopt, 8, true, {8, 3, 16}},
      // So do one or two processors.
      {800.0, 2, false, {8, 3, 16}},
      {800.0, 1, std::nullopt, {8, 3, 16}},
      {10.0, 2, false, {6, 3, 12}},
      {800.0, 3, std::nullopt, {16, 6, 32}},
  };
  for (const TuneCase& c : cases) {
    Profile p{c.cores, c.rotational, c.mbps};
    // In the failure message -1 marks an absent speed, and an unknown disk prints like a
    // solid-state one.
    EXPECT_EQ(choose_tuning(p), c.expected)
        << "mbps " << c.mbps.value_or(-1) << " cores " << c.cores << " rotational " << c.rotational.value_or(false);
  }
}

TEST(ApplyTuning, ChangesOnlyTheTunedSettings) {
  Config current = default_config();
  current.download_dir = "/tmp/Downloads";
  current.speed_limit_kib = 512;  // saved by someone else while the test ran
  current.theme = "light";
  const Config tuned = apply_tuning(current, Tuning{6, 3, 12}, true);
  // Starting from current rather than from the defaults makes the comparison fail if apply_tuning
  // touches a setting outside the five below.
  Config expected = current;
  expected.connections_per_download = 6;
  expected.max_concurrent_downloads = 3;
  expected.max_connections_per_host = 12;
  expected.organize = true;
  expected.setup_done = true;
  EXPECT_EQ(tuned, expected);
  EXPECT_TRUE(validate_config(tuned).ok());
  // The input already has organize set, so this shows that a false argument clears it instead of
  // leaving it alone.
  EXPECT_FALSE(apply_tuning(tuned, Tuning{6, 3, 12}, false).organize);
}

// ---------------------------------------------------------------- profile

class DetectProfile : public ::testing::Test {
 protected:
  // The order of the members matters: sys is built from tmp, so tmp must be declared first.
  TempDir tmp;
  fs::path sys = tmp / "sys";
  ScopedEnv env;
  // Only the path is set. Each test creates what it needs below it, and the test for an unknown
  // disk relies on nothing being there.
  void SetUp() override { env.set("CORV_SYSFS_ROOT", sys.string()); }

  // The fake sysfs folder of the block device that holds `tmp`.
  fs::path device_dir() {
    // Uses the device number of the real file system under tmp, because detection looks up that
    // same number. Major 8, minor 1 would give dev/block/8:1.
    struct stat st {};
    EXPECT_EQ(::stat(tmp.path().c_str(), &st), 0);
    return sys / "dev" / "block" / (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  }
};

TEST_F(DetectProfile, ReadsTheDiskKind) {
  // Blanks around the digit are ignored. Any other content, even an empty file, reads as not
  // rotational; the unknown state is kept for a missing file.
  struct Case {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {{"1\n", true}, {"0\n", false}, {" 1 ", true}, {"2", false}, {"", false}};
  for (const Case& c : cases) {
    write_file(device_dir() / "queue" / "rotational", c.text);
    const Profile p = detect_profile(tmp / "Downloads" / "not" / "yet");  // nearest existing parent counts
    EXPECT_EQ(p.rotational_disk, c.expected) << c.text;
    EXPECT_GE(p.cores, 1u);
    EXPECT_FALSE(p.mbps.has_value());
  }
}

TEST_F(DetectProfile, APartitionUsesItsWholeDisk) {
  // The device folder exists but has no queue folder of its own, as for a partition, so the answer
  // has to come from one level up.
  fs::create_directories(device_dir());
  write_file(device_dir().parent_path() / "queue" / "rotational", "1\n");
  EXPECT_EQ(detect_profile(tmp.path()).rotational_disk, std::optional<bool>(true));
}

TEST_F(DetectProfile, NoDeviceInformationLeavesTheDiskUnknown) {
  EXPECT_EQ(detect_profile(tmp.path()).rotational_disk, std::nullopt);
  // Neither path leads to an existing absolute parent by name; the search must still end, and end
  // as unknown.
  EXPECT_EQ(detect_profile("").rotational_disk, std::nullopt);
  EXPECT_EQ(detect_profile("relative/missing").rotational_disk, std::nullopt);
}

// ---------------------------------------------------------------- speed test

// The speed-test stand-in in a child process; stopped when destroyed.
class SpeedServer {
 public:
  // Starts the server and waits for its first output line, which holds the port. The tests check
  // started() before they use url().
  explicit SpeedServer(std::vector<std::string> args) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors from staying open in the child next to the
    // copy it gets as its output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string script = std::string(CORV_SOURCE_DIR) + "/records/tests/fixtures/speedtest_server.py";
    args.insert(args.begin(), {"python3", script});
    test::ChildSpec spec;
    spec.argv = std::move(args);
    spec.stdio = {-1, out[1], -1};
    try {
      child_.emplace(spec, SIGTERM);
    } catch (...) {
      ::close(out[0]);
      ::close(out[1]);
      // The destructor does not run when a constructor throws, so both raw descriptors are closed
      // by hand before this.
      throw;
    }
    ::close(out[1]);
    // The read loop ends at a line feed or at end of file. End of file can only come because the
    // parent has closed its write end above; a server that dies early then leaves the port empty
    // instead of blocking the test.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line;
  }
  std::string url() const { return "http://127.0.0.1:" + port_; }
  bool started() const { return !port_.empty(); }

 private:
  std::optional<test::OwnedChild> child_;
  std::string port_;
};

// The local servers must be reached directly, whatever proxy the machine
// running the tests has configured.
class SpeedTest : public ::testing::Test {
 protected:
  ScopedEnv env;
  void SetUp() override {
    // libcurl reads these variables when CURLOPT_PROXY is not set, and measure_speed sets that
    // option only for a client with a proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env.set(name, std::nullopt);
    }
  }
};
using MeasureSpeed = SpeedTest;
using RunAutoTune = SpeedTest;

// Repeats a constant that is private to speed_test.cpp, so the two texts must change together.
constexpr std::string_view connection_closed = "A conexão foi encerrada antes do fim do arquivo";

TEST_F(MeasureSpeed, HasItsFixedShape) {
  EXPECT_EQ(speed_test_requests, 4);
  EXPECT_EQ(speed_test_budget, std::chrono::seconds(6));
  // Four full answers of 40 000 000 bytes make 1280 Mbit. Above about 213 Mbit/s they finish
  // inside the six seconds, and the speed is then taken over the shorter real time.
  EXPECT_EQ(speed_test_path, "/__down?bytes=40000000");
  EXPECT_EQ(default_speed_test_base_url.substr(0, 8), "https://");
}

TEST_F(MeasureSpeed, AFastServer) {
  SpeedServer server({"fast"});
  ASSERT_TRUE(server.started());
  // The extra slash checks that trailing slashes are removed from the base before the path, which
  // starts with one, is added.
  auto mbps = measure_speed(SpeedTestClient{}, server.url() + "/");
  ASSERT_TRUE(mbps.ok()) << mbps.error();
  EXPECT_GT(*mbps, 100.0);
}

TEST_F(MeasureSpeed, ARateLimitedServerLandsInItsRow) {
  // Four connections of 600 000 bytes at 600 000 bytes/s: about 19 Mbit/s,
  // inside the 5 to 25 row.
  SpeedServer server({"rate", "600000", "600000"});
  ASSERT_TRUE(server.started());
  auto mbps = measure_speed(SpeedTestClient{}, server.url());
  ASSERT_TRUE(mbps.ok()) << mbps.error();
  EXPECT_GE(*mbps, 5.0);
  EXPECT_LT(*mbps, 25.0);
  EXPECT_EQ(choose_tuning(Profile{8, false, *mbps}), (Tuning{6, 3, 12}));
}

TEST_F(MeasureSpeed, StopsReadingAtTheBudget) {
  SpeedServer server({"endless"});
  ASSERT_TRUE(server.started());
  const auto start = Clock::now();
  auto mbps = measure_speed(SpeedTestClient{}, server.url(), std::chrono::milliseconds(700));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(mbps.ok()) << mbps.error();
  EXPECT_GT(*mbps, 0.0);
  // The stream has no end, so only the deadline stops it and the call cannot return earlier. The
  // upper bound leaves room for start-up and a slow machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(700));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

// A transfer without a response head is not cut at the deadline. When the head does arrive,
// on_header sees that the 300 ms are over and ends the transfer, so the byte total stays zero and
// the result is the same text as for a dropped connection.
TEST_F(MeasureSpeed, AnAnswerAfterTheBudgetCountsNothing) {
  SpeedServer server({"late", "1.0"});
  ASSERT_TRUE(server.started());
  auto mbps = measure_speed(SpeedTestClient{}, server.url(), std::chrono::milliseconds(300));
  ASSERT_FALSE(mbps.ok());
  EXPECT_EQ(mbps.error(), connection_closed);
}

TEST_F(MeasureSpeed, FailuresAreTheEngineTexts) {
  SpeedServer server({"fail"});
  ASSERT_TRUE(server.started());
  auto closed = measure_speed(SpeedTestClient{}, server.url());
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), connection_closed);

  // Both bad addresses are refused by the URL check before any transfer starts, so the server
  // plays no part here.
  auto scheme = measure_speed(SpeedTestClient{}, "ftp://127.0.0.1");
  ASSERT_FALSE(scheme.ok());
  EXPECT_EQ(scheme.error(), "URL inválida: esquema não suportado: ftp");
  auto garbage = measure_speed(SpeedTestClient{}, "not a url");
  ASSERT_FALSE(garbage.ok());
  // The detail after the prefix can come from libcurl, so only the prefix is compared.
  EXPECT_EQ(garbage.error().rfind("URL inválida: ", 0), 0u);
}

TEST(SpeedTestClientOptions, ComeFromTheSettings) {
  Config c = default_config();
  SpeedTestClient none = speed_test_client(c);
  // The default settings hold empty texts, which must become absent options: measure_speed then
  // sets no proxy and uses its own user agent.
  EXPECT_FALSE(none.proxy);
  EXPECT_FALSE(none.user_agent);
  c.proxy = "socks5://127.0.0.1:9050";
  c.user_agent = "  Navegador/1.0 \t";
  c.connect_timeout_secs = 3;
  c.read_timeout_secs = 9;
  SpeedTestClient set = speed_test_client(c);
  EXPECT_EQ(set.proxy, "socks5://127.0.0.1:9050");
  EXPECT_EQ(set.user_agent, "Navegador/1.0");
  EXPECT_EQ(set.connect_timeout, std::chrono::seconds(3));
  EXPECT_EQ(set.read_timeout, std::chrono::seconds(9));
}

// ---------------------------------------------------------------- whole run

TEST_F(RunAutoTune, WithoutMeasuringUsesTheHundredMegabitRow) {
  TempDir tmp;
  env.set("CORV_SYSFS_ROOT", (tmp / "sys").string());
  Config c = default_config();
  c.download_dir = tmp.path().string();
  const Tuned t = run_auto_tune(c, false, SpeedTestClient{});
  EXPECT_FALSE(t.measure_failed);
  EXPECT_FALSE(t.profile.mbps);
  EXPECT_EQ(t.profile.rotational_disk, std::nullopt);
  EXPECT_EQ(t.tuning, choose_tuning(Profile{t.profile.cores, std::nullopt, 100.0}));
  // The processor count is the real one. With one or two the cap applies and gives {8, 3, 16}, so
  // the plain row is checked only from three upwards.
  if (t.profile.cores >= 3) {
    EXPECT_EQ(t.tuning, (Tuning{12, 5, 24}));
  }
}

TEST_F(RunAutoTune, AFailedMeasurementIsReportedNotFatal) {
  SpeedServer server({"fail"});
  ASSERT_TRUE(server.started());
  env.set("CORV_SPEEDTEST_URL", server.url());
  Config c = default_config();
  // The root folder exists on any machine, but its disk kind is unknown to the test; the expected
  // tuning therefore reuses the reported profile.
  c.download_dir = "/";
  const Tuned t = run_auto_tune(c, true, SpeedTestClient{});
  EXPECT_TRUE(t.measure_failed);
  EXPECT_FALSE(t.profile.mbps);
  EXPECT_EQ(t.tuning, choose_tuning(Profile{t.profile.cores, t.profile.rotational_disk, 100.0}));
}

TEST_F(RunAutoTune, AMeasuredSpeedIsReported) {
  SpeedServer server({"fast"});
  ASSERT_TRUE(server.started());
  env.set("CORV_SPEEDTEST_URL", server.url());
  Config c = default_config();
  c.download_dir = "/";
  const Tuned t = run_auto_tune(c, true, SpeedTestClient{});
  EXPECT_FALSE(t.measure_failed);
  ASSERT_TRUE(t.profile.mbps);
  EXPECT_EQ(t.tuning, choose_tuning(t.profile));
}

}  // namespace
}  // namespace corv
