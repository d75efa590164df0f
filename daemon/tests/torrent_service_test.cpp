// Torrent items through the whole service: add over the socket, the item
// task, the bridge, the listing and "queue.json", and a restart halfway.
#include "daemon_harness.hpp"
#include "torrent_paths.hpp"
#include "torrent_peers.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

using torrent_test::Peer;
using torrent_test::random_bytes;

const std::vector<std::string> kTestEnv{"CORV_TORRENT_TEST=1"};

class TorrentService : public testing::Test {
 protected:
  // Seeds home/seed/<name>; the magnet names the seeder as its only peer.
  std::string seed(const std::string& name, const std::string& data, int rate = 0) {
    fs::create_directories(home_.root() / "seed");
    write_file(home_.root() / "seed" / name, data);
    return seed_existing(name, rate);
  }

  // Seeds home/seed/<name> as it is (a file or a folder).
  std::string seed_existing(const std::string& name, int rate = 0) {
    std::vector<std::string> args{"--root", (home_.root() / "seed").string(), "--name", name, "--make",
                                  (home_.root() / (name + ".torrent")).string()};
    if (rate > 0) {
      args.push_back("--rate");
      args.push_back(std::to_string(rate));
    }
    seeder_ = std::make_unique<Peer>(args);
    const std::string hash = seeder_->get("HASH");
    const std::string port = seeder_->get("PORT");
    EXPECT_FALSE(port.empty());
    return "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + port;
  }

  std::uint64_t add(Client& c, const std::string& url) {
    json reply = c.request(json{{"type", "add"}, {"url", url}}.dump());
    EXPECT_EQ(reply["type"], "added") << reply;
    return reply.value("id", std::uint64_t{0});
  }

  Home home_;
  std::unique_ptr<Peer> seeder_;
};

TEST_F(TorrentService, MagnetCompletes) {
  const std::string data = random_bytes(2 * 1024 * 1024 + 5, 21);
  const std::string magnet = seed("filme.bin", data);
  home_.write_config("");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, "  " + magnet + "\n");
  json item;
  ASSERT_TRUE(until_ended(c, id, item)) << item;
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(item["kind"], "torrent");
  EXPECT_EQ(item["url"], magnet);
  EXPECT_EQ(item["file_name"], "filme.bin");
  EXPECT_EQ(item["path"], (home_.downloads() / "filme.bin").string());
  EXPECT_EQ(item["total"], data.size());
  EXPECT_EQ(item["downloaded"], data.size());
  EXPECT_EQ(read_file(home_.downloads() / "filme.bin").size(), data.size());
  EXPECT_TRUE(read_file(home_.downloads() / "filme.bin") == data);
  EXPECT_EQ(daemon.stop().status, 0);
}

