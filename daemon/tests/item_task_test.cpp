// What an item task records: finished, failed (probe, header, status) and
// the scheduler run that follows.
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

json list(Client& c) { return c.request(R"({"type":"list"})")["items"]; }

class ItemTask : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestHttpServer; }
  static void TearDownTestSuite() { delete server_; }

  // Adds one item and waits until it is completed or failed.
  json run_one(Daemon& daemon, const json& add) {
    Client c = daemon.connect();
    json reply = c.request(add.dump());
    EXPECT_EQ(reply["type"], "added") << reply;
    json item;
    EXPECT_TRUE(eventually([&] {
      for (const auto& i : list(c)) {
        if (i["id"] == reply["id"] && (i["status"] == "completed" || i["status"] == "failed")) item = i;
      }
      return !item.is_null();
    }, std::chrono::seconds(20)));
    return item;
  }

  static TestHttpServer* server_;
};
TestHttpServer* ItemTask::server_ = nullptr;

TEST_F(ItemTask, FinishedDownloadRecordsPathAndSize) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  json item = run_one(daemon, {{"type", "add"}, {"url", server_->url("/dir/data.bin?size=300000")}});
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(item["downloaded"], 300000);
  EXPECT_EQ(item["total"], 300000);
  EXPECT_TRUE(item["error"].is_null());
  EXPECT_EQ(item["file_name"], "data.bin");
  EXPECT_EQ(item["path"], (home.downloads() / "data.bin").string());
  EXPECT_TRUE(read_file(home.downloads() / "data.bin") == expected_body(300000));
  // Saved right after the final update.
  EXPECT_TRUE(eventually([&] { return home.queue()[0] == item; })) << home.queue();
}

TEST_F(ItemTask, OrganizeOnMovesTheFinishedFileIntoItsCategory) {
  Home home;
  home.write_config("organize = true\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  json item = run_one(daemon, {{"type", "add"}, {"url", server_->url("/pack.zip?size=5000")}});
  ASSERT_EQ(item["status"], "completed") << item;
  fs::path path = item["path"].get<std::string>();
  EXPECT_EQ(path.parent_path().parent_path(), home.downloads()) << path;
  EXPECT_TRUE(read_file(path) == expected_body(5000));
  EXPECT_FALSE(fs::exists(home.downloads() / "pack.zip"));
  EXPECT_EQ(item["downloaded"], 5000);
}

struct FailureCase {
  const char* name;
  std::string path;
  json headers;
  std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ItemFailure : public ItemTask, public testing::WithParamInterface<FailureCase> {};

TEST_P(ItemFailure, BecomesFailedWithTheEngineText) {
  const auto& c = GetParam();
  Home home;
  home.write_config("max_retries = 0\n");
  Daemon daemon(home, {"CORV_LOG=corv_daemon::queue=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  json item = run_one(daemon, {{"type", "add"}, {"url", server_->url(c.path)}, {"headers", c.headers}});
  EXPECT_EQ(item["status"], "failed");
  EXPECT_EQ(item["error"], c.error);
  EXPECT_TRUE(eventually([&] { return home.queue()[0]["error"] == c.error; })) << home.queue();
  std::string out = daemon.out();
  EXPECT_NE(out.find("corv_daemon::queue: Download " + std::to_string(item["id"].get<int>()) + " falhou: " + c.error),
            std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ItemFailure,
    testing::Values(
        FailureCase{"ProbeNotFound", "/gone.bin?status=404", json::array(), "O servidor respondeu com o status 404"},
        FailureCase{"BadHeaderName", "/h.bin", json::array({json::array({"Bad Name", "x"})}), "Cabeçalho inválido: Bad Name"},
        FailureCase{"BadHeaderValue", "/h.bin", json::array({json::array({"X-Ok", "a\u00e7"})}), "Cabeçalho inválido: X-Ok"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ItemTask, ChecksumMismatchFailsAndResumeRetries) {
  Home home;
  home.write_config("max_retries = 0\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  json item = run_one(daemon, {{"type", "add"},
                               {"url", server_->url("/sum.bin?size=1000")},
                               {"sha256", std::string(64, '0')}});
  EXPECT_EQ(item["status"], "failed");
  EXPECT_TRUE(item["error"].get<std::string>().starts_with("Checksum incorreto: esperado ")) << item;

  Client c = daemon.connect();
  ASSERT_EQ(c.request(json{{"type", "resume"}, {"id", item["id"]}}.dump())["type"], "done");
  // Started again at once; it fails the same way and keeps its error text.
  EXPECT_TRUE(eventually([&] {
    json i = list(c)[0];
    return i["status"] == "failed" && i["error"].is_string();
  }));
}

TEST_F(ItemTask, NextQueuedItemStartsWhenOneEnds) {
  Home home;
  home.write_config("max_concurrent_downloads = 1\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  for (int i = 0; i < 3; ++i) {
    c.request(json{{"type", "add"}, {"url", server_->url("/seq" + std::to_string(i) + ".bin?size=50000")}}.dump());
  }
  EXPECT_TRUE(eventually([&] {
    json items = list(c);
    return std::all_of(items.begin(), items.end(), [](const json& i) { return i["status"] == "completed"; });
  }));
}

}  // namespace
}  // namespace corv::test
