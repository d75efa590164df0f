// `corv get` end to end against the engine's fixture HTTP server.
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "descriptors.hpp"
#include "eventually.hpp"
#include "stalling_server.hpp"
#include "test_server.hpp"

#include "corv/download.hpp"
#include "corv/resume_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

namespace corv {
namespace {

namespace fs = std::filesystem;

const std::string kPause = "\nPausado. Rode o mesmo comando para retomar.\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class GetCommand : public testing::Test {
 protected:
  test::TestHttpServer server;
  test::TempDir dir;

  std::vector<std::string> corv(std::vector<std::string> args) {
    args.insert(args.begin(), clitest::corv_bin());
    return args;
  }

  // The log of requests for one path, without the control requests.
  std::vector<nlohmann::json> requests_for(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : nlohmann::json::parse(server.log_json())) {
      if (r["path"].get<std::string>().rfind(path, 0) == 0) out.push_back(r);
    }
    return out;
  }

  // Runs `args` until some data has come, then presses Ctrl-C once.
  void pause_half_way(const std::vector<std::string>& args, std::optional<mode_t> umask = {}) {
    clitest::Child child(args, clitest::proxy_free_env(), dir.path().string(), std::nullopt, umask);
    ASSERT_TRUE(child.wait_for_err([](const std::string& err) {
      return err.find(" KiB / ") != std::string::npos || err.find(" MiB / ") != std::string::npos;
    }));
    child.signal(SIGINT);
    auto r = child.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ends_with(r.err, kPause)) << r.err;
  }

  static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      if (h[0].get<std::string>() == name) return h[1].get<std::string>();
    }
    return std::nullopt;
  }
};

TEST_F(GetCommand, SegmentedDownloadIsByteIdentical) {
  const std::uint64_t size = 3'000'000;
  const fs::path out = dir.path() / "new" / "folder";  // created by the download
  auto r = clitest::run_corv({"get", "-c", "4", "-o", out.string(), server.url("/seg.bin?size=3000000")},
                             clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (out / "seg.bin").string() + "\n");
  EXPECT_EQ(test::read_file(out / "seg.bin"), test::expected_body(size));
  EXPECT_FALSE(fs::exists(out / "seg.bin.part.json"));
  // Progress lines only: each redraw erases the line, none ends it.
  EXPECT_EQ(r.err.rfind("\r\x1b[2K", 0), 0u);
  EXPECT_EQ(r.err.find('\n'), std::string::npos);
  bool ranged = false;
  for (const auto& req : requests_for("/seg.bin")) {
    auto range = header(req, "Range");
    if (range && *range != "bytes=0-0") ranged = true;
  }
  EXPECT_TRUE(ranged);
}

// Its soft limit lowered under what it holds while the server keeps the
// probe waiting, `corv get` meets a shortage at its next open: it says so,
// waits, and once the limit is back it downloads the file, with no retries
// of its own to spend on it.
TEST_F(GetCommand, WaitsOutAShortageOfDescriptors) {
  const std::uint64_t size = 2'000'000;
  auto env = clitest::proxy_free_env();
  env["CORV_LOG"] = "warn";
  clitest::Child child(corv({"get", "--retries", "0", "-o", dir.path().string(),
                             server.url("/short.bin?size=2000000&delay_head=3000")}),
                       env, dir.path().string());
  // The probe's connection is open and waiting: the count holds still.
  int held = 0;
  ASSERT_TRUE(test::eventually([&] {
    held = test::open_descriptors(child.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return held > 3 && held == test::open_descriptors(child.pid());
  }));
  rlimit limit{};
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  // Less than it holds by the probe's connection (its socket and wake-up
  // pair): whatever it opens next, once the probe is over, fails.
  const rlimit low{static_cast<rlim_t>(held - 3), limit.rlim_max};
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  EXPECT_TRUE(child.wait_for_err(std::string("Too many open files"), std::chrono::seconds(30)));
  EXPECT_FALSE(child.ended());
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  auto r = child.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "short.bin").string() + "\n");
  EXPECT_EQ(test::read_file(dir.path() / "short.bin"), test::expected_body(size));
}

