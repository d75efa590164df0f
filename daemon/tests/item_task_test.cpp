// What an item task records: finished, failed (probe, header, status) and
// the scheduler run that follows; the folder it resumes in.
#include "daemon_harness.hpp"

#include "corv/download.hpp"
#include "corv/folder_identity.hpp"
#include "corv/resume_state.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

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

// Whether no download holds the lock on this data file now.
bool lock_free(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

json item_with_id(Client& c, const json& id) {
  for (const auto& i : list(c)) {
    if (i["id"] == id) return i;
  }
  return json();
}

// Item A paused half-way on Y.bin, and the service started again with A's
// count stored as it was, or with none at all (what a kill before the queue
// was saved leaves). Item B, another file of the same name, is added into
// the same folder: B must not take A's work files but finish beside them as
// "Y (1).bin", keeping that name, and A then resumes from where it stopped.
struct PausedCase {
  const char* name;
  bool count_stored;
};

void PrintTo(const PausedCase& c, std::ostream* os) { *os << c.name; }

class PausedItemOfTheSameName : public ItemTask, public testing::WithParamInterface<PausedCase> {};

TEST_P(PausedItemOfTheSameName, NewItemFinishesBesideItsWorkFiles) {
  Home home;
  // Slow enough to pause A half-way.
  home.write_config("speed_limit_kib = 256\n");
  std::optional<Daemon> daemon(std::in_place, home);
  ASSERT_TRUE(daemon->ready()) << daemon->err();
  std::optional<Client> c(std::in_place, home.socket());
  const fs::path dest = home.downloads();
  const fs::path part = dest / "Y.bin.part";
  const fs::path record = dest / "Y.bin.part.json";

  json a = c->request(json{{"type", "add"}, {"url", server_->url("/a/Y.bin?size=3000000")}}.dump());
  ASSERT_EQ(a["type"], "added") << a;
  ASSERT_TRUE(eventually([&] {
    return item_with_id(*c, a["id"])["downloaded"].get<std::uint64_t>() > 100000 && fs::exists(record);
  }));
  ASSERT_EQ(c->request(json{{"type", "pause"}, {"id", a["id"]}}.dump())["type"], "done");
  // The task has ended once the lock on the data file is free; its last
  // record is written by then.
  ASSERT_TRUE(eventually([&] { return lock_free(part); }));
  const std::string part_bytes = read_file(part), record_bytes = read_file(record);
  c.reset();
  ASSERT_EQ(daemon->stop().status, 0);
  if (!GetParam().count_stored) {
    json queue = home.queue();
    queue[0]["downloaded"] = 0;
    home.write_queue(queue.dump(2));
  }
  daemon.emplace(home);
  ASSERT_TRUE(daemon->ready()) << daemon->err();
  c.emplace(home.socket());

  json b = c->request(json{{"type", "add"}, {"url", server_->url("/b/Y.bin?size=20000&key=other")}}.dump());
  ASSERT_EQ(b["type"], "added") << b;
  json done;
  ASSERT_TRUE(eventually([&] {
    done = item_with_id(*c, b["id"]);
    return done["status"] == "failed" || done["status"] == "completed";
  }));
  ASSERT_EQ(done["status"], "completed") << done;
  EXPECT_EQ(done["file_name"], "Y (1).bin");
  EXPECT_EQ(done["path"], (dest / "Y (1).bin").string());
  EXPECT_TRUE(read_file(dest / "Y (1).bin") == expected_body(20000));
  EXPECT_TRUE(read_file(part) == part_bytes) << "A's data file was touched";
  EXPECT_EQ(read_file(record), record_bytes);
  EXPECT_FALSE(fs::exists(dest / "Y.bin"));
  EXPECT_EQ(item_with_id(*c, a["id"])["status"], "paused");

  // A goes on from its record: no request of its data starts at byte 0 again.
  server_->reset();
  json config = c->request(R"({"type":"get_config"})")["config"];
  config["speed_limit_kib"] = 0;
  ASSERT_EQ(c->request(json{{"type", "set_config"}, {"config", config}}.dump())["type"], "done");
  ASSERT_EQ(c->request(json{{"type", "resume"}, {"id", a["id"]}}.dump())["type"], "done");
  ASSERT_TRUE(eventually([&] {
    done = item_with_id(*c, a["id"]);
    return done["status"] == "completed" || done["status"] == "failed";
  }, std::chrono::seconds(30)));
  EXPECT_EQ(done["status"], "completed") << done;
  EXPECT_EQ(done["path"], (dest / "Y.bin").string());
  EXPECT_TRUE(read_file(dest / "Y.bin") == expected_body(3000000));
  for (const auto& request : json::parse(server_->log_json())) {
    if (!request["path"].get<std::string>().starts_with("/a/Y.bin")) continue;
    for (const auto& header : request["headers"]) {
      if (header[0] != "Range") continue;
      const std::string range = header[1];
      EXPECT_TRUE(range == "bytes=0-0" || !range.starts_with("bytes=0-")) << range;
    }
  }
  EXPECT_TRUE(read_file(dest / "Y (1).bin") == expected_body(20000));
}

INSTANTIATE_TEST_SUITE_P(Counts, PausedItemOfTheSameName,
                         testing::Values(PausedCase{"CountStored", true}, PausedCase{"NoCountStored", false}),
                         [](const testing::TestParamInfo<PausedCase>& info) { return std::string(info.param.name); });

// An item whose first name another address's record held works under
// "setup (1).bin"; paused half-way and taken up again (in the same run of
// the service, or after a restart), it finds that name and the next ones
// finished by others at its end. It finishes as the next free name of the
// name it wanted, not of the one it worked under ("setup (1) (1).bin").
class WorkNameTakenAtTheEnd : public ItemTask, public testing::WithParamInterface<bool> {};

TEST_P(WorkNameTakenAtTheEnd, FinishesInTheWishedNamesSequence) {
  const bool restart = GetParam();
  Home home;
  home.write_config("speed_limit_kib = 256\n");
  const fs::path dest = home.downloads();
  State theirs;
  theirs.url = parse_download_url(server_->url("/theirs/setup.bin"))->text;
  theirs.size = 1000;
  theirs.segments = {{0, 999, 0}};
  write_file(dest / "setup.bin.part.json", state_to_json(theirs));
  std::optional<Daemon> daemon(std::in_place, home);
  ASSERT_TRUE(daemon->ready()) << daemon->err();
  std::optional<Client> c(std::in_place, home.socket());

  json a = c->request(json{{"type", "add"}, {"url", server_->url("/mine/setup.bin?size=3000000")}}.dump());
  ASSERT_EQ(a["type"], "added") << a;
  ASSERT_TRUE(eventually([&] {
    return item_with_id(*c, a["id"])["downloaded"].get<std::uint64_t>() > 100000 &&
           fs::exists(dest / "setup (1).bin.part.json");
  }));
  ASSERT_EQ(c->request(json{{"type", "pause"}, {"id", a["id"]}}.dump())["type"], "done");
  ASSERT_TRUE(eventually([&] { return lock_free(dest / "setup (1).bin.part"); }));
  if (restart) {
    c.reset();
    ASSERT_EQ(daemon->stop().status, 0);
    daemon.emplace(home);
    ASSERT_TRUE(daemon->ready()) << daemon->err();
    c.emplace(home.socket());
  }
  for (int n = 1; n <= 4; ++n) write_file(dest / fmt::format("setup ({}).bin", n), "finished by another");

  json config = c->request(R"({"type":"get_config"})")["config"];
  config["speed_limit_kib"] = 0;
  ASSERT_EQ(c->request(json{{"type", "set_config"}, {"config", config}}.dump())["type"], "done");
  ASSERT_EQ(c->request(json{{"type", "resume"}, {"id", a["id"]}}.dump())["type"], "done");
  json done;
  ASSERT_TRUE(eventually([&] {
    done = item_with_id(*c, a["id"]);
    return done["status"] == "completed" || done["status"] == "failed";
  }, std::chrono::seconds(30)));
  ASSERT_EQ(done["status"], "completed") << done;
  EXPECT_EQ(done["path"], (dest / "setup (5).bin").string());
  EXPECT_TRUE(read_file(dest / "setup (5).bin") == expected_body(3000000));
}

INSTANTIATE_TEST_SUITE_P(Runs, WorkNameTakenAtTheEnd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterARestart" : "SameRun");
                         });

