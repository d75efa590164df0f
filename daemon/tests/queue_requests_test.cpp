// add, list, pause, resume, remove, get_config and set_config against the
// running service.
#include "daemon_harness.hpp"
#include "socket_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>

namespace corv::test {
namespace {

// Talks to a running service over its socket in JSON and checks each outcome in up to four places:
// the reply, the listed queue, the saved queue or settings file, and the work files on disk. Most
// tests take the same path: fill a Home with settings, a queue and files, start a Daemon on it,
// wait until it is ready, connect a Client, send requests and compare. The home is filled first
// because the queue file is read at the start. Table-driven tests run one body over many cases,
// and two fixtures share a daemon or a file server between their tests.
json item_by_id(const json& items, std::uint64_t id) {
  for (const auto& i : items) {
    if (i["id"] == id) return i;
  }
  return json();
}

// Each call is a fresh request, so two calls may see a running download in different states. Tests
// that compare several fields of one item therefore look them up in a single result.
json list(Client& c) { return c.request(R"({"type":"list"})")["items"]; }

// Replies are compared as whole objects, so an unexpected extra field fails a test just as a wrong
// message does.
json error_reply(const std::string& message) { return json{{"type", "error"}, {"message", message}}; }
const json kDone = json{{"type", "done"}};

// ---------------------------------------------------------------- add

struct AddCase {
  const char* name;
  std::string url;        // "{torrent}" is replaced by an existing local .torrent file
  json reply_type;        // "added" or the error message
  // Read only for accepted addresses, after the same filling as `url`; refused cases leave it
  // empty.
  std::string stored_url;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by its name;
// without it a failure would show the raw bytes of the struct. The other case types below have one
// for the same reason.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

// One home and one daemon serve every case, so accepted items pile up in the queue from case to
// case. A case must find its item by the id in its own reply, not by position or count.
class AddClassification : public testing::TestWithParam<AddCase> {
 protected:
  static void SetUpTestSuite() {
    home_ = new Home;
    // With torrents off, an address taken for a torrent is refused with a message of its own. That
    // tells it apart from a bad URL without a torrent ever being started, and `auto_start = false`
    // leaves accepted items paused.
    home_->write_config("auto_start = false\ntorrent_enabled = false\n");
    // A tiny bencoded dictionary whose "info" holds the name "x". The file has to exist, because
    // the same kind of path to a missing file is refused as a bad URL.
    write_file(home_->root() / "file.torrent", "d4:infod4:name1:xee");
    daemon_ = new Daemon(*home_);
    ASSERT_TRUE(daemon_->ready()) << daemon_->err();
  }
  static void TearDownTestSuite() {
    // The daemon goes before the home it was started on, the reverse of the order in which they
    // were made.
    delete daemon_;
    delete home_;
  }
  static Home* home_;
  static Daemon* daemon_;
};
Home* AddClassification::home_ = nullptr;
Daemon* AddClassification::daemon_ = nullptr;

const std::string kTorrentsOff = "Os torrents estão desativados nas configurações.";
const std::string kBadUrl = "URL inválida: só são aceitos endereços http e https.";

TEST_P(AddClassification, ReplyAndStoredItem) {
  auto c = GetParam();
  // The cases are built before the suite has a home, so they carry markers in place of paths that
  // are not known yet. Both markers are nine characters long, which is the 9 in each replace; a
  // marker of another length needs its own number.
  auto fill = [&](std::string s) {
    auto at = s.find("{torrent}");
    if (at != std::string::npos) s.replace(at, 9, (home_->root() / "file.torrent").string());
    at = s.find("{missing}");
    if (at != std::string::npos) s.replace(at, 9, (home_->root() / "missing.torrent").string());
    return s;
  };
  Client client = daemon_->connect();
  json reply = client.request(json{{"type", "add"}, {"url", fill(c.url)}}.dump());
  if (c.reply_type == "added") {
    ASSERT_EQ(reply["type"], "added") << reply;
    // The lookup uses the id from the reply; an id missing from the list would give a null item
    // and fail the comparisons that follow.
    json item = item_by_id(list(client), reply["id"]);
    EXPECT_EQ(item["url"], fill(c.stored_url));
    EXPECT_EQ(item["kind"], "http");
    EXPECT_EQ(item["status"], "paused");
  } else {
    EXPECT_EQ(reply, error_reply(c.reply_type)) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddClassification,
    testing::Values(
        AddCase{"PlainHttp", "http://127.0.0.1:9/a.bin", "added", "http://127.0.0.1:9/a.bin"},
        AddCase{"TrimmedAround", " \t\nhttps://127.0.0.1:9/b.bin \r\n", "added", "https://127.0.0.1:9/b.bin"},
        AddCase{"UpperCaseScheme", "HTTP://127.0.0.1:9/c.bin", "added", "HTTP://127.0.0.1:9/c.bin"},
        AddCase{"MagnetAnyCase", "MaGnEt:?xt=urn:btih:abc", kTorrentsOff, ""},
        AddCase{"MagnetWithoutQuestionMark", "magnet:xt=urn:btih:abc", kBadUrl, ""},
        AddCase{"TorrentUrlWithQuery", "https://127.0.0.1:9/x.TORRENT?a=1#f", kTorrentsOff, ""},
        AddCase{"TorrentUrlUpperScheme", "HTTPS://127.0.0.1:9/x.torrent", "added", "HTTPS://127.0.0.1:9/x.torrent"},
        AddCase{"LocalTorrentFile", "{torrent}", kTorrentsOff, ""},
        AddCase{"MissingLocalTorrentFile", "{missing}", kBadUrl, ""},
        AddCase{"FtpScheme", "ftp://127.0.0.1/x", kBadUrl, ""},
        AddCase{"Empty", "", kBadUrl, ""},
        AddCase{"OnlyWhiteSpace", "  \n ", kBadUrl, ""},
        AddCase{"NoHost", "http://", kBadUrl, ""},
        AddCase{"NotAUrl", "arquivo.bin", kBadUrl, ""}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// Removing item 1 does not free its id: the next add gets 2 and the one after it 3. A client that
// still holds an old id can therefore not hit a newer item by mistake.
TEST(Add, StoresFieldsAndSavesWithConsecutiveIds) {
  Home home;
  home.write_config("auto_start = false\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json add = {{"type", "add"},
              {"url", "http://127.0.0.1:9/x"},
              {"headers", json::array({json::array({"X-A", "1"}), json::array({"X-A", "2"})})},
              {"dest_dir", (home.root() / "other").string()},
              {"file_name", "../evil.bin"},
              {"sha256", "ABC"}};
  EXPECT_EQ(c.request(add.dump()), (json{{"type", "added"}, {"id", 1}}));
  EXPECT_EQ(c.request(R"({"type":"remove","id":1})"), kDone);
  EXPECT_EQ(c.request(R"({"type":"add","url":"http://127.0.0.1:9/y"})"), (json{{"type", "added"}, {"id", 2}}));
  EXPECT_EQ(c.request(add.dump())["id"], 3);

  json item = item_by_id(list(c), 3);
  EXPECT_EQ(item["headers"], json::array({json::array({"X-A", "1"}), json::array({"X-A", "2"})}));
  EXPECT_EQ(item["dest_dir"], (home.root() / "other").string());
  // Checks just that no slash is left in the wished name "../evil.bin", so that it cannot lead out
  // of the destination folder; the exact cleaned name is left open.
  EXPECT_EQ(item["file_name"].get<std::string>().find('/'), std::string::npos);
  EXPECT_EQ(item["expected_sha256"], "ABC");
  EXPECT_EQ(item["status"], "paused");
  EXPECT_GT(item["added_at"].get<std::uint64_t>(), 1700000000u);
  json plain = item_by_id(list(c), 2);
  EXPECT_EQ(plain["dest_dir"], home.downloads().string());
  EXPECT_TRUE(plain["file_name"].is_null());
  EXPECT_EQ(home.queue(), list(c));  // saved after every change
}

// The wished name of an add is a name from outside like any other: a bidi
// control in it would show "fatura<U+202E>fdp.exe" as "faturaexe.pdf".
TEST(Add, WishedNameLosesBidiControls) {
  Home home;
  home.write_config("auto_start = false\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json add = {{"type", "add"}, {"url", "http://127.0.0.1:9/x"}, {"file_name", "fatura\u202efdp.exe"}};
  ASSERT_EQ(c.request(add.dump())["type"], "added");
  EXPECT_EQ(list(c).at(0)["file_name"], "fatura_fdp.exe");
}

// Ids near the top of the range, as a hand-edited "queue.json" can hold them:
// an add gets a fresh id or is refused, never one that an item holds.
struct IdRangeCase {
  const char* name;
  std::vector<std::uint64_t> stored;   // ids in queue.json
  // One reply for each add, in order. Their number also sets how many adds the test sends.
  std::vector<json> replies;           // of successive adds
};

void PrintTo(const IdRangeCase& c, std::ostream* os) { *os << c.name; }

// No id lies above this one, and counting on from it would wrap round to 0.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();
const std::string kNoFreeId = "Não há identificador livre para um novo download.";

class IdRange : public testing::TestWithParam<IdRangeCase> {};

TEST_P(IdRange, AddNeverReusesAnIdInUse) {
  const auto& c = GetParam();
  Home home;
  home.write_config("auto_start = false\n");
  json q = json::array();
  for (auto id : c.stored) q.push_back(queue_item(id, "http://127.0.0.1:9/old", home.downloads(), "paused"));
  home.write_queue(q.dump(2));
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  for (const auto& expected : c.replies) {
    EXPECT_EQ(client.request(R"({"type":"add","url":"http://127.0.0.1:9/new"})"), expected);
  }
  std::set<std::uint64_t> seen;
  json items = list(client);
  // `insert` reports false for a value that is already there, so this fails on the first id that
  // two items share.
  for (const auto& item : items) EXPECT_TRUE(seen.insert(item["id"].get<std::uint64_t>()).second) << item["id"];
  const std::size_t added = static_cast<std::size_t>(
      std::count_if(c.replies.begin(), c.replies.end(), [](const json& r) { return r["type"] == "added"; }));
  // Refused adds must leave nothing behind: the list holds the stored items plus one for each
  // "added" reply. For LastFreeId that is 1 + 1 = 2, although two adds were sent.
  EXPECT_EQ(items.size(), c.stored.size() + added);
  std::set<std::uint64_t> saved;
  for (const auto& item : home.queue()) saved.insert(item["id"].get<std::uint64_t>());
  EXPECT_EQ(saved, seen);
}

// A new id is one above the largest in use, so 41 is followed by 42 and 43. With the largest
// possible id stored, the add is refused even though smaller ids are free, as with 7 beside it.
// From one below the top, the first add takes the top and the second is refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdRange,
    testing::Values(
        IdRangeCase{"TopIdStored", {kMaxId}, {error_reply(kNoFreeId), error_reply(kNoFreeId)}},
        IdRangeCase{"TopIdAmongOthers", {kMaxId, 7}, {error_reply(kNoFreeId)}},
        IdRangeCase{"LastFreeId",
                    {kMaxId - 1},
                    {json{{"type", "added"}, {"id", kMaxId}}, error_reply(kNoFreeId)}},
        IdRangeCase{"Ordinary", {41}, {json{{"type", "added"}, {"id", 42}}, json{{"type", "added"}, {"id", 43}}}}),
    [](const testing::TestParamInfo<IdRangeCase>& info) { return std::string(info.param.name); });

// A hand-edited "queue.json" with one id on several items: every item is
// kept, each later one under an id that no item holds (the one an add would
// get next, or below the top of the range), with a warning; each is reached
// by its own id.
struct RepeatedIdCase {
  const char* name;
  std::vector<std::uint64_t> stored;    // ids in queue.json, in list order
  std::vector<std::uint64_t> loaded;    // ids listed after the start
  // The add is sent after the last item has been removed, so it also shows that the removed id
  // does not come back: "Twice" loads 5 and 6, loses 6, and the add gets 7.
  json next_add;                         // reply to an add after the start
};

void PrintTo(const RepeatedIdCase& c, std::ostream* os) { *os << c.name; }

class RepeatedId : public testing::TestWithParam<RepeatedIdCase> {};

TEST_P(RepeatedId, LaterItemGetsAFreshId) {
  const auto& c = GetParam();
  Home home;
  home.write_config("auto_start = false\n");
  json q = json::array();
  for (std::size_t i = 0; i < c.stored.size(); ++i) {
    // The address carries the position in the list, which still identifies an item once its id has
    // changed.
    q.push_back(queue_item(c.stored[i], "http://127.0.0.1:9/" + std::to_string(i), home.downloads(), "paused"));
  }
  home.write_queue(q.dump(2));
  // The warning is looked for in the output below, so the log filter has to let warnings of the
  // queue through; colours are off to keep the text plain.
  Daemon daemon(home, {"CORV_LOG=corv_daemon::queue=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();

  json items = list(client);
  // Must stop the test on a mismatch, because the loop below indexes `c.loaded` by the position in
  // the list.
  ASSERT_EQ(items.size(), c.stored.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["url"], "http://127.0.0.1:9/" + std::to_string(i));  // nothing lost, order kept
    EXPECT_EQ(items[i]["id"], c.loaded[i]) << i;
  }
  EXPECT_NE(daemon.out().find("se repete na fila"), std::string::npos) << daemon.out();

  // Each item answers to its own id: removing one takes exactly that item.
  const std::uint64_t last = c.loaded.back();
  // The last item is one that got a new id at the start. If it still shared its id with an earlier
  // item, this request could take the wrong one, which the address check below would show.
  EXPECT_EQ(client.request(json{{"type", "remove"}, {"id", last}}.dump()), kDone);
  items = list(client);
  ASSERT_EQ(items.size(), c.stored.size() - 1);
  for (const auto& item : items) EXPECT_NE(item["url"], "http://127.0.0.1:9/" + std::to_string(c.stored.size() - 1));
  EXPECT_EQ(client.request(R"({"type":"add","url":"http://127.0.0.1:9/new"})"), c.next_add);
  std::set<std::uint64_t> seen;
  for (const auto& item : home.queue()) EXPECT_TRUE(seen.insert(item["id"].get<std::uint64_t>()).second) << item;
}

// The first holder keeps its id and later ones get the next above the largest: for 3, 9, 3, 3 the
// repeats become 10 and 11. When the top id is taken, the search goes down to the nearest free
// one, one below the top or two below if that is taken as well. An add does not search downwards,
// so it is still refused there.
INSTANTIATE_TEST_SUITE_P(
    Ids, RepeatedId,
    testing::Values(
        RepeatedIdCase{"Twice", {5, 5}, {5, 6}, json{{"type", "added"}, {"id", 7}}},
        RepeatedIdCase{"ThreeTimesAmongOthers", {3, 9, 3, 3}, {3, 9, 10, 11}, json{{"type", "added"}, {"id", 12}}},
        RepeatedIdCase{"AtTheTop", {kMaxId, 7, kMaxId}, {kMaxId, 7, kMaxId - 1}, error_reply(kNoFreeId)},
        RepeatedIdCase{"AtTheTopWithTheNextTaken",
                       {kMaxId, kMaxId - 1, kMaxId},
                       {kMaxId, kMaxId - 1, kMaxId - 2},
                       error_reply(kNoFreeId)}),
    [](const testing::TestParamInfo<RepeatedIdCase>& info) { return std::string(info.param.name); });

// ----------------------------------------------- pause, resume, remove

// Item 1 downloads (stalled by the server), 2 waits behind it (one slot),
// 3 to 5 are paused, completed and failed.
class ItemStates : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestHttpServer; }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override { start(); }

  void start() {
    // The old service has to be gone before the files are rewritten, or it could save its own
    // queue over the new one. On the first call there is none and this does nothing.
    daemon_.reset();
    home_.write_config("max_concurrent_downloads = 1\n");
    // The transfer sends some bytes and then hangs, so item 1 stays in "downloading" with a count
    // above zero while a test acts on it, and keeps the one slot taken.
    const std::string query = "?size=200000&stall=60000&stall_after=1000";
    std::string stalled = server_->url("/slow.bin" + query);
    // Item 2 downloads another file under a name of its own, so that item
    // 1's work files never come into its way.
    json q = json::array({queue_item(1, stalled, home_.downloads(), "queued"),
                          queue_item(2, server_->url("/slow-2.bin" + query + "&key=2"), home_.downloads(), "queued"),
                          queue_item(3, stalled, home_.downloads(), "paused"),
                          queue_item(4, stalled, home_.downloads(), "completed"),
                          queue_item(5, stalled, home_.downloads(), "failed")});
    // Positions count from 0 and ids from 1, so `q[3]` is item 4 and `q[4]` is item 5. Item 5's
    // error and byte count are what the resume case checks later.
    q[3]["path"] = (home_.downloads() / "done.bin").string();
    q[4]["error"] = "O servidor respondeu com o status 500";
    q[4]["downloaded"] = 10;
    home_.write_queue(q.dump(2));
    daemon_ = std::make_unique<Daemon>(home_);
    ASSERT_TRUE(daemon_->ready()) << daemon_->err();
  }

  static TestHttpServer* server_;
  Home home_;
  std::unique_ptr<Daemon> daemon_;
};
TestHttpServer* ItemStates::server_ = nullptr;

struct StateCase {
  std::string op;
  std::uint64_t id;
  std::string after;  // status afterwards; "" when the item is gone
};

// Three requests for each of five states. A request that does not fit the state still gets "done"
// and changes nothing: a completed item stays completed when paused or resumed, and a failed one
// stays failed when paused. Resuming item 3 or 5 gives "queued", not "downloading", since item 1
// has the only slot.
const std::vector<StateCase> kStateCases = {
    {"pause", 1, "paused"},     {"pause", 2, "paused"},       {"pause", 3, "paused"},
    {"pause", 4, "completed"},  {"pause", 5, "failed"},       {"resume", 1, "downloading"},
    {"resume", 2, "queued"},    {"resume", 3, "queued"},      {"resume", 4, "completed"},
    {"resume", 5, "queued"},    {"remove", 1, ""},            {"remove", 2, ""},
    {"remove", 3, ""},          {"remove", 4, ""},            {"remove", 5, ""},
};

TEST_F(ItemStates, EveryRequestInEveryState) {
  bool first = true;
  for (const auto& c : kStateCases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.id));
    // `SetUp` has already started the daemon for the first case; each later case needs the five
    // states back as they were.
    if (!first) start();
    first = false;
    Client client = daemon_->connect();
    // Until item 1 runs, the slot is still free and the expected states do not hold yet: "pause 1"
    // would stop a waiting item instead of a running one.
    ASSERT_TRUE(eventually([&] { return item_by_id(list(client), 1)["status"] == "downloading"; }));

    EXPECT_EQ(client.request(json{{"type", c.op}, {"id", c.id}}.dump()), kDone);
    // List and file are read with no waiting, so the change must be visible in the list and saved
    // in "queue.json" by the time "done" arrives.
    json items = list(client);
    json item = item_by_id(items, c.id);
    if (c.after.empty()) {
      EXPECT_TRUE(item.is_null());
      EXPECT_TRUE(item_by_id(home_.queue(), c.id).is_null());
    } else {
      EXPECT_EQ(item["status"], c.after);
      EXPECT_EQ(item_by_id(home_.queue(), c.id)["status"], c.after);
    }
    // Resuming a failed item clears its error but keeps the 10 bytes it already had.
    if (c.op == "resume" && c.id == 5) {
      EXPECT_TRUE(item["error"].is_null());
      EXPECT_EQ(item["downloaded"], 10);
    }
    if ((c.op == "pause" || c.op == "remove") && c.id == 1) {
      // The freed slot goes to the next queued item once the task has ended.
      EXPECT_TRUE(eventually([&] { return item_by_id(list(client), 2)["status"] == "downloading"; }));
    }
    EXPECT_EQ(client.request(json{{"type", c.op}, {"id", 99}}.dump()), error_reply("Download 99 não encontrado."));
  }
}

TEST_F(ItemStates, PausedWhileRunningKeepsItsBytesAndResumesLater) {
  Client client = daemon_->connect();
  // Waits for bytes and not just for the state, since a pause before the first byte would leave
  // nothing to keep.
  ASSERT_TRUE(eventually([&] { return item_by_id(list(client), 1)["downloaded"].get<std::uint64_t>() > 0; }));
  EXPECT_EQ(client.request(R"({"type":"pause","id":1})"), kDone);
  EXPECT_EQ(item_by_id(list(client), 1)["status"], "paused");
  EXPECT_TRUE(eventually([&] { return item_by_id(list(client), 2)["status"] == "downloading"; }));
  // Read again once item 2 has the slot: item 1's task has ended by then, so its count no longer
  // moves.
  json paused = item_by_id(list(client), 1);
  EXPECT_GT(paused["downloaded"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(client.request(R"({"type":"resume","id":1})"), kDone);
  EXPECT_EQ(item_by_id(list(client), 1)["status"], "queued");  // the one slot is taken
}

// ------------------------------------------------------ remove files

TEST(Remove, DeletesPartialFilesOnlyInsideTheDestination) {
  Home home;
  home.write_config("auto_start = false\n");
  fs::path dest = home.downloads();
  fs::create_directories(dest / "sub");
  json q = json::array({queue_item(1, "http://127.0.0.1:9/a", dest, "paused"),
                        queue_item(2, "http://127.0.0.1:9/b", dest, "completed"),
                        queue_item(3, "http://127.0.0.1:9/c", dest / "sub", "failed"),
                        queue_item(4, "http://127.0.0.1:9/d", dest, "paused")});
  q[0]["file_name"] = "a.bin";
  q[1]["file_name"] = "b.bin";
  // Taken literally from "sub", this name leads to "outside.bin" in the download folder. The file
  // "outside.bin.part" is put exactly there, so a removal that followed the name would delete it
  // and fail the test.
  q[2]["file_name"] = "../outside.bin";  // a hand-edited queue.json
  home.write_queue(q.dump(2));
  for (auto name : {"a.bin.part", "a.bin.part.json", "b.bin", "b.bin.part", "outside.bin.part", "d.bin.part"}) {
    write_file(dest / name, "x");
  }
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  // All four removals answer "done" and empty the list, whether or not files were deleted: keeping
  // a file is not an error of the request.
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(c.request(json{{"type", "remove"}, {"id", id}, {"delete_partial", true}}.dump()), kDone);
  }
  EXPECT_FALSE(fs::exists(dest / "a.bin.part"));
  EXPECT_FALSE(fs::exists(dest / "a.bin.part.json"));
  EXPECT_TRUE(fs::exists(dest / "b.bin"));       // completed: nothing deleted
  EXPECT_TRUE(fs::exists(dest / "b.bin.part"));
  EXPECT_TRUE(fs::exists(dest / "outside.bin.part"));  // never outside its folder
  EXPECT_TRUE(fs::exists(dest / "d.bin.part"));  // no file name: nothing deleted
  EXPECT_EQ(list(c), json::array());
  EXPECT_EQ(read_file(home.queue_file()), "[]");
}

// Item 2 failed on the name that item 1 downloads to ("já está sendo usado
// por outro download"): its work files are item 1's, whether item 1 runs
// (and holds the lock on ".part") or waits paused, and removing item 2 with
// its partial data leaves them alone.
class RemoveSameName : public testing::TestWithParam<const char*> {};

TEST_P(RemoveSameName, LeavesTheWorkFilesOfTheOtherItem) {
  const std::string first_status = GetParam();
  TestHttpServer server;
  Home home;
  home.write_config("auto_start = false\n");
  const fs::path dest = home.downloads();
  const std::string stalled = server.url("/slow.bin?size=200000&stall=60000&stall_after=1000");
  json q = json::array({queue_item(1, stalled, dest, first_status), queue_item(2, stalled + "&b=1", dest, "failed")});
  q[0]["file_name"] = "same.bin";
  q[1]["file_name"] = "same.bin";
  q[1]["error"] = "Erro de disco: o arquivo " + (dest / "same.bin.part").string() +
                  " já está sendo usado por outro download";
  home.write_queue(q.dump(2));
  // A paused item makes no files of its own here, so the test puts them in place; for the running
  // one the service creates them.
  if (first_status == "paused") {
    write_file(dest / "same.bin.part", "first");
    write_file(dest / "same.bin.part.json", "{}");
  }
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  // `auto_start = false` does not hold back an item that is already queued in the file, so item 1
  // starts. Removing item 2 before both work files exist would prove nothing.
  if (first_status == "queued") {
    ASSERT_TRUE(eventually([&] {
      return item_by_id(list(c), 1)["downloaded"].get<std::uint64_t>() > 0 && fs::exists(dest / "same.bin.part.json");
    }));
  }

  EXPECT_EQ(c.request(R"({"type":"remove","id":2,"delete_partial":true})"), kDone);
  EXPECT_TRUE(fs::exists(dest / "same.bin.part"));
  EXPECT_TRUE(fs::exists(dest / "same.bin.part.json"));
  // Item 1 must also carry on as before: losing its twin neither stops it nor starts it.
  EXPECT_EQ(item_by_id(list(c), 1)["status"], first_status == "queued" ? "downloading" : "paused");

  // Item 1's own removal still takes them.
  EXPECT_EQ(c.request(R"({"type":"remove","id":1,"delete_partial":true})"), kDone);
  EXPECT_FALSE(fs::exists(dest / "same.bin.part"));
  EXPECT_FALSE(fs::exists(dest / "same.bin.part.json"));
}

INSTANTIATE_TEST_SUITE_P(Remove, RemoveSameName, testing::Values("queued", "paused"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Made into a string first, because == on two `const char*` compares
                           // the pointers and not the text.
                           return std::string(info.param) == "queued" ? "WhileTheOtherRuns" : "WhileTheOtherWaits";
                         });

// A paused item that never got to its files, named like work files whose
// record names another address (another program's download, say `corv get`
// paused there): removing it with its partial data leaves them alone.
TEST(Remove, LeavesWorkFilesOfAnotherAddress) {
  Home home;
  home.write_config("auto_start = false\n");
  const fs::path dest = home.downloads();
  json q = json::array({queue_item(1, "http://127.0.0.1:9/mine/a.bin", dest, "paused")});
  q[0]["file_name"] = "a.bin";
  home.write_queue(q.dump(2));
  // Apart from its address the record fits the file beside it: size 4 for the four bytes of
  // "data", and one segment from 0 to 3. What sets it apart from the item's own work is "theirs"
  // where the item has "mine".
  const std::string record =
      R"({"url":"http://127.0.0.1:9/theirs/a.bin","size":4,"etag":null,"last_modified":null,)"
      R"("segments":[{"start":0,"end":3,"done":2}]})";
  write_file(dest / "a.bin.part", "data");
  write_file(dest / "a.bin.part.json", record);
  fs::permissions(dest / "a.bin.part.json", fs::perms(0600));
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  EXPECT_EQ(c.request(R"({"type":"remove","id":1,"delete_partial":true})"), kDone);
  // Contents are compared, not just existence, so emptying or rewriting either file would fail
  // too.
  EXPECT_EQ(read_file(dest / "a.bin.part"), "data");
  EXPECT_EQ(read_file(dest / "a.bin.part.json"), record);
  EXPECT_EQ(list(c), json::array());
}

// A FIFO or a socket under one of a paused item's work names, or under the
// name its record's copy had: the log says what it is, it stays, and the
// item's own files still go.
TEST(Remove, SpecialFilesAtWorkNames) {
  struct Case {
    const char* at;
    bool fifo;  // else a socket
    // When false, the test merely does not look for the message; it does not demand that the
    // message is absent.
    bool named;  // the log names it
  };
  const Case cases[] = {
      {".part.json.tmp", true, false}, {".part.json.tmp", false, false}, {".part", true, true},
      {".part", false, true},          {".part.json", true, true},       {".part.json", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + (c.fifo ? " FIFO" : " socket"));
    Home home;
    home.write_config("auto_start = false\n");
    const fs::path dest = home.downloads();
    json q = json::array({queue_item(1, "http://127.0.0.1:9/a.bin", dest, "paused")});
    q[0]["file_name"] = "a.bin";
    home.write_queue(q.dump(2));
    const fs::path special = dest / (std::string("a.bin") + c.at);
    for (const char* own : {".part", ".part.json"}) {
      // The special file takes the place of one of the item's own files. In the ".part.json.tmp"
      // cases it takes neither, so both ordinary files are written and both must go.
      if (fs::path(dest / (std::string("a.bin") + own)) == special) continue;
      write_file(dest / (std::string("a.bin") + own), "x");
      fs::permissions(dest / (std::string("a.bin") + own), fs::perms(0600));
    }
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    } else {
      // A failed assertion inside the helper ends just the helper; this wrapper ends the test as
      // well, so that it does not go on without the socket.
      ASSERT_NO_FATAL_FAILURE(leave_socket(special));
    }
    Daemon daemon(home, {"CORV_LOG=warn", "NO_COLOR=1"});
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client client = daemon.connect();
    // A plain open of a FIFO waits for its other end, so getting this reply also shows that the
    // removal did not hang on it.
    EXPECT_EQ(client.request(R"({"type":"remove","id":1,"delete_partial":true})"), kDone);
    for (const char* own : {".part", ".part.json"}) {
      const fs::path file = dest / (std::string("a.bin") + own);
      if (file != special) EXPECT_FALSE(fs::exists(file)) << file;
    }
    struct stat st {};
    // `lstat` looks at the name itself, so the check covers the kind of file that is left and not
    // merely that something is there.
    ASSERT_EQ(::lstat(special.c_str(), &st), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode));
    const std::string said = "Não foi possível apagar " + special.string() + ": não é um arquivo comum";
    if (c.named) {
      // The log reaches the test by another way than the reply and may come later, hence the wait.
      EXPECT_TRUE(eventually([&] { return daemon.out().find(said) != std::string::npos; })) << daemon.out();
    }
    // The file is to be kept because of its kind; a message that it belongs to someone else would
    // give the wrong reason.
    EXPECT_EQ(daemon.out().find("pertence a outro"), std::string::npos) << daemon.out();
  }
}

// Item 1 of the earlier test has the same state and name and loses its ".part" file. Here just the
// missing `delete_partial` differs, so leaving the flag out has to mean keeping the files.
TEST(Remove, WithoutDeletePartialKeepsFiles) {
  Home home;
  home.write_config("auto_start = false\n");
  json q = json::array({queue_item(1, "http://127.0.0.1:9/a", home.downloads(), "paused")});
  q[0]["file_name"] = "a.bin";
  home.write_queue(q.dump(2));
  write_file(home.downloads() / "a.bin.part", "x");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  EXPECT_EQ(c.request(R"({"type":"remove","id":1})"), kDone);
  EXPECT_TRUE(fs::exists(home.downloads() / "a.bin.part"));
}

// ------------------------------------------------------------ settings

struct SetConfigCase {
  const char* name;
  json changes;
  // Compared as the beginning of the reply, since network and file errors carry details after it.
  std::string message;
  bool config_file_is_folder = false;  // makes the write of "config.toml" fail
};

void PrintTo(const SetConfigCase& c, std::ostream* os) { *os << c.name; }

class SetConfigFailure : public testing::TestWithParam<SetConfigCase> {};

TEST_P(SetConfigFailure, LeavesMemoryAndFileUntouched) {
  const auto& c = GetParam();
  Home home;
  home.write_config("max_retries = 3\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  json before = client.request(R"({"type":"get_config"})");
  ASSERT_EQ(before["type"], "config");
  std::string file_before = read_file(home.config_file());
  if (c.config_file_is_folder) {
    // Swapped after the start, because the service first has to read its settings. A folder with
    // something in it can neither be opened for writing nor be replaced by a file renamed onto it,
    // so the save fails.
    fs::remove(home.config_file());
    fs::create_directories(home.config_file() / "inside");
  }

  json wanted = before["config"];
  // The request carries the whole record, so the changed keys are laid over the current settings
  // and the rest is sent back as it came.
  wanted.update(c.changes);
  json reply = client.request(json{{"type", "set_config"}, {"config", wanted}}.dump());
  EXPECT_EQ(reply["type"], "error");
  EXPECT_TRUE(reply["message"].get<std::string>().starts_with(c.message)) << reply;
  EXPECT_EQ(client.request(R"({"type":"get_config"})"), before);
  if (!c.config_file_is_folder) {
    EXPECT_EQ(read_file(home.config_file()), file_before);
  }
}

// Each case fails at a different step. With two bad values, the message is the one about
// connections. The proxy lacks its closing bracket and the user agent holds a letter outside
// ASCII. In the last case 7 retries are within the limit of 20, so nothing but the write fails,
// and the new value must still not stay in memory.
INSTANTIATE_TEST_SUITE_P(
    Settings, SetConfigFailure,
    testing::Values(
        SetConfigCase{"RuleBroken", {{"max_retries", 21}}, "Tentativas deve ser no máximo 20."},
        SetConfigCase{"FirstRuleWins", {{"theme", "Dark"}, {"connections_per_download", 0}},
                      "Conexões por download deve estar entre 1 e 32."},
        SetConfigCase{"ProxyRefusedByClient", {{"proxy", "http://[::1"}},
                      "Endereço de proxy inválido. Use o formato http://servidor:porta ou socks5://servidor:porta"},
        SetConfigCase{"UserAgentRefusedByClient", {{"user_agent", "Navegador\u00e7"}}, "Erro de rede: "},
        SetConfigCase{"FileCannotBeWritten", {{"max_retries", 7}}, "Erro de arquivo: ", true}),
    [](const testing::TestParamInfo<SetConfigCase>& info) { return std::string(info.param.name); });

TEST(SetConfig, AppliesAndWritesTheWholeRecord) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json config = c.request(R"({"type":"get_config"})")["config"];
  config["max_retries"] = 7;
  config["theme"] = "light";
  config["ui_scale"] = 1.25;
  EXPECT_EQ(c.request(json{{"type", "set_config"}, {"config", config}}.dump()), kDone);
  EXPECT_EQ(c.request(R"({"type":"get_config"})")["config"], config);
  std::string text = read_file(home.config_file());
  // The line break in the searched text ties it to the whole value: "7" followed by more digits
  // would not match.
  EXPECT_NE(text.find("max_retries = 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("theme = \"light\"\n"), std::string::npos) << text;
}

TEST(SetConfig, ConcurrentChangesLeaveFileAndMemoryEqual) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  json config = daemon.connect().request(R"({"type":"get_config"})")["config"];
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it while the threads run; each thread also
    // has a connection of its own.
    writers.emplace_back([&, t] {
      Client c = daemon.connect();
      for (int i = 0; i < 10; ++i) {
        json mine = config;
        // Each thread has its own five values: 0 to 4, 5 to 9, 10 to 14 and 15 to 19. All stay
        // under the limit of 20, so none is refused for its value, and the number left at the end
        // shows which thread wrote last.
        mine["max_retries"] = t * 5 + i % 5;
        c.request(json{{"type", "set_config"}, {"config", mine}}.dump());
      }
    });
  }
  for (auto& w : writers) w.join();
  // Which writer wins is open. What must hold is that memory and file name the same one, which
  // fails if two changes can cross between storing the value and writing the file.
  auto retries = daemon.connect().request(R"({"type":"get_config"})")["config"]["max_retries"].get<int>();
  EXPECT_NE(read_file(home.config_file()).find("max_retries = " + std::to_string(retries) + "\n"), std::string::npos);
}

// ------------------------------------- organizer, auto-tune, torrents

TEST(Organizer, OrganizeAndUndoThroughTheSocket) {
  Home home;
  home.write_config("");
  // Each file contains its own name, so after the undo its content shows that the right file came
  // back.
  for (auto name : {"a.jpg", "b.mp4", "c.part"}) write_file(home.downloads() / name, name);
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  // No folder given: the download folder of the settings.
  json organized = c.request(R"({"type":"organize_existing","dir":null})");
  ASSERT_EQ(organized["type"], "organized") << organized;
  EXPECT_EQ(organized["report"]["moved"], 2);
  // The skipped one is "c.part", an unfinished download; the picture and the video go to two
  // different folders.
  EXPECT_EQ(organized["report"]["skipped"], 1);
  EXPECT_EQ(organized["report"]["per_folder"].size(), 2u);
  EXPECT_FALSE(fs::exists(home.downloads() / "a.jpg"));
  EXPECT_TRUE(fs::exists(home.queue_file().parent_path() / "organizer.log"));

  EXPECT_EQ(c.request(R"({"type":"undo_organize"})"), (json{{"type", "restored"}, {"count", 2}}));
  EXPECT_EQ(read_file(home.downloads() / "a.jpg"), "a.jpg");
  // The first undo uses up what there was to undo, so a second one is refused instead of reporting
  // zero files.
  EXPECT_EQ(c.request(R"({"type":"undo_organize"})"), error_reply("Não há nada para desfazer."));
}

TEST(AutoTune, StoresLimitsThroughTheSettingsPath) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  // Without measuring there is nothing that could fail, so `measure_failed` has to be false.
  json tuned = c.request(R"({"type":"auto_tune","measure":false,"organize":true})");
  ASSERT_EQ(tuned["type"], "tuned") << tuned;
  EXPECT_FALSE(tuned["tuned"]["measure_failed"].get<bool>());
  json config = c.request(R"({"type":"get_config"})")["config"];
  // The stored limits are compared with those in the reply, not with fixed numbers, so the test
  // holds whatever values the tuning picks.
  EXPECT_EQ(config["connections_per_download"], tuned["tuned"]["tuning"]["connections_per_download"]);
  EXPECT_EQ(config["max_concurrent_downloads"], tuned["tuned"]["tuning"]["max_concurrent_downloads"]);
  EXPECT_EQ(config["max_connections_per_host"], tuned["tuned"]["tuning"]["max_connections_per_host"]);
  EXPECT_TRUE(config["organize"].get<bool>());
  // The request does not mention this setting; tuning turns it on by itself, in memory and in the
  // file.
  EXPECT_TRUE(config["setup_done"].get<bool>());
  std::string file = read_file(home.config_file());
  EXPECT_NE(file.find("setup_done = true\n"), std::string::npos) << file;
  EXPECT_NE(file.find("organize = true\n"), std::string::npos) << file;
}

}  // namespace
}  // namespace corv::test
