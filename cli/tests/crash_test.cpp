// kill -9 of `corv get` at seeded random moments of segmented downloads,
// each followed by the same command again: the resume record is always
// whole JSON and every file ends byte-identical.
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "crash_plan.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corv {
namespace {

namespace fs = std::filesystem;

TEST(Crash, KilledGetResumesToTheSameBytes) {
  test::CrashPlan plan("corv get crash test");
  test::TempDir root, out;
  constexpr std::uint64_t kSize = 12'000'000;
  const std::string body = test::expected_body(kSize);
  test::Nginx server(root.path(), "1m");

  // Files one after another, each killed up to five times and then run to
  // its end, until the planned number of kills has landed in a download.
  int kills = 0, checked = 0, records = 0;
  for (int f = 0; kills < plan.kills(); ++f) {
    const std::string name = "f" + std::to_string(f) + ".bin";
    test::write_file(root / name, body);
    const std::vector<std::string> args = {clitest::corv_bin(), "get", "-c", "4", "-o", out.path().string(),
                                           server.url("/" + name)};
    bool finished = false;
    for (int k = 0; k < 5 && kills < plan.kills() && !finished; ++k) {
      clitest::Child child(args, clitest::proxy_free_env());
      const auto deadline = std::chrono::steady_clock::now() + plan.next_delay(20, 1500);
      while (std::chrono::steady_clock::now() < deadline && !child.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const bool was_running = !child.ended();
      child.signal(SIGKILL);
      auto r = child.wait();
      if (was_running) ++kills;
      // A record left behind by a killed run is whole, never half written.
      if (fs::exists(out / (name + ".part.json"))) {
        ++records;
        const std::string text = test::read_file(out / (name + ".part.json"));
        nlohmann::json parsed;
        EXPECT_NO_THROW(parsed = nlohmann::json::parse(text)) << plan.replay() << "\n" << text;
      }
      if (!was_running) {
        EXPECT_EQ(r.status, 0) << plan.replay() << "\n" << r.err;
        finished = true;  // ended before the kill
      }
    }
    if (!finished) {
      auto r = clitest::run_corv({"get", "-c", "4", "-o", out.path().string(), server.url("/" + name)},
                                 clitest::proxy_free_env());
      ASSERT_EQ(r.status, 0) << plan.replay() << "\n" << r.err;
    }
    EXPECT_TRUE(test::read_file(out / name) == body) << plan.replay() << " file " << name;
    EXPECT_FALSE(fs::exists(out / (name + ".part"))) << plan.replay();
    EXPECT_FALSE(fs::exists(out / (name + ".part.json"))) << plan.replay();
    ++checked;
    fs::remove(root / name);
    fs::remove(out / name);
  }
  std::fprintf(stderr, "corv get crash test: %d kills, %d resume records read, %d files checked\n", kills, records,
               checked);
}

}  // namespace
}  // namespace corv