// A magnet's metadata lookup has no files: its storage answers the engine
// without an error, and the log names no file of it.
TEST_F(TorrentService, MagnetLookupLogsNoFileError) {
  const std::string magnet = seed("pasta.bin", random_bytes(256 * 1024, 22));
  home_.write_config("");
  Daemon daemon(home_, {"CORV_TORRENT_TEST=1", "CORV_LOG=warn", "NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, magnet);
  json item;
  ASSERT_TRUE(until_ended(c, id, item)) << item;
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(daemon.stop().status, 0);
  const std::string log = daemon.out() + daemon.err();
  EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
  EXPECT_EQ(log.find("Operation not permitted"), std::string::npos) << log;
}

TEST_F(TorrentService, SeedingFileIsNotOrganized) {
  const std::string data = random_bytes(512 * 1024, 23);
  const std::string magnet = seed("video.mkv", data);
  home_.write_config("organize = true\nseed_ratio = 50.0\n");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, magnet);
  json item;
  ASSERT_TRUE(until_ended(c, id, item)) << item;
  // Still seeding: the file stays where the session reads it.
  EXPECT_EQ(item["status"], "completed") << item;
  EXPECT_EQ(item["path"], (home_.downloads() / "video.mkv").string());
  EXPECT_TRUE(read_file(home_.downloads() / "video.mkv") == data);
  // And a whole-folder run leaves it too.
  json organized = c.request(R"({"type":"organize_existing","dir":null})");
  ASSERT_EQ(organized["type"], "organized") << organized;
  EXPECT_EQ(organized["report"]["busy"], 1) << organized;
  EXPECT_TRUE(fs::exists(home_.downloads() / "video.mkv"));
}

TEST_F(TorrentService, SwitchedOffAfterTheAddFailsAtStart) {
  home_.write_config("torrent_enabled = false\n");
  json queued = queue_item(4, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", home_.downloads(),
                           "queued");
  queued["kind"] = "torrent";
  home_.write_queue(json::array({queued}).dump());
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json item;
  ASSERT_TRUE(eventually([&] {
    item = find_item(c, 4);
    return item["status"] == "failed";
  })) << item << daemon.err();
  EXPECT_EQ(item["error"], "O suporte a torrent está desativado nas configurações.");
  // No session was made: its folder does not exist.
  EXPECT_FALSE(fs::exists(home_.queue_file().parent_path() / "torrent"));
}

// A torrent item taken up again at the service's start into a folder that
// others may write to fails there, before a byte lands in it.
TEST_F(TorrentService, ItemIntoAFolderOthersMayWriteFailsAtStart) {
  const std::string magnet = seed("filme.bin", random_bytes(64 * 1024, 23));
  const fs::path shared = home_.root() / "compartilhada";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  json queued = queue_item(5, magnet, shared, "queued");
  queued["kind"] = "torrent";
  home_.write_queue(json::array({queued}).dump());
  home_.write_config("");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  json item;
  ASSERT_TRUE(eventually([&] {
    item = find_item(c, 5);
    return item["status"] == "failed" || item["status"] == "completed";
  })) << item << daemon.err();
  EXPECT_EQ(item["error"], "Torrent recusado: outros usuários podem escrever na pasta \"" + shared.string() +
                               "\" (modo 777) e trocar os arquivos do torrent.");
  EXPECT_TRUE(fs::is_empty(shared));
}

TEST_F(TorrentService, RestartHalfwayContinuesFromTheData) {
  const std::string data = random_bytes(4 * 1024 * 1024, 22);
  // A hybrid (v1 and v2) torrent, libtorrent's default: re-added over partial
  // data it may first report its hashes as inconsistent, which the bridge
  // answers with one fresh check.
  const std::string magnet = seed("meio.bin", data, 1024 * 1024);  // about four seconds
  home_.write_config("");
  std::uint64_t id = 0;
  std::uint64_t before = 0;
  {
    Daemon daemon(home_, kTestEnv);
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client c = daemon.connect();
    id = add(c, magnet);
    json item;
    // Live figures while it runs.
    ASSERT_TRUE(eventually([&] {
      item = find_item(c, id);
      return item["downloaded"].get<std::uint64_t>() >= 1024 * 1024 && item["peers"].get<std::uint64_t>() > 0;
    })) << item;
    EXPECT_EQ(item["status"], "downloading");
    EXPECT_EQ(item["total"], data.size());
    before = item["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(daemon.stop().status, 0);
  }
  json saved = home_.queue()[0];
  EXPECT_EQ(saved["status"], "downloading");  // the next start makes it queued

  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  std::uint64_t first_seen = 0;
  json item;
  ASSERT_TRUE(eventually([&] {
    item = find_item(c, id);
    const auto d = item["downloaded"].get<std::uint64_t>();
    if (first_seen == 0 && d > 0 && item["status"] == "downloading") first_seen = d;
    return item["status"] == "completed" || item["status"] == "failed";
  })) << item;
  EXPECT_EQ(item["status"], "completed") << item;
  // The data already on disk counted at once after the check (one piece of
  // slack for the last, unfinished one), instead of starting from zero.
  if (first_seen != 0) {
    EXPECT_GE(first_seen + 256 * 1024, before);
  }
  EXPECT_TRUE(read_file(home_.downloads() / "meio.bin") == data);
}

// Removing an item takes its seeding torrent out of the session before the
// reply: a peer that asks right after gets no piece.
TEST_F(TorrentService, RemovedSeedingItemServesNoPieceAfterTheReply) {
  const std::string data = random_bytes(512 * 1024, 26);
  const std::string magnet = seed("semente.bin", data);
  const std::string hash = magnet.substr(std::string_view("magnet:?xt=urn:btih:").size(), 40);
  const std::uint16_t port = free_port();
  home_.write_config("seed_ratio = 50.0\ntorrent_port = " + std::to_string(port) + "\n");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, magnet);
  json item;
  ASSERT_TRUE(until_ended(c, id, item)) << item;
  ASSERT_EQ(item["status"], "completed") << item;
  seeder_->stop();
  // Seeding: it serves.
  EXPECT_EQ(torrent_test::first_block(hash, port), torrent_test::hex_of(std::string_view(data).substr(0, 64)));

  EXPECT_EQ(c.request(json{{"type", "remove"}, {"id", id}, {"delete_partial", false}}.dump()),
            (json{{"type", "done"}}));
  EXPECT_EQ(torrent_test::first_block(hash, port), std::nullopt);
  EXPECT_TRUE(read_file(home_.downloads() / "semente.bin") == data);  // the files stay
  EXPECT_EQ(daemon.stop().status, 0);
}

// A completed item whose file is moved away while it seeds stays completed,
// with the reason its seeding stopped as its error.
TEST_F(TorrentService, SeedingStopsWithTheReasonOnTheItem) {
  const std::string data = random_bytes(256 * 1024, 27);
  const std::string magnet = seed("movido.bin", data);
  home_.write_config("seed_ratio = 50.0\n");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const std::uint64_t id = add(c, magnet);
  json item;
  ASSERT_TRUE(until_ended(c, id, item)) << item;
  ASSERT_EQ(item["status"], "completed") << item;
  fs::rename(home_.downloads() / "movido.bin", home_.root() / "movido.bin");
  const std::string why = "O torrent foi parado: o arquivo \"" + (home_.downloads() / "movido.bin").string() +
                          "\" foi movido, apagado ou trocado depois que este download o criou.";
  EXPECT_TRUE(eventually([&] {
    item = find_item(c, id);
    return item["error"] == why;
  })) << item;
  EXPECT_EQ(item["status"], "completed");
  EXPECT_EQ(daemon.stop().status, 0);
  EXPECT_EQ(home_.queue()[0]["error"], why);
}

// Of two items that a hand-edited "queue.json" gives one id, the second gets
// a fresh one; when it is the torrent whose data the record of that id
// names, it keeps the record and resumes into its own data rather than into
// a second copy under a free name.
TEST_F(TorrentService, FreshIdKeepsTheRecordOfItsData) {
  const std::string data = random_bytes(512 * 1024, 28);
  const std::string magnet = seed("dado.bin", data);
  const std::string hash = magnet.substr(std::string_view("magnet:?xt=urn:btih:").size(), 40);
  write_file(home_.downloads() / "dado.bin", data);  // the item's data, all there before a restart
  const fs::path claims = claims_folder(home_.queue_file().parent_path() / "torrent");
  ASSERT_TRUE(claim_root(claims, 5, hash, home_.downloads() / "dado.bin"));
  json http = queue_item(5, "http://127.0.0.1:9/outro.bin", home_.downloads(), "paused");
  json torrent = queue_item(5, magnet, home_.downloads(), "paused");
  torrent["kind"] = "torrent";
  torrent["file_name"] = "dado.bin";
  home_.write_queue(json::array({http, torrent}).dump());
  home_.write_config("seed_ratio = 0.0\n");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  ASSERT_EQ(find_item(c, 6)["url"], magnet);
  EXPECT_EQ(c.request(R"({"type":"resume","id":6})"), (json{{"type", "done"}}));
  json item;
  ASSERT_TRUE(until_ended(c, 6, item)) << item;
  EXPECT_EQ(item["path"], (home_.downloads() / "dado.bin").string()) << item;
  EXPECT_FALSE(fs::exists(home_.downloads() / "dado (1).bin"));
  EXPECT_EQ(daemon.stop().status, 0);
}

// A torrent paused, or stopped with the service, keeps the size its
// metadata told, as an HTTP item does: the list and "queue.json" show it.
TEST_F(TorrentService, PausedOrStoppedKeepsItsTotal) {
  const std::string data = random_bytes(2 * 1024 * 1024, 25);
  const std::string magnet = seed("pausa.bin", data, 256 * 1024);  // about eight seconds
  home_.write_config("");
  for (const bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "paused" : "stopped with the service");
    const fs::path dest = home_.downloads() / (pause ? "paused" : "stopped");
    std::uint64_t id = 0;
    {
      Daemon daemon(home_, kTestEnv);
      ASSERT_TRUE(daemon.ready()) << daemon.err();
      Client c = daemon.connect();
      json reply = c.request(json{{"type", "add"}, {"url", magnet}, {"dest_dir", dest.string()}}.dump());
      ASSERT_EQ(reply["type"], "added") << reply;
      id = reply["id"];
      json item;
      ASSERT_TRUE(eventually([&] {
        item = find_item(c, id);
        return item["downloaded"].get<std::uint64_t>() > 0;
      })) << item;
      if (pause) {
        EXPECT_EQ(c.request(json{{"type", "pause"}, {"id", id}}.dump()), (json{{"type", "done"}}));
      }
      EXPECT_EQ(daemon.stop().status, 0);
    }
    json saved;
    for (const auto& item : home_.queue()) {
      if (item["id"] == id) saved = item;
    }
    EXPECT_EQ(saved["status"], pause ? "paused" : "downloading") << saved;
    EXPECT_EQ(saved["total"], data.size()) << saved;
    EXPECT_GT(saved["downloaded"].get<std::uint64_t>(), 0u) << saved;
  }
}