TEST_F(GetCommand, CtrlCPausesAndTheSameCommandResumes) {
  const std::uint64_t size = 6'000'000;
  const std::string url = server.url("/slow.bin?size=6000000&trickle=10&trickle_bytes=8192");
  const auto args = corv({"get", "-o", dir.path().string(), url});
  {
    clitest::Child child(args, clitest::proxy_free_env(), dir.path().string());
    // Wait until a whole KiB has arrived, then press Ctrl-C twice.
    ASSERT_TRUE(child.wait_for_err([](const std::string& err) {
      return err.find(" KiB / ") != std::string::npos || err.find(" MiB / ") != std::string::npos;
    }));
    child.signal(SIGINT);
    // Every later Ctrl-C while the download winds down changes nothing.
    while (!child.ended()) {
      child.signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto r = child.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ends_with(r.err, kPause)) << r.err;
    // The pause line is written once and no progress line follows it.
    EXPECT_EQ(r.err.find(kPause), r.err.size() - kPause.size());
  }
  ASSERT_TRUE(fs::exists(dir.path() / "slow.bin.part"));
  ASSERT_TRUE(fs::exists(dir.path() / "slow.bin.part.json"));

  const std::string record = test::read_file(dir.path() / "slow.bin.part.json");

  server.reset();
  clitest::Child again(args, clitest::proxy_free_env(), dir.path().string());
  auto r = again.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "slow.bin").string() + "\n");
  EXPECT_EQ(test::read_file(dir.path() / "slow.bin"), test::expected_body(size));
  EXPECT_FALSE(fs::exists(dir.path() / "slow.bin.part.json"));
  // Only the rest was fetched: every data request starts past byte 0.
  int data_requests = 0;
  for (const auto& req : requests_for("/slow.bin")) {
    auto range = header(req, "Range");
    ASSERT_TRUE(range.has_value());
    if (*range == "bytes=0-0") continue;  // the probe
    ++data_requests;
    ASSERT_EQ(range->rfind("bytes=", 0), 0u);
    EXPECT_GT(std::stoull(range->substr(6)), 0u) << *range << "\nresume record: " << record;
  }
  EXPECT_GT(data_requests, 0);
}

// A `corv get` whose name another address's paused work files hold goes
// under the next free name; the same command again resumes there, also once
// the other download has finished under the first name meanwhile.
TEST_F(GetCommand, HeldNameResumesWhereItWent) {
  const std::uint64_t size = 2'000'000;
  const std::string query = "?size=2000000&trickle=10&trickle_bytes=8192";
  const auto first = corv({"get", "-o", dir.path().string(), server.url("/first/Y.bin" + query)});
  const auto second = corv({"get", "-o", dir.path().string(), server.url("/second/Y.bin" + query)});
  pause_half_way(first);
  const std::string first_record = test::read_file(dir.path() / "Y.bin.part.json");
  pause_half_way(second);
  EXPECT_EQ(test::read_file(dir.path() / "Y.bin.part.json"), first_record);
  ASSERT_TRUE(fs::exists(dir.path() / "Y (1).bin.part.json"));

  auto r = clitest::run_corv({"get", "-o", dir.path().string(), server.url("/first/Y.bin" + query)},
                             clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "Y.bin").string() + "\n");

  server.reset();
  r = clitest::run_corv({"get", "-o", dir.path().string(), server.url("/second/Y.bin" + query)},
                        clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "Y (1).bin").string() + "\n");
  EXPECT_EQ(test::read_file(dir.path() / "Y (1).bin"), test::expected_body(size));
  EXPECT_EQ(test::read_file(dir.path() / "Y.bin"), test::expected_body(size));
  // Only the rest was fetched: every data request starts past byte 0.
  for (const auto& req : requests_for("/second/Y.bin")) {
    auto range = header(req, "Range");
    ASSERT_TRUE(range.has_value());
    if (*range == "bytes=0-0") continue;  // the probe
    EXPECT_FALSE(range->starts_with("bytes=0-")) << *range;
  }
}

