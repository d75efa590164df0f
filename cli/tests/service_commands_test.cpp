// The service commands against the real corv-daemon, with downloads from the
// engine's fixture HTTP server.
#include "eventually.hpp"
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corv {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class ServiceCommands : public testing::Test {
 protected:
  test::TestHttpServer server;
  test::TempDir root;
  fs::path work = root.path() / "work";
  std::unique_ptr<clitest::Child> daemon;

  std::map<std::string, std::optional<std::string>> env() const {
    auto e = clitest::proxy_free_env();
    e["HOME"] = (root.path() / "home").string();
    e["XDG_CONFIG_HOME"] = (root.path() / "config").string();
    e["XDG_DATA_HOME"] = (root.path() / "data").string();
    e["XDG_RUNTIME_DIR"] = (root.path() / "run").string();
    return e;
  }

  void SetUp() override {
    for (const char* d : {"home", "run", "daemon-cwd", "work"}) fs::create_directories(root.path() / d);
    // The service runs in another folder than the client.
    daemon = std::make_unique<clitest::Child>(std::vector<std::string>{std::string(CORV_BIN_DIR) + "/corv-daemon"},
                                              env(), (root.path() / "daemon-cwd").string());
    ASSERT_TRUE(eventually([&] { return corv({"list"}).status == 0; })) << "the service did not answer";
  }

  void TearDown() override {
    if (daemon) {
      daemon->signal(SIGTERM);
      daemon->wait();
    }
  }

  clitest::ProcessResult corv(std::vector<std::string> args) {
    return clitest::run_corv(std::move(args), env(), work.string());
  }

  std::string listing() { return corv({"list"}).out; }
};

TEST_F(ServiceCommands, AddListPauseResumeRemove) {
  const std::string slow = server.url("/slow.bin?size=8000000&trickle=50&trickle_bytes=4096");
  auto added = corv({"add", "-o", "rel", slow});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Adicionado: #1\n");
  EXPECT_EQ(added.err, "");

  // The relative folder is the client's, not the service's.
  const fs::path part = work / "rel" / "slow.bin.part";
  ASSERT_TRUE(eventually([&] {
    const std::string l = listing();
    return l.rfind("#1    Downloading  ", 0) == 0 && l.find("%  " + slow + "\n") != std::string::npos &&
           fs::exists(part);
  })) << listing();
  EXPECT_FALSE(fs::exists(root.path() / "daemon-cwd" / "rel"));

  auto paused = corv({"pause", "1"});
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "Pronto.\n");
  EXPECT_EQ(listing().rfind("#1    Paused       ", 0), 0u) << listing();

  auto resumed = corv({"resume", "1"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "Pronto.\n");
  ASSERT_TRUE(eventually([&] { return listing().rfind("#1    Downloading  ", 0) == 0; })) << listing();

  ASSERT_EQ(corv({"pause", "1"}).out, "Pronto.\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(work / "rel" / "slow.bin.part.json"); }));
  auto removed = corv({"remove", "1", "--delete-partial"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Pronto.\n");
  EXPECT_EQ(listing(), "");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(work / "rel" / "slow.bin.part.json"));

  auto unknown = corv({"pause", "1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Erro: Download 1 não encontrado.\n");
}

TEST_F(ServiceCommands, AddedDownloadCompletesIntoTheRelativeFolder) {
  const std::string url = server.url("/small.bin?size=200000");
  auto added = corv({"add", "-o", "sub/dir", url});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Adicionado: #1\n");
  ASSERT_TRUE(eventually([&] { return listing() == "#1    Completed     100%  " + url + "\n"; })) << listing();
  EXPECT_EQ(test::read_file(work / "sub" / "dir" / "small.bin"), test::expected_body(200000));
}

// Whether no download holds the lock on this data file now.
bool lock_free(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The bytes a resume record counts as written; 0 while it cannot be read.
std::uint64_t recorded_bytes(const fs::path& record) {
  auto parsed = nlohmann::json::parse(test::read_file(record), nullptr, false);
  std::uint64_t done = 0;
  if (parsed.is_object() && parsed["segments"].is_array()) {
    for (const auto& segment : parsed["segments"]) done += segment.value("done", std::uint64_t{0});
  }
  return done;
}

// An item of the service waits paused half-way on Y.bin; `corv get` of
// another address of the same file name into its folder finishes beside it
// as "Y (1).bin" without touching the item's work files, and the item then
// resumes from where it stopped.
TEST_F(ServiceCommands, GetBesideAPausedItemOfTheSameName) {
  const fs::path dl = work / "dl";
  const fs::path part = dl / "Y.bin.part";
  const fs::path record = dl / "Y.bin.part.json";
  const std::uint64_t size = 2'000'000;
  const std::string slow = server.url("/a/Y.bin?size=2000000&trickle=20&trickle_bytes=16384");
  ASSERT_EQ(corv({"add", "-o", dl.string(), slow}).status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && recorded_bytes(record) > 0; })) << listing();
  ASSERT_EQ(corv({"pause", "1"}).status, 0);
  // The item's task has ended once the lock on its data file is free.
  ASSERT_TRUE(eventually([&] { return lock_free(part); }));
  const std::string part_bytes = test::read_file(part);
  const std::string record_bytes = test::read_file(record);

  auto got = corv({"get", "-o", dl.string(), server.url("/b/Y.bin?size=20000")});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "\nConcluído: " + (dl / "Y (1).bin").string() + "\n");
  EXPECT_EQ(test::read_file(dl / "Y (1).bin"), test::expected_body(20000));
  EXPECT_TRUE(test::read_file(part) == part_bytes) << "the item's data file was touched";
  EXPECT_EQ(test::read_file(record), record_bytes);

  server.reset();
  ASSERT_EQ(corv({"resume", "1"}).status, 0);
  ASSERT_TRUE(eventually([&] { return listing().rfind("#1    Completed", 0) == 0; })) << listing();
  EXPECT_EQ(test::read_file(dl / "Y.bin"), test::expected_body(size));
  // Only the rest was fetched: no request of its data starts at byte 0.
  for (const auto& request : nlohmann::json::parse(server.log_json())) {
    if (!request["path"].get<std::string>().starts_with("/a/Y.bin")) continue;
    for (const auto& header : request["headers"]) {
      if (header[0] != "Range") continue;
      const std::string range = header[1];
      EXPECT_TRUE(range == "bytes=0-0" || !range.starts_with("bytes=0-")) << range;
    }
  }
  EXPECT_EQ(test::read_file(dl / "Y (1).bin"), test::expected_body(20000));
}

}  // namespace
}  // namespace corv