// Without a LANG ending in ".UTF-8", libtorrent used to turn every non-ASCII
// character into '.': each part "éé" became "..", so that this torrent's
// file landed three folders up, over the user's own docs/pwned.txt, while the
// item named a path that did not exist.
TEST_F(TorrentService, NamesStayInsideWhateverTheLocale) {
  fs::create_directories(home_.root() / "seed" / "éé" / "éé" / "éé" / "docs");
  write_file(home_.root() / "seed" / "éé" / "éé" / "éé" / "docs" / "pwned.txt", "dados do torrent");
  const std::string magnet = seed_existing("éé");
  home_.write_config("seed_ratio = 0.0\n");
  const struct {
    const char* label;
    std::vector<std::string> env;  // bare names are left out
  } cases[] = {
      {"LANG=C", {"LANG=C", "LC_ALL", "LC_CTYPE", "LANGUAGE"}},
      {"no locale at all", {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}},
      {"UTF-8 spelt utf8", {"LANG=pt_BR.utf8", "LC_ALL", "LC_CTYPE", "LANGUAGE"}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path base = home_.downloads() / std::to_string(++row);
    const fs::path dest = base / "a" / "b" / "c";
    fs::create_directories(base / "docs");
    write_file(base / "docs" / "pwned.txt", "do usuário");
    std::vector<std::string> env = kTestEnv;
    env.insert(env.end(), c.env.begin(), c.env.end());
    Daemon daemon(home_, env);
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client client = daemon.connect();
    json reply = client.request(json{{"type", "add"}, {"url", magnet}, {"dest_dir", dest.string()}}.dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    const std::uint64_t id = reply["id"];
    json item;
    ASSERT_TRUE(until_ended(client, id, item)) << item;
    EXPECT_EQ(item["status"], "completed") << item;
    EXPECT_EQ(item["file_name"], "éé");
    EXPECT_EQ(item["path"], (dest / "éé").string());
    EXPECT_EQ(read_file(dest / "éé" / "éé" / "éé" / "docs" / "pwned.txt"), "dados do torrent");
    EXPECT_EQ(read_file(base / "docs" / "pwned.txt"), "do usuário");
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(base)) {
      if (e.is_regular_file()) files.push_back(e.path().lexically_relative(base).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a/b/c/éé/éé/éé/docs/pwned.txt", "docs/pwned.txt"}));
    EXPECT_EQ(daemon.stop().status, 0);
  }
}

// Remove with delete_partial deletes a segmented download's work files; a
// torrent has none, so files of those names beside its data are not its own.
TEST_F(TorrentService, RemoveLeavesFilesBesideTheTorrent) {
  home_.write_config("");
  json paused = queue_item(5, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", home_.downloads(),
                           "paused");
  paused["kind"] = "torrent";
  paused["file_name"] = "filme.bin";
  home_.write_queue(json::array({paused}).dump());
  write_file(home_.downloads() / "filme.bin.part", "do usuário");
  write_file(home_.downloads() / "filme.bin.part.json", "{}");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  EXPECT_EQ(c.request(R"({"type":"remove","id":5,"delete_partial":true})"), (json{{"type", "done"}}));
  EXPECT_EQ(read_file(home_.downloads() / "filme.bin.part"), "do usuário");
  EXPECT_EQ(read_file(home_.downloads() / "filme.bin.part.json"), "{}");
  EXPECT_EQ(daemon.stop().status, 0);
}

// A magnet link is taken in any letter case, and then must download as the
// lower-case one does.
TEST_F(TorrentService, MagnetSchemeInAnyCase) {
  const std::string data = random_bytes(300 * 1024, 24);
  const std::string magnet = seed("caixa.bin", data);
  home_.write_config("seed_ratio = 0.0\n");
  Daemon daemon(home_, kTestEnv);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  for (const std::string scheme : {"MAGNET", "Magnet", "mAgNeT"}) {
    const fs::path dest = home_.downloads() / scheme;
    const std::string url = scheme + magnet.substr(6);
    json reply = c.request(json{{"type", "add"}, {"url", url}, {"dest_dir", dest.string()}}.dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    const std::uint64_t id = reply["id"];
    json item;
    ASSERT_TRUE(until_ended(c, id, item)) << item;
    EXPECT_EQ(item["status"], "completed") << item;
    EXPECT_EQ(item["url"], url);  // stored as given
    EXPECT_TRUE(read_file(dest / "caixa.bin") == data) << scheme;
  }
  EXPECT_EQ(daemon.stop().status, 0);
}

}  // namespace
}  // namespace corv::test