// Under umask 000 nothing `corv get` makes may be written by others: not
// the missing folders it makes (the organizer and the torrent checks would
// refuse them afterwards), not its work files while paused, not the file.
TEST_F(GetCommand, UnderAnOpenUmaskWhatItMakesIsItsOwnAlone) {
  const fs::path out = dir.path() / "a" / "b";
  const auto args = corv({"get", "-o", out.string(), server.url("/u.bin?size=2000000&trickle=10&trickle_bytes=8192")});
  const auto opened_to_others = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        found.push_back(fmt::format("{} ({:o})", e.path().string(), st.st_mode & 07777));
      }
    }
    return found;
  };
  pause_half_way(args, 0);
  ASSERT_TRUE(fs::exists(out / "u.bin.part.json"));
  EXPECT_EQ(opened_to_others(), std::vector<std::string>{});
  clitest::Child again(args, clitest::proxy_free_env(), dir.path().string(), std::nullopt, 0);
  auto r = again.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (out / "u.bin").string() + "\n");
  EXPECT_EQ(opened_to_others(), std::vector<std::string>{});
}

// A `corv get` working under "setup (1).bin" (another address's record
// holds "setup.bin") that finds that name and the next ones finished by
// others when it ends finishes as "setup (5).bin", the next free name of the
// name it wanted, not as "setup (1) (1).bin".
TEST_F(GetCommand, WorkNameTakenAtTheEndGoesOnInTheWishedNamesSequence) {
  State theirs;
  theirs.url = parse_download_url(server.url("/theirs/setup.bin"))->text;
  theirs.size = 1000;
  theirs.segments = {{0, 999, 0}};
  test::write_file(dir.path() / "setup.bin.part.json", state_to_json(theirs));
  const auto args = corv({"get", "-o", dir.path().string(),
                          server.url("/mine/setup.bin?size=2000000&trickle=10&trickle_bytes=8192")});
  pause_half_way(args);
  ASSERT_TRUE(fs::exists(dir.path() / "setup (1).bin.part.json"));
  for (int n = 1; n <= 4; ++n) test::write_file(dir.path() / fmt::format("setup ({}).bin", n), "another's");

  auto r = clitest::run_corv({args.begin() + 1, args.end()}, clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "setup (5).bin").string() + "\n");
  EXPECT_TRUE(test::read_file(dir.path() / "setup (5).bin") == test::expected_body(2000000));
}

TEST_F(GetCommand, ZeroConnectionsStillDownloads) {
  auto r = clitest::run_corv({"get", "-c", "0", "-o", dir.path().string(), server.url("/z.bin?size=500000")},
                             clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dir.path() / "z.bin"), test::expected_body(500000));
}

TEST_F(GetCommand, RefererAndUserAgentArriveAsGiven) {
  auto r = clitest::run_corv({"get", "-o", dir.path().string(), "--referer", "http://ref.example/page",
                              "--user-agent", "Agente/2.0", "--name", "named.bin",
                              server.url("/h.bin?size=1000")},
                             clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir.path() / "named.bin").string() + "\n");
  auto requests = requests_for("/h.bin");
  ASSERT_FALSE(requests.empty());
  for (const auto& req : requests) {
    EXPECT_EQ(header(req, "Referer"), "http://ref.example/page");
    EXPECT_EQ(header(req, "User-Agent"), "Agente/2.0");
    std::vector<std::string> names;
    for (const auto& h : req["headers"]) names.push_back(h[0].get<std::string>());
    auto referer = std::find(names.begin(), names.end(), "Referer");
    auto agent = std::find(names.begin(), names.end(), "User-Agent");
    EXPECT_LT(referer, agent);
  }
}