// Item A downloads S.bin as one stream, which keeps no record beside its
// data; item B, another file of the same name, is added into the same
// folder, named by its own path or through a link to it. B finishes beside
// A as "S (1).bin" while A runs on, and A then finishes too.
struct FolderCase {
  const char* name;
  bool through_link;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class RunningItemOfTheSameName : public ItemTask, public testing::WithParamInterface<FolderCase> {};

TEST_P(RunningItemOfTheSameName, NewItemFinishesBeside) {
  Home home;
  home.write_config("speed_limit_kib = 256\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const fs::path dest = home.downloads();
  fs::path b_dest = dest;
  if (GetParam().through_link) {
    b_dest = home.root() / "link";
    fs::create_directory_symlink(dest, b_dest);
  }

  json a = c.request(json{{"type", "add"}, {"url", server_->url("/s/S.bin?size=3000000&ranges=0")}}.dump());
  ASSERT_EQ(a["type"], "added") << a;
  ASSERT_TRUE(eventually([&] { return item_with_id(c, a["id"])["downloaded"].get<std::uint64_t>() > 0; }));

  json b = c.request(json{{"type", "add"},
                          {"url", server_->url("/t/S.bin?size=20000&ranges=0&key=t")},
                          {"dest_dir", b_dest.string()}}
                         .dump());
  ASSERT_EQ(b["type"], "added") << b;
  json done;
  ASSERT_TRUE(eventually([&] {
    done = item_with_id(c, b["id"]);
    return done["status"] == "failed" || done["status"] == "completed";
  }));
  ASSERT_EQ(done["status"], "completed") << done;
  EXPECT_EQ(done["path"], (b_dest / "S (1).bin").string());
  EXPECT_TRUE(read_file(dest / "S (1).bin") == expected_body(20000));
  EXPECT_EQ(item_with_id(c, a["id"])["status"], "downloading");

  json config = c.request(R"({"type":"get_config"})")["config"];
  config["speed_limit_kib"] = 0;
  ASSERT_EQ(c.request(json{{"type", "set_config"}, {"config", config}}.dump())["type"], "done");
  ASSERT_TRUE(eventually([&] {
    done = item_with_id(c, a["id"]);
    return done["status"] == "completed" || done["status"] == "failed";
  }, std::chrono::seconds(30)));
  EXPECT_EQ(done["status"], "completed") << done;
  EXPECT_TRUE(read_file(dest / "S.bin") == expected_body(3000000));
}

INSTANTIATE_TEST_SUITE_P(Paths, RunningItemOfTheSameName,
                         testing::Values(FolderCase{"SamePath", false}, FolderCase{"ThroughALink", true}),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// An item stored at 79 % whose new run stops before the engine has read its
// record: the stored count is what listings show meanwhile, and what stays
// in the item and in "queue.json" afterwards.
struct EarlyStopCase {
  const char* name;
  std::string config;
  std::string query;
  const char* how;  // "pause", "kill" or "fail"
};

void PrintTo(const EarlyStopCase& c, std::ostream* os) { *os << c.name; }

class StoredCount : public ItemTask, public testing::WithParamInterface<EarlyStopCase> {};

TEST_P(StoredCount, OutlivesARunThatNeverReadTheRecord) {
  const auto& sc = GetParam();
  constexpr std::uint64_t kStored = 790000;
  Home home;
  home.write_config(sc.config);
  json item = queue_item(1, server_->url("/count-" + std::string(sc.name) + ".bin?size=1000000" + sc.query),
                         home.downloads(), "queued");
  item["file_name"] = "count.bin";
  item["downloaded"] = kStored;
  item["total"] = 1000000;
  home.write_queue(json::array({item}).dump(2));
  std::optional<Daemon> daemon(std::in_place, home);
  ASSERT_TRUE(daemon->ready()) << daemon->err();
  Client c = daemon->connect();

  const std::string how = sc.how;
  if (how == "fail") {
    json failed;
    ASSERT_TRUE(eventually([&] {
      failed = item_with_id(c, 1);
      return failed["status"] == "failed";
    }));
    EXPECT_EQ(failed["downloaded"], kStored) << failed;
    EXPECT_TRUE(eventually([&] { return home.queue()[0]["status"] == "failed"; }));
  } else {
    // The server holds the probe's answer back.
    ASSERT_TRUE(eventually([&] { return item_with_id(c, 1)["status"] == "downloading"; }));
    EXPECT_EQ(item_with_id(c, 1)["downloaded"], kStored);
    if (how == "pause") {
      ASSERT_EQ(c.request(R"({"type":"pause","id":1})")["type"], "done");
      EXPECT_EQ(item_with_id(c, 1)["downloaded"], kStored);
      EXPECT_EQ(daemon->stop().status, 0);
    } else {
      ASSERT_TRUE(eventually([&] { return home.queue()[0]["status"] == "downloading"; }));
      daemon->stop(SIGKILL);
    }
  }
  EXPECT_EQ(home.queue()[0]["downloaded"], kStored) << home.queue();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoredCount,
    testing::Values(EarlyStopCase{"PausedWhileTheProbeWaits", "", "&delay_head=30000", "pause"},
                    EarlyStopCase{"KilledWhileTheProbeWaits", "", "&delay_head=30000", "kill"},
                    EarlyStopCase{"FailedAtTheProbe", "max_retries = 0\n", "&status=503", "fail"}),
    [](const testing::TestParamInfo<EarlyStopCase>& info) { return std::string(info.param.name); });

// A download that stops after its size became known keeps that size in its
// stored item (what listings show once its task has ended, and what
// "queue.json" holds), whether paused, shut down or failed.
struct StopCase {
  const char* name;
  std::string config;
  std::string query;
  const char* how;  // "pause", "shutdown" or "fail"
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SizeAfterStop : public ItemTask, public testing::WithParamInterface<StopCase> {};

TEST_P(SizeAfterStop, StoredItemKeepsTheSize) {
  const auto& sc = GetParam();
  constexpr std::uint64_t kSize = 4000000;
  Home home;
  home.write_config(sc.config);
  std::optional<Daemon> daemon(std::in_place, home);
  ASSERT_TRUE(daemon->ready()) << daemon->err();
  Client c = daemon->connect();
  const std::string url = server_->url("/stop-" + std::string(sc.name) + ".bin?size=" + std::to_string(kSize) + sc.query);
  json added = c.request(json{{"type", "add"}, {"url", url}}.dump());
  ASSERT_EQ(added["type"], "added") << added;

  const std::string how = sc.how;
  if (how == "fail") {
    json item;
    ASSERT_TRUE(eventually([&] {
      item = item_with_id(c, added["id"]);
      return item["status"] == "failed";
    }));
    // Failed is set with the final update, so this is the stored item.
    EXPECT_EQ(item["total"], kSize) << item;
  } else {
    ASSERT_TRUE(eventually([&] { return item_with_id(c, added["id"])["downloaded"].get<std::uint64_t>() > 0; }));
    if (how == "pause") {
      ASSERT_EQ(c.request(json{{"type", "pause"}, {"id", added["id"]}}.dump())["type"], "done");
    }
  }
  // The shut-down waits for the item task's final update and saves after it.
  EXPECT_EQ(daemon->stop().status, 0);
  json stored = home.queue()[0];
  EXPECT_EQ(stored["total"], kSize) << stored;
  EXPECT_LT(stored["downloaded"].get<std::uint64_t>(), kSize) << stored;

  if (how == "pause") {
    // Started again, the service lists the paused item with its size.
    daemon.emplace(home);
    ASSERT_TRUE(daemon->ready()) << daemon->err();
    Client again = daemon->connect();
    json item = item_with_id(again, added["id"]);
    EXPECT_EQ(item["status"], "paused");
    EXPECT_EQ(item["total"], kSize) << item;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SizeAfterStop,
    testing::Values(StopCase{"Pause", "speed_limit_kib = 256\n", "", "pause"},
                    StopCase{"ShutDown", "speed_limit_kib = 256\n", "", "shutdown"},
                    StopCase{"Failure", "max_retries = 0\n", "&cut=100000", "fail"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });


// An item resumes in its folder whatever the folder's identity it recorded:
// none or an earlier version's form (an item paused before an upgrade), or
// one that no longer matches while the folder holds the item's own ".part"
// (a disk mounted again under another device number). Without its ".part",
// a folder of another identity is not the item's.
struct RecordedFolder {
  const char* name;
  // The identity to record, from the folder's identity of now.
  std::function<std::optional<std::string>(const FolderIdentity&)> recorded;
  bool remove_part = false;
  bool resumes = true;
};

TEST(ItemFolderRecord, PausedItemResumesInItsFolder) {
  const std::vector<RecordedFolder> cases = {
      {"none", [](const FolderIdentity&) { return std::nullopt; }},
      {"inode_and_birth",
       [](const FolderIdentity& id) {
         return id.birth_ns ? fmt::format("{}:{}", id.inode, *id.birth_ns) : fmt::format("{}", id.inode);
       }},
      {"inode", [](const FolderIdentity& id) { return fmt::format("{}", id.inode); }},
      {"other_device",
       [](const FolderIdentity& id) {
         FolderIdentity moved = id;
         moved.device += 1;
         return folder_identity_text(moved);
       }},
      {"other_device_no_part",
       [](const FolderIdentity& id) {
         FolderIdentity moved = id;
         moved.device += 1;
         return folder_identity_text(moved);
       },
       true, false},
  };
  TestHttpServer server;
  Home home;
  home.write_config("");
  std::vector<std::uint64_t> ids;
  const auto dest = [&](const RecordedFolder& c) { return home.downloads() / c.name; };
  const auto url = [&](const RecordedFolder& c) {
    return server.url(std::string("/rec/") + c.name + ".bin?size=262144&stall=1500&stall_after=65536");
  };
  {
    Daemon daemon(home);
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client client = daemon.connect();
    for (const auto& c : cases) {
      const json added = client.request(
          json{{"type", "add"}, {"url", url(c)}, {"dest_dir", dest(c).string()}}.dump());
      ASSERT_EQ(added["type"], "added") << added;
      ids.push_back(added["id"].get<std::uint64_t>());
      const fs::path part = dest(c) / (std::string(c.name) + ".bin.part");
      ASSERT_TRUE(eventually([&] { return fs::exists(part); })) << c.name;
      EXPECT_EQ(client.request(json{{"type", "pause"}, {"id", ids.back()}}.dump())["type"], "done");
    }
    ASSERT_TRUE(daemon.stop().exited);
  }
  json queue = home.queue();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const int fd = ::open(dest(c).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto id = folder_identity(fd);
    ::close(fd);
    ASSERT_TRUE(id.ok());
    ASSERT_EQ(queue[i]["id"], ids[i]);
    if (const auto recorded = c.recorded(*id)) queue[i]["dest_folder_id"] = *recorded;
    else queue[i].erase("dest_folder_id");
    if (c.remove_part) fs::remove(dest(c) / (std::string(c.name) + ".bin.part"));
  }
  home.write_queue(queue.dump());

  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client.request(json{{"type", "resume"}, {"id", ids[i]}}.dump())["type"], "done");
    json item;
    ASSERT_TRUE(until_ended(client, ids[i], item)) << item;
    if (c.resumes) {
      EXPECT_EQ(item["status"], "completed") << item;
      EXPECT_TRUE(read_file(dest(c) / (std::string(c.name) + ".bin")) == expected_body(262144));
      // The folder's identity of now is what the item records from then on.
      const int fd = ::open(dest(c).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const auto now = folder_identity(fd);
      ::close(fd);
      ASSERT_TRUE(now.ok());
      EXPECT_TRUE(eventually([&] { return home.queue()[i]["dest_folder_id"] == folder_identity_text(*now); }))
          << home.queue()[i];
    } else {
      EXPECT_EQ(item["status"], "failed") << item;
      EXPECT_NE(item["error"].get<std::string>().find("não é mais a pasta em que este download começou"),
                std::string::npos)
          << item;
    }
  }
}

}  // namespace
}  // namespace corv::test