TEST_F(GetCommand, FailuresEndWithTheEngineTextAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err_tail;
  };
  const std::vector<Case> cases = {
      {{server.url("/missing?status=404")}, "\nErro: O servidor respondeu com o status 404\n"},
      {{"magnet:?xt=urn:btih:abc"}, "\nErro: URL inválida: esquema não suportado: magnet\n"},
      {{"--sha256", std::string(64, '0'), server.url("/sum.bin?size=100")},
       "\nErro: Checksum incorreto: esperado " + std::string(64, '0') + ", obtido "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", "--retries", "0", "-o", dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = clitest::run_corv(args, clitest::proxy_free_env());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const auto at = r.err.find(c.err_tail);
    ASSERT_NE(at, std::string::npos) << r.err;
    // Nothing but the end of that one line after the outcome.
    EXPECT_EQ(r.err.find('\r', at), std::string::npos) << r.err;
    EXPECT_TRUE(ends_with(r.err, "\n"));
  }
}

TEST_F(GetCommand, RetryWarningsOnlyWhenTheLogFilterSelectsThem) {
  struct Case {
    std::optional<std::string> corv_log;
    std::optional<std::string> no_color;
    bool warning_shown;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, false},
      {"corv_core::engine=warn", "1", true, false},
      {"corv_core::engine=warn", "", true, true},  // NO_COLOR set but empty: colour stays
  };
  int n = 0;
  for (const auto& c : cases) {
    auto env = clitest::proxy_free_env();
    env["CORV_LOG"] = c.corv_log;
    env["NO_COLOR"] = c.no_color;
    // The first data request answers 503 once; the retry succeeds.
    const std::string url = server.url(fmt::format("/r{}.bin?size=1000&ranges=0&fail=1&fail_probe=0", n++));
    auto r = clitest::run_corv({"get", "-o", dir.path().string(), url}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool warned = r.err.find("corv_core::engine: Falha no download, tentando de novo: O servidor respondeu com "
                                   "o status 503\n") != std::string::npos;
    EXPECT_EQ(warned, c.warning_shown) << r.err;
    // Colour codes are escape sequences other than the progress line's erase.
    std::string without_erase = r.err;
    for (auto at = without_erase.find("\x1b[2K"); at != std::string::npos; at = without_erase.find("\x1b[2K")) {
      without_erase.erase(at, 4);
    }
    EXPECT_EQ(without_erase.find('\x1b') != std::string::npos, c.coloured) << r.err;
  }
}

TEST_F(GetCommand, UnknownSizeShowsNoPercentage) {
  // No length and no ranges: the size stays unknown to the end. Sent slowly
  // enough for lines to be drawn while data arrives.
  auto r = clitest::run_corv({"get", "-o", dir.path().string(),
                              server.url("/nl.bin?size=300000&nolength=1&ranges=0&trickle=20&trickle_bytes=16384")},
                             clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dir.path() / "nl.bin"), test::expected_body(300000));
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" / "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" KiB  "), std::string::npos) << r.err;
}

// Ctrl-C while the server keeps the very first request waiting (the probe):
// `corv get` pauses at once instead of sitting out the read time-out.
TEST(GetCtrlC, StopsPromptlyWhileTheServerStalls) {
  for (const auto trickle : {std::chrono::milliseconds(0), std::chrono::milliseconds(2000)}) {
    SCOPED_TRACE(trickle.count());
    test::StallingServer server(trickle);
    test::TempDir dir;
    clitest::Child child({clitest::corv_bin(), "get", server.url("/stuck.bin"), "-o", dir.path().string()},
                         clitest::proxy_free_env(), dir.path().string());
    ASSERT_TRUE(test::eventually([&] { return server.accepted() > 0; }));
    const auto pressed = std::chrono::steady_clock::now();
    child.signal(SIGINT);
    // The read time-out of `corv get` is 30 s; a cancelled request ends at once.
    EXPECT_TRUE(test::eventually([&] { return child.ended(); }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
    auto r = child.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.err, kPause)) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "stuck.bin.part"));
  }
}

}  // namespace
}  // namespace corv
