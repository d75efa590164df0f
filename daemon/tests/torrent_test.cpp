// The torrent bridge against real BitTorrent peers on the loopback: a seeder
// and a second leecher run as separate processes (python3-libtorrent), the
// bridge's session has DHT, discovery and port mapping off and no public
// trackers (CORV_TORRENT_TEST=1).
#include "torrent.hpp"
#include "torrent_paths.hpp"
#include "torrent_root.hpp"
#include "port_users.hpp"
#include "torrent_peers.hpp"
#include "file_size_limit.hpp"
#include "local_user.hpp"
#include "temp_dir.hpp"
#include "tmpfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace corv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace torrent_test;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Byte-identical, without printing megabytes when not.
bool same_bytes(const fs::path& p, const std::string& want) {
  const std::string got = read_all(p);
  if (got == want) return true;
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  ADD_FAILURE() << p << ": " << got.size() << " bytes, expected " << want.size() << ", first difference at " << i;
  return false;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string error_of(const TorrentOutcome& o) { return o.ok() ? std::string("<no error>") : o.error(); }

void make_folder(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// A group with another user in it, for folders whose group bits must let
// someone else in (our own private group lets nobody in); nothing where no
// second user can be made.
std::optional<gid_t> shared_group() {
  static test::LocalUser other;
  if (!other.available()) return std::nullopt;
  return other.gid();
}

void make_shared_group_folder(const fs::path& p, mode_t mode) {
  make_folder(p, mode);
  ASSERT_TRUE(shared_group().has_value());
  ASSERT_EQ(::chown(p.c_str(), static_cast<uid_t>(-1), *shared_group()), 0) << p;
}

// A umask for the scope, put back however the test leaves it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

std::string writable_by_others(const fs::path& folder, const char* mode) {
  return "Torrent recusado: outros usuários podem escrever na pasta \"" + folder.string() + "\" (modo " + mode +
         ") e trocar os arquivos do torrent.";
}

// ---------------------------------------------------------------------------
// Pure conversions and names.

TEST(TorrentConversions, RateLimits) {
  const struct {
    std::uint64_t kib;
    std::uint32_t bytes;
    int setting;
  } cases[] = {
      {0, 0, 0},
      {1, 1024, 1024},
      {100, 102400, 102400},
      {2097151, 2147482624u, 2147482624},
      {2097152, 2147483648u, std::numeric_limits<int>::max()},
      {4194303, 4294966272u, std::numeric_limits<int>::max()},
      {4194304, 4294967295u, std::numeric_limits<int>::max()},
      {UINT64_MAX, 4294967295u, std::numeric_limits<int>::max()},
      {UINT64_MAX / 1024 + 1, 4294967295u, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_limit_bytes(c.kib), c.bytes) << c.kib;
    EXPECT_EQ(rate_limit_setting(rate_limit_bytes(c.kib)), c.setting) << c.kib;
  }
}

TEST(TorrentConversions, UploadTarget) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double ratio;
    std::uint64_t total;
    std::uint64_t target;
  } cases[] = {
      {0.0, 1000, 0},
      {-0.0, 1000, 0},
      {1.5, 1000, 1500},
      {0.3333, 10, 3},  // toward zero
      {1.0, 0, 0},
      {100.0, UINT64_MAX, UINT64_MAX},
      {1.0, UINT64_MAX, UINT64_MAX},  // 2^64 as a double: at the limit
      {inf, 1, UINT64_MAX},
      {inf, 0, 0},  // inf x 0 is NaN
      {std::nan(""), 1000, 0},
      {-1.0, 1000, 0},
      {-inf, 1000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_target(c.ratio, c.total), c.target) << c.ratio << " x " << c.total;
}

TEST(TorrentNames, DisplayName) {
  const struct {
    std::optional<std::string> raw;
    std::string name;
  } cases[] = {
      {std::nullopt, "torrent"},
      {std::string(), "torrent"},
      {std::string("film.mkv"), "film.mkv"},
      {std::string("Álbum"), "Álbum"},
      {std::string("\xEF\xBB\xBF" "bom.txt"), "bom.txt"},
      {std::string("\xEF\xBB\xBF"), "torrent"},  // empty after the mark
      {std::string("\xFF\xFE" "a\0b\0", 6), "ab"},
      {std::string("\xFE\xFF" "\0a\0\xE9", 6), "aé"},
      {std::string("\xFF\xFE" "a\0\x00\xD8", 6), "a\xEF\xBF\xBD"},  // lone surrogate
      {std::string("bad\xFFname"), "bad\xEF\xBF\xBDname"},
      {std::string("../../etc/passwd"), "passwd"},
      {std::string("a\\b.txt"), "b.txt"},
      {std::string("a\tb\x07" "c"), "abc"},
      {std::string("  .hidden "), "hidden"},
      {std::string("..."), "download"},
      {std::string("dir/"), "download"},
      {std::string("fatura\xE2\x80\xAE" "fdp.exe"), "fatura_fdp.exe"},  // shown as "faturaexe.pdf"
      {std::string("\xFF\xFE" "a\0\x67\x20" "b\0", 8), "a_b"},                // an isolate, in UTF-16
  };
  for (const auto& c : cases) EXPECT_EQ(torrent_name(c.raw), c.name) << (c.raw ? *c.raw : "<absent>");
}

TEST(TorrentNames, DefaultTrackers) {
  ::unsetenv("CORV_TORRENT_TEST");
  const auto trackers = default_trackers();
  ASSERT_EQ(trackers.size(), 5u);
  const char* ports[] = {":1337/announce", ":80/announce", ":451/announce", ":6969/announce", ":1337/announce"};
  for (std::size_t i = 0; i < trackers.size(); ++i) {
    EXPECT_EQ(trackers[i].rfind("udp://", 0), 0u) << trackers[i];
    EXPECT_TRUE(trackers[i].ends_with(ports[i])) << trackers[i];
  }
  ::setenv("CORV_TORRENT_TEST", "1", 1);
  ::setenv("CORV_TORRENT_TEST_TRACKERS", "http://127.0.0.1:1/announce  udp://127.0.0.1:2/announce", 1);
  EXPECT_EQ(default_trackers(), (std::vector<std::string>{"http://127.0.0.1:1/announce", "udp://127.0.0.1:2/announce"}));
  ::unsetenv("CORV_TORRENT_TEST_TRACKERS");
  EXPECT_TRUE(default_trackers().empty());
}

// ---------------------------------------------------------------------------

class TorrentFiles : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

TEST_F(TorrentFiles, SourceIsFileOrAddress) {
  write_file(dir_ / "x.bin", "d8:announce0:e");  // any name: the file decides
  fs::create_symlink(dir_ / "x.bin", dir_ / "link");
  fs::create_directories(dir_ / "folder.torrent");

  const auto bytes = [](const Result<TorrentSource, std::string>& r) {
    return r.ok() && std::holds_alternative<TorrentBytes>(*r) ? std::get<TorrentBytes>(*r).bytes : "<not bytes>";
  };
  const auto address = [](const Result<TorrentSource, std::string>& r) {
    return r.ok() && std::holds_alternative<TorrentAddress>(*r) ? std::get<TorrentAddress>(*r).text : "<not address>";
  };
  EXPECT_EQ(bytes(read_torrent_file(" " + (dir_ / "x.bin").string() + "\n")), "d8:announce0:e");
  EXPECT_EQ(bytes(read_torrent_file((dir_ / "link").string())), "d8:announce0:e");
  EXPECT_EQ(address(read_torrent_file((dir_ / "folder.torrent").string())), (dir_ / "folder.torrent").string());
  EXPECT_EQ(address(read_torrent_file((dir_ / "missing.torrent").string())), (dir_ / "missing.torrent").string());
  // libtorrent parses the scheme only in lower case; the rest stays as given.
  const struct {
    const char* given;
    const char* address;
  } magnets[] = {
      {" magnet:?xt=urn:btih:00 ", "magnet:?xt=urn:btih:00"},
      {"MAGNET:?xt=urn:btih:AB&dn=X", "magnet:?xt=urn:btih:AB&dn=X"},
      {"Magnet:?xt=urn:btih:00", "magnet:?xt=urn:btih:00"},
      {"MAGNET:xt", "MAGNET:xt"},  // not a magnet link
      {"http://h/MAGNET:?", "http://h/MAGNET:?"},
  };
  for (const auto& m : magnets) EXPECT_EQ(address(read_torrent_file(m.given)), m.address) << m.given;
}

// ---------------------------------------------------------------------------
// Where a torrent may write.

TEST(TorrentPaths, Layout) {
  using Files = std::vector<TorrentFilePath>;
  const auto file = [](std::string p) { return TorrentFilePath{std::move(p), std::nullopt}; };
  const auto link = [](std::string p, std::string to) { return TorrentFilePath{std::move(p), std::move(to)}; };
  const auto escaping = [&](const std::string& p) { return "Torrent recusado: o caminho \"" + p + "\" sairia da pasta de destino."; };
  const struct {
    const char* label;
    Files files;
    std::optional<std::string> problem;
  } cases[] = {
      {"one file", {file("film.mkv")}, std::nullopt},
      {"a list", {file("Album/01.ogg"), file("Album/extras/capa.jpg")}, std::nullopt},
      {"non-ASCII", {file("Álbum/éé/éé/docs/a.txt")}, std::nullopt},
      {"two files of one name", {file("Album/a.part_"), file("Album/b"), file("Album/a.part_")},
       "Torrent recusado: mais de um arquivo do torrent se chamaria \"Album/a.part_\"."},
      {"parent part", {file("Album/../../etc/x")}, escaping("Album/../../etc/x")},
      {"the root itself up", {file("..")}, escaping("..")},
      {"absolute", {file("/etc/passwd")}, escaping("/etc/passwd")},
      {"dot part", {file("Album/./a")}, escaping("Album/./a")},
      {"empty part", {file("Album//a")}, escaping("Album//a")},
      {"trailing slash", {file("Album/")}, escaping("Album/")},
      {"another root", {file("Album/a"), file("Outro/b")}, escaping("Outro/b")},
      {"NUL", {file(std::string("Album/a\0b", 9))}, escaping(std::string("Album/a\0b", 9))},
      {"link inside", {link("Album/l", "Album/a"), file("Album/a")}, std::nullopt},
      {"link outside", {link("Album/l", "Album/../../etc")},
       "Torrent recusado: o link \"Album/l\" apontaria para fora da pasta do torrent."},
      {"link to another root", {link("Album/l", "Outro/a")},
       "Torrent recusado: o link \"Album/l\" apontaria para fora da pasta do torrent."},
      {"file below a link", {link("Album/l", "Album/d"), file("Album/l/x")},
       "Torrent recusado: o caminho \"Album/l/x\" passaria por um link do próprio torrent."},
  };
  for (const auto& c : cases) {
    // The root is what the first path starts with.
    const std::string root = c.files.front().path.substr(0, c.files.front().path.find('/'));
    EXPECT_EQ(torrent_layout_problem(root, c.files), c.problem) << c.label;
  }
}

class TorrentDisk : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

// Seeding torrents by the hundred under a low open-files limit: a root costs
// no descriptor between the uses of its files, a folder's or a file's.
TEST_F(TorrentDisk, RootsKeepNoDescriptor) {
  const auto open_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_fds();
  std::vector<std::shared_ptr<HeldRoot>> roots;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "r" + std::to_string(i);
    const bool folder = i % 2 == 0;
    if (folder) {
      fs::create_directory(dir_ / name);
    } else {
      write_file(dir_ / name, "data");
    }
    auto held = HeldRoot::open(dir_ / name);
    ASSERT_TRUE(held.ok()) << held.error();
    const std::string file = folder ? name + "/f" : name;
    ASSERT_EQ((*held)->lay_out({{file, std::nullopt}}, nullptr), std::nullopt);
    const HeldRoot::Opened opened = (*held)->open_file(file);
    ASSERT_GE(opened.fd, 0) << opened.error;
    ::close(opened.fd);
    roots.push_back(std::move(held).value());
  }
  EXPECT_LE(open_fds(), before + 2);
}

// What a start finds beneath the item's folder is taken only when the item
// made it: the file its record names (or, for a record of an older version,
// a plain file of ours with one name), never a link, another file put under
// its name, or a folder that is a link or another user's.
TEST_F(TorrentDisk, LayOutTakesOnlyWhatTheItemMade) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_file(outside / "x", "x");
  const auto refused = [](const std::string& p) {
    return "Torrent recusado: \"" + p + "\" já existe e não foi criado por este download.";
  };
  const std::vector<TorrentFilePath> files{{"Album/a/b.txt", std::nullopt}, {"Album/c.txt", std::nullopt}};
  const struct {
    const char* label;
    bool earlier_start;  // a first start laid the files out and recorded them
    std::function<void(const fs::path& album)> change;
    bool older_record;   // the record names no files
    std::optional<std::string> problem;
  } cases[] = {
      {"nothing there yet", false, [](const fs::path&) {}, false, std::nullopt},
      {"made by an earlier start", true, [](const fs::path& a) { write_file(a / "a" / "b.txt", "data"); }, false,
       std::nullopt},
      {"another file under its name", true, [](const fs::path& a) {
         fs::remove(a / "a" / "b.txt");
         write_file(a / "a" / "b.txt", "planted");
       }, false, refused("Album/a/b.txt")},
      {"a link under its name", true, [&](const fs::path& a) {
         fs::remove(a / "a" / "b.txt");
         fs::create_symlink(outside / "x", a / "a" / "b.txt");
       }, false, refused("Album/a/b.txt")},
      {"a link as a folder", false, [&](const fs::path& a) { fs::create_directory_symlink(outside, a / "a"); }, false,
       refused("Album/a")},
      {"a file where a folder goes", false, [](const fs::path& a) { write_file(a / "a", "x"); }, false,
       refused("Album/a")},
      {"another user's folder", false, [](const fs::path& a) {
         fs::create_directories(a / "a");
         ASSERT_EQ(::chown((a / "a").c_str(), 4242, 4242), 0);
       }, false, refused("Album/a")},
      {"a folder others may write", true, [](const fs::path& a) { make_folder(a / "a", 0777); }, false, std::nullopt},
      {"older record, a plain file of ours", false, [](const fs::path& a) {
         write_file(a / "a" / "b.txt", "x");
         ASSERT_EQ(::chmod((a / "a" / "b.txt").c_str(), 0644), 0);
       }, true, std::nullopt},
      {"older record, a second name of another file", false, [&](const fs::path& a) {
         fs::create_directories(a / "a");
         fs::create_hard_link(outside / "x", a / "a" / "b.txt");
       }, true, refused("Album/a/b.txt")},
  };
  const ScopedUmask open_umask(0);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path album = dir_ / std::to_string(++row) / "Album";
    fs::create_directories(album);
    auto root = HeldRoot::open(album);
    ASSERT_TRUE(root.ok()) << root.error();
    KnownFiles known;
    if (c.earlier_start) {
      ASSERT_EQ((*root)->lay_out(files, &known), std::nullopt);
      known = (*root)->files();
    }
    c.change(album);
    EXPECT_EQ((*root)->lay_out(files, c.older_record ? nullptr : &known), c.problem);
    if (c.problem) continue;
    const KnownFiles made = (*root)->files();
    ASSERT_EQ(made.size(), 2u);
    for (const auto& [path, id] : made) {
      struct stat st {};
      ASSERT_EQ(::lstat((album.parent_path() / path).c_str(), &st), 0) << path;
      EXPECT_EQ(id.ino, static_cast<std::uint64_t>(st.st_ino)) << path;
      if (c.earlier_start) {
        EXPECT_EQ(id, known.at(path)) << path;
      }
    }
    // Made whatever the umask: nobody else may write them.
    struct stat st {};
    ASSERT_EQ(::stat((album / "c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (!c.earlier_start && !c.older_record) {
      ASSERT_EQ(::stat((album / "a").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
  }
  EXPECT_EQ(read_all(outside / "x"), "x");
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "x");
}

// A link entry found on disk is the item's only when it holds the target the
// torrent gives it; its mode bits (always 0777) do not count.
TEST_F(TorrentDisk, LinkEntryMustLeadWhereTheTorrentSays) {
  const std::vector<TorrentFilePath> files{{"Album/a.bin", std::nullopt}, {"Album/sub/l", "Album/a.bin"}};
  const std::string refused = "Torrent recusado: \"Album/sub/l\" já existe e não foi criado por este download.";
  const struct {
    const char* label;
    std::function<std::optional<fs::path>(const fs::path& dest)> target;  // of Album/sub/l, if any
    std::optional<std::string> problem;
  } cases[] = {
      {"not made yet", [](const fs::path&) { return std::nullopt; }, std::nullopt},
      {"as a start makes it", [](const fs::path&) { return fs::path("../a.bin"); }, std::nullopt},
      {"leading elsewhere", [](const fs::path&) { return fs::path("../../../outside"); }, refused},
      {"the same file by an absolute path", [](const fs::path& d) { return d / "Album" / "a.bin"; }, refused},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dest = dir_ / std::to_string(++row);
    make_folder(dest / "Album" / "sub", 0755);
    if (const auto target = c.target(dest)) fs::create_symlink(*target, dest / "Album" / "sub" / "l");
    auto root = HeldRoot::open(dest / "Album");
    ASSERT_TRUE(root.ok()) << root.error();
    const KnownFiles none;
    EXPECT_EQ((*root)->lay_out(files, &none), c.problem);
    if (!c.problem) {
      EXPECT_EQ(fs::read_symlink(dest / "Album" / "sub" / "l"), "../a.bin");
    }
  }
}

// Every file and folder beneath `root`, by its path below it.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().lexically_relative(root).string());
  return out;
}

// A lay-out that fails takes back what it made, so that a retry finds no
// trace of it, and nothing else: not what an earlier start made, not what
// someone else put there.
TEST_F(TorrentDisk, FailedLayOutTakesBackWhatItMade) {
  const std::vector<TorrentFilePath> files{{"Album/a/1.bin", std::nullopt},
                                          {"Album/a/deep/er/2.bin", std::nullopt},
                                          {"Album/a/l", "Album/a/1.bin"},
                                          {"Album/b/x", std::nullopt},
                                          {"Album/c/3.bin", std::nullopt}};
  const struct {
    const char* label;
    bool earlier_start;
    std::function<void(const fs::path& album)> change;
    std::string problem_at;
    std::set<std::string> left;  // beneath the root afterwards
  } cases[] = {
      {"a file in the way that is not ours", false,
       [](const fs::path& a) { write_file(a / "b" / "x", "do usuário"); }, "Album/b/x", {"b", "b/x"}},
      {"what an earlier start made stays", true,
       [](const fs::path& a) {
         fs::remove_all(a / "a");
         fs::remove(a / "c" / "3.bin");
         write_file(a / "c" / "3.bin", "posto aqui");
       },
       "Album/c/3.bin", {"b", "b/x", "c", "c/3.bin"}},
      {"a folder of ours that holds something else stays", false,
       [](const fs::path& a) {
         write_file(a / "b" / "x", "do usuário");
         write_file(a / "a" / "deep" / "nota.txt", "do usuário");
       },
       "Album/b/x", {"a", "a/deep", "a/deep/nota.txt", "b", "b/x"}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path album = dir_ / std::to_string(++row) / "Album";
    fs::create_directories(album);
    auto root = HeldRoot::open(album);
    ASSERT_TRUE(root.ok()) << root.error();
    KnownFiles known;
    if (c.earlier_start) {
      ASSERT_EQ((*root)->lay_out(files, &known), std::nullopt);
      known = (*root)->files();
    }
    c.change(album);
    const auto before = read_all(album / "b" / "x");
    EXPECT_EQ((*root)->lay_out(files, &known),
              "Torrent recusado: \"" + c.problem_at + "\" já existe e não foi criado por este download.");
    EXPECT_EQ(tree_of(album), c.left);
    EXPECT_EQ(read_all(album / "b" / "x"), before);
    // The fresh root of a start is given back only while it is empty.
    (*root)->discard();
    EXPECT_TRUE(fs::exists(album));
  }
  const fs::path empty = dir_ / "empty" / "Album";
  fs::create_directories(empty);
  auto root = HeldRoot::open(empty);
  ASSERT_TRUE(root.ok()) << root.error();
  fs::rename(empty, dir_ / "empty" / "moved");
  fs::create_directory(empty);  // another folder under its name
  (*root)->discard();
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(dir_ / "empty" / "moved"));
  fs::remove(empty);
  fs::rename(dir_ / "empty" / "moved", empty);
  (*root)->discard();
  EXPECT_FALSE(fs::exists(empty));
}

// Every name on the way to a torrent's destination must be one that only
// this user or root can replace.
TEST_F(TorrentDisk, WayToTheDestinationIsOursAlone) {
  if (!shared_group()) GTEST_SKIP() << "no second local user for a shared group";
  const struct {
    const char* label;
    std::function<void(const fs::path&)> make;  // lays out the row's folder
    const char* dest;                           // below it
    std::optional<std::string> problem_at;      // the folder refused, below the row's folder
    const char* mode;
  } cases[] = {
      {"own 0755", [](const fs::path& r) { make_folder(r / "d", 0755); }, "d", std::nullopt, ""},
      {"own 0700", [](const fs::path& r) { make_folder(r / "d", 0700); }, "d", std::nullopt, ""},
      {"sticky 1777", [](const fs::path& r) { make_folder(r / "d", 01777); }, "d", std::nullopt, ""},
      {"sticky 1770", [](const fs::path& r) { make_folder(r / "d", 01770); }, "d", std::nullopt, ""},
      {"0777", [](const fs::path& r) { make_folder(r / "d", 0777); }, "d", "d", "777"},
      {"0770 shared group", [](const fs::path& r) { make_shared_group_folder(r / "d", 0770); }, "d", "d", "770"},
      {"0775 shared group", [](const fs::path& r) { make_shared_group_folder(r / "d", 0775); }, "d", "d", "775"},
      {"0775 private group", [](const fs::path& r) { make_folder(r / "d", 0775); }, "d", std::nullopt, ""},
      {"0775 shared group above", [](const fs::path& r) {
         make_shared_group_folder(r / "s", 0775);
         make_folder(r / "s" / "d", 0755);
       }, "s/d", "s", "775"},
      {"0757", [](const fs::path& r) { make_folder(r / "d", 0757); }, "d", "d", "757"},
      {"own folder in a 0777 one", [](const fs::path& r) {
         make_folder(r / "s", 0777);
         make_folder(r / "s" / "d", 0755);
       }, "s/d", "s", "777"},
      {"own folder in a sticky one", [](const fs::path& r) {
         make_folder(r / "s", 01777);
         make_folder(r / "s" / "d", 0700);
       }, "s/d", std::nullopt, ""},
      {"trailing slash and dot", [](const fs::path& r) { make_folder(r / "d", 0777); }, "./d/", "d", "777"},
      {"own link to an own folder", [](const fs::path& r) {
         make_folder(r / "real", 0755);
         fs::create_directory_symlink("real", r / "d");
       }, "d", std::nullopt, ""},
      {"own link to a 0777 folder", [](const fs::path& r) {
         make_folder(r / "s", 0777);
         fs::create_directory_symlink("s", r / "d");
       }, "d", "s", "777"},
      {"own link to a folder inside a 0777 one", [](const fs::path& r) {
         make_folder(r / "s", 0777);
         make_folder(r / "s" / "real" / "x", 0700);
         fs::create_directory_symlink(r / "s" / "real", r / "d");
       }, "d/x", "s", "777"},
      {"two links, the second in a 0777 folder", [](const fs::path& r) {
         make_folder(r / "s", 0777);
         make_folder(r / "real", 0700);
         fs::create_directory_symlink("../real", r / "s" / "l2");
         fs::create_directory_symlink("s/l2", r / "d");
       }, "d", "s", "777"},
  };
  int row = 0;
  for (const auto& c : cases) {
    const fs::path r = dir_ / std::to_string(++row);
    make_folder(r, 0700);
    c.make(r);
    const auto want = c.problem_at ? std::optional<std::string>(writable_by_others(r / *c.problem_at, c.mode))
                                   : std::nullopt;
    EXPECT_EQ(torrent_folder_problem(r / c.dest), want) << c.label;
  }
  EXPECT_EQ(torrent_folder_problem(dir_ / "missing"), "Torrent recusado: não foi possível examinar \"" +
                                                          (dir_ / "missing").string() +
                                                          "\": No such file or directory (os error 2).");
}

// What another local user owns on the way can be replaced by that user, in a
// sticky folder as well.
TEST_F(TorrentDisk, AnotherUsersFolderOrLinkOnTheWay) {
  test::LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();
  const auto theirs = [&](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), other.uid(), other.gid()), 0) << p; };
  const auto folder_of = [&](const fs::path& p) {
    return "Torrent recusado: a pasta \"" + p.string() + "\" pertence a outro usuário (uid " +
           std::to_string(other.uid()) + ").";
  };
  const fs::path shared = dir_ / "shared";  // as /tmp
  make_folder(shared, 01777);
  make_folder(dir_ / "mine", 0700);

  make_folder(shared / "theirs", 0755);
  theirs(shared / "theirs");
  EXPECT_EQ(torrent_folder_problem(shared / "theirs"), folder_of(shared / "theirs"));

  make_folder(shared / "sticky", 01777);
  theirs(shared / "sticky");
  EXPECT_EQ(torrent_folder_problem(shared / "sticky"), folder_of(shared / "sticky"));

  fs::create_directory_symlink(dir_ / "mine", shared / "link");
  theirs(shared / "link");
  EXPECT_EQ(torrent_folder_problem(shared / "link"), "Torrent recusado: \"" + (shared / "link").string() +
                                                         "\" é um link de outro usuário (uid " +
                                                         std::to_string(other.uid()) + ").");
  fs::create_directory_symlink(dir_ / "mine", shared / "own link");
  EXPECT_EQ(torrent_folder_problem(shared / "own link"), std::nullopt);
}

TEST_F(TorrentDisk, ClaimHoldsOnlyForWhatTheItemCreated) {
  const fs::path claims = dir_ / "torrent" / "claims";
  const fs::path dest = dir_ / "dl";
  write_file(dest / "film.bin", "x");
  const auto claimed = [&](std::uint64_t id, const std::string& key, const fs::path& in) {
    const auto c = claimed_root(claims, id, key, in);
    return c ? std::optional<fs::path>(c->root) : std::nullopt;
  };
  ASSERT_TRUE(claim_root(claims, 7, "aa", dest / "film.bin"));
  EXPECT_EQ(claimed(7, "aa", dest), dest / "film.bin");
  EXPECT_EQ(claimed(7, "aa", dest / ""), dest / "film.bin");
  EXPECT_EQ(claimed(7, "bb", dest), std::nullopt) << "another torrent";
  EXPECT_EQ(claimed(8, "aa", dest), std::nullopt) << "another item";
  EXPECT_EQ(claimed(7, "aa", dir_ / "elsewhere"), std::nullopt) << "another folder";
  EXPECT_EQ(claimed_root(claims, 7, "aa", dest)->files, std::nullopt) << "a record naming no files";
  write_file(dest / "film.bin", "rewritten in place");  // the same file still
  EXPECT_EQ(claimed(7, "aa", dest), dest / "film.bin");

  // The files made beneath a folder come back as recorded, names with any
  // byte but NUL included.
  write_file(dest / "Album" / "x", "x");
  struct stat st {};
  const auto album = identity_at(AT_FDCWD, (dest / "Album").c_str(), st);
  ASSERT_TRUE(album);
  const KnownFiles files{{"Album/x", {1, 2, 3}}, {"Album/linha\nnova", {4, 5, 0}}};
  ASSERT_TRUE(claim_root(claims, 6, "cc", dest / "Album", *album, files));
  EXPECT_EQ(claimed_root(claims, 6, "cc", dest)->files, files);
  drop_claim(claims, 6);

  // Replaced by something else of the same name: no longer the item's.
  fs::rename(dest / "film.bin", dir_ / "kept");
  fs::create_symlink(dir_ / "kept", dest / "film.bin");
  EXPECT_EQ(claimed(7, "aa", dest), std::nullopt);
  fs::remove(dest / "film.bin");
  write_file(dir_ / "other", "y");
  fs::rename(dir_ / "other", dest / "film.bin");
  EXPECT_EQ(claimed(7, "aa", dest), std::nullopt);
  fs::rename(dir_ / "kept", dest / "film.bin");  // the item's own file again
  EXPECT_EQ(claimed(7, "aa", dest), dest / "film.bin");

  // A hand-edited record is just not a claim.
  write_file(claims / "9.claim", "aa\nnot a number\n1\n" + (dest / "film.bin").string());
  EXPECT_EQ(claimed(9, "aa", dest), std::nullopt);
  ASSERT_TRUE(claim_root(claims, 7, "aa", dest / "film.bin"));
  drop_claim(claims, 7);
  EXPECT_EQ(claimed(7, "aa", dest), std::nullopt);
  EXPECT_TRUE(fs::exists(claims)) << "item 9 still has a record";
  drop_claim(claims, 9);
  EXPECT_FALSE(fs::exists(claims));
}

TEST_F(TorrentFiles, OversizedFileIsRefused) {
  const fs::path big = dir_ / "big.torrent";
  write_file(big, "");
  fs::resize_file(big, kMaxTorrentFileSize + 1);
  const auto r = read_torrent_file(big.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Não foi possível ler o arquivo .torrent: File too large (os error 27)");
}

// ---------------------------------------------------------------------------

class TorrentBridge : public TorrentFiles {
 protected:
  void SetUp() override {
    TorrentFiles::SetUp();
    ::setenv("CORV_TORRENT_TEST", "1", 1);
    ::unsetenv("CORV_TORRENT_TEST_TRACKERS");
    settings_.torrent_enabled = true;
    settings_.seed_ratio = 0.0;
  }

  TorrentTimings fast() const {
    TorrentTimings t;
    t.poll = 50ms;
    t.seed_poll = 100ms;
    t.seed_stats = 100ms;
    t.retry = 100ms;
    return t;
  }

  TorrentRequest request(const std::string& url, const fs::path& dest) {
    TorrentRequest r;
    r.url = url;
    r.dest_dir = dest;
    r.id = 1;
    r.settings = settings_;
    r.client = client_;
    r.set_file_name = [this](const std::string& n) {
      std::lock_guard lock(names_mutex_);
      names_.push_back(n);
    };
    r.seeding_stopped = [this](const std::string& error) {
      std::lock_guard lock(names_mutex_);
      stops_.push_back(error);
    };
    return r;
  }

  std::vector<std::string> names() {
    std::lock_guard lock(names_mutex_);
    return names_;
  }

  // What the seeding watchers reported as the reason they stopped.
  std::vector<std::string> stops() {
    std::lock_guard lock(names_mutex_);
    return stops_;
  }

  // A start that hangs (a peer lost for good) ends as stopped after a
  // minute and a half instead of holding the whole test run.
  CancelToken watchdog() const { return watchdog_.child(); }

  Config settings_;
  HttpClientHandle client_ = build_client(ClientOptions{}).value();
  CancelToken watchdog_;
  std::jthread watchdog_thread_{[this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, stop, std::chrono::seconds(90), [] { return false; })) watchdog_.cancel();
  }};
  std::mutex names_mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> stops_;
};

TEST_F(TorrentBridge, DisabledFailsBeforeAnySession) {
  TorrentSlot slot(dir_ / "torrent");
  settings_.torrent_enabled = false;
  Progress progress;
  const auto r = start_torrent(request("magnet:?xt=urn:btih:0000000000000000000000000000000000000000", dir_ / "dl"),
                               slot, CancelToken(), progress);
  EXPECT_EQ(error_of(r), "O suporte a torrent está desativado nas configurações.");
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "torrent"));
}

TEST_F(TorrentBridge, FolderFailures) {
  write_file(dir_ / "file", "x");
  {
    TorrentSlot slot(dir_ / "file" / "torrent");
    Progress progress;
    const auto r = start_torrent(request("magnet:?", dir_ / "dl"), slot, CancelToken(), progress);
    EXPECT_EQ(error_of(r), "Não foi possível criar a pasta do torrent: Not a directory (os error 20)");
    EXPECT_EQ(slot.current(), nullptr);  // the next start tries again
  }
  TorrentSlot slot(dir_ / "torrent");
  Progress progress;
  const auto r = start_torrent(request("magnet:?", dir_ / "file" / "dl"), slot, CancelToken(), progress);
  EXPECT_EQ(error_of(r), "Não foi possível criar a pasta de destino: Not a directory (os error 20)");
  EXPECT_NE(slot.current(), nullptr);  // a created session stays
}

TEST_F(TorrentBridge, UnreadableSources) {
  write_file(dir_ / "junk.torrent", "not bencode at all");
  TorrentSlot slot(dir_ / "torrent");
  const struct {
    std::string url;
    std::string prefix;
  } cases[] = {
      // A path that names no file is an address, and not one libtorrent takes.
      {(dir_ / "missing.torrent").string(), "Não foi possível ler o torrent: unsupported URL protocol"},
      {(dir_ / "junk.torrent").string(), "Não foi possível ler o torrent: "},
      {"magnet:?xt=urn:btih:zz", "Não foi possível ler o torrent: invalid info-hash"},
      {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/a.torrent", "Não foi possível ler o torrent: Erro de rede: "},
  };
  for (const auto& c : cases) {
    Progress progress;
    const auto r = start_torrent(request(c.url, dir_ / "dl"), slot, CancelToken(), progress);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string_view("Não foi possível ler o torrent: ").size()) << r.error();
  }
  EXPECT_EQ(slot.torrent_count(), 0u);
}

TEST_F(TorrentBridge, OneSessionForConcurrentStarts) {
  TorrentSlot slot(dir_ / "torrent");
  auto a = std::async(std::launch::async, [&] { return slot.obtain(settings_); });
  auto b = std::async(std::launch::async, [&] { return slot.obtain(settings_); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(*ra, *rb);
  // Port 0: a system-chosen port, reachable over IPv4.
  const std::uint16_t port = slot.listen_port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(test::port_answers(port));
}

// Seeds dir_/seed/<name> behind a loopback opentracker that only the test
// trackers hook names; .torrent files carry no tracker of their own.
struct Swarm {
  std::unique_ptr<Peer> seed;
  std::unique_ptr<Peer> tracker;
  std::string hash;
  std::string port;  // the seeder's
  std::string http;  // its file server's, with --http
};

class TorrentSwarm : public TorrentBridge {
 protected:
  Swarm tracked(const std::string& name, bool http = false, const std::vector<std::string>& more = {}) {
    Swarm s;
    std::vector<std::string> args{"--root", (dir_ / "seed").string(), "--name", name, "--make",
                                  (dir_ / (name + ".torrent")).string(), "--hold"};
    if (http) args.push_back("--http");
    args.insert(args.end(), more.begin(), more.end());
    s.seed = std::make_unique<Peer>(args);
    s.hash = s.seed->get("HASH");
    EXPECT_EQ(s.hash.size(), 40u);
    // opentracker serves only the info-hashes of its whitelist.
    const fs::path tdir = dir_ / "tracker";
    fs::create_directories(tdir);
    fs::permissions(tdir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    write_file(tdir / "wl.txt", s.hash + "\n");
    // opentracker binds the port it is given, for TCP and UDP, or ends; a
    // port that another server took since it was found free costs a retry.
    std::string announce;
    for (int attempt = 0; attempt < 5 && announce.empty(); ++attempt) {
      const std::uint16_t port = test::free_port();
      const std::string tport = std::to_string(port);
      auto tracker = std::make_unique<Peer>(
          std::vector<std::string>{"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", tport, "-P", tport, "-d",
                                   tdir.string(), "-w", "wl.txt"},
          0);
      if (eventually([&] { return tracker->ended() || test::port_answers(port); }, 10s) && !tracker->ended()) {
        s.tracker = std::move(tracker);
        announce = "http://127.0.0.1:" + tport + "/announce";
      }
    }
    EXPECT_FALSE(announce.empty()) << "opentracker did not start";
    s.seed->send(announce);
    s.port = s.seed->get("PORT");
    if (http) s.http = s.seed->get("HTTP");
    ::setenv("CORV_TORRENT_TEST_TRACKERS", announce.c_str(), 1);
    return s;
  }

  // Seeds dir_/seed/<name>; peers find it only through a magnet's x.pe.
  Swarm direct(const std::string& name, int rate = 0, const std::vector<std::string>& more = {}) {
    Swarm s;
    std::vector<std::string> args{"--root", (dir_ / "seed").string(), "--name", name, "--make",
                                  (dir_ / (name + ".torrent")).string()};
    if (rate > 0) {
      args.push_back("--rate");
      args.push_back(std::to_string(rate));
    }
    args.insert(args.end(), more.begin(), more.end());
    s.seed = std::make_unique<Peer>(args);
    s.hash = s.seed->get("HASH");
    s.port = s.seed->get("PORT");
    EXPECT_FALSE(s.port.empty());
    return s;
  }

  static std::string magnet(const Swarm& s) {
    return "magnet:?xt=urn:btih:" + s.hash + "&x.pe=127.0.0.1:" + s.port;
  }
};

TEST_F(TorrentSwarm, LocalTorrentFileThroughTracker) {
  const std::string data = random_bytes(3 * 1024 * 1024 + 123, 1);
  write_file(dir_ / "seed" / "film.bin", data);
  Swarm s = tracked("film.bin");
  TorrentSlot slot(dir_ / "torrent", fast());
  Progress progress;
  const auto r = start_torrent(request("  " + (dir_ / "film.bin.torrent").string() + " ", dir_ / "dl"), slot,
                               watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "dl" / "film.bin");
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "film.bin", data));
  EXPECT_EQ(names(), std::vector<std::string>{"film.bin"});
  EXPECT_EQ(progress.total.load(), data.size());
  EXPECT_EQ(progress.downloaded.load(), data.size());
  EXPECT_EQ(progress.peers.load(), 0u);
  // seed_ratio 0: out of the session at once, files kept.
  EXPECT_EQ(slot.torrent_count(), 0u);
  EXPECT_FALSE(slot.is_in_use(dir_ / "dl" / "film.bin"));
}

TEST_F(TorrentSwarm, HttpTorrentWithFileList) {
  const std::map<std::string, std::string> files{
      {"01 intro.ogg", random_bytes(700 * 1024, 2)},
      {"02 tema.ogg", random_bytes(1024 * 1024 + 7, 3)},
      {"extras/capa.jpg", random_bytes(5000, 4)},
  };
  for (const auto& [name, bytes] : files) write_file(dir_ / "seed" / "Album" / name, bytes);
  Swarm s = tracked("Album", true);
  TorrentSlot slot(dir_ / "torrent", fast());

  Progress missing;
  const auto bad = start_torrent(request("http://127.0.0.1:" + s.http + "/none.torrent", dir_ / "dl"), slot,
                                 watchdog(), missing);
  EXPECT_EQ(error_of(bad), "Não foi possível ler o torrent: O servidor respondeu com o status 404");

  Progress progress;
  const auto r = start_torrent(request("http://127.0.0.1:" + s.http + "/Album.torrent", dir_ / "dl"), slot,
                               watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "dl" / "Album");
  std::uint64_t sum = 0;
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(same_bytes(dir_ / "dl" / "Album" / name, bytes)) << name;
    sum += bytes.size();
  }
  EXPECT_EQ(progress.total.load(), sum);  // padding files are not content
  EXPECT_FALSE(fs::exists(dir_ / "dl" / "Album" / ".pad"));
  EXPECT_EQ(slot.torrent_count(), 0u);
}

TEST_F(TorrentSwarm, MagnetWithPeer) {
  const std::string data = random_bytes(2 * 1024 * 1024, 5);
  write_file(dir_ / "seed" / "film.mkv", data);
  Swarm s = direct("film.mkv");
  TorrentSlot slot(dir_ / "torrent", fast());
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "dl" / "film.mkv");
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "film.mkv", data));
  EXPECT_EQ(names(), std::vector<std::string>{"film.mkv"});
  EXPECT_EQ(slot.torrent_count(), 0u);
  // The metadata step wrote nothing anywhere.
  EXPECT_TRUE(fs::is_empty(dir_ / "torrent"));
}

// Every name inside a torrent gets the rule the torrent's own name gets:
// bidi controls that libtorrent leaves (the isolates, the Arabic letter mark)
// would show "a<U+2067>fdp.exe" as "aexe.pdf", and each becomes an "_"; a
// name that ends like a download's work file gets an "_" after it, or a
// later download into that folder would take the torrent's file for its own.
TEST_F(TorrentSwarm, NamesInsideGetTheRuleOfTheTorrentsName) {
  const struct {
    const char* label;
    std::string root;        // as the torrent names it
    std::vector<std::pair<std::string, std::string>> files;  // below it: as the torrent names it, as saved
    std::string saved_root;
  } cases[] = {
      {"bidi controls", "Fatura\xE2\x81\xA7" "X",
       {{"a\xE2\x81\xA7" "fdp.exe", "a_fdp.exe"}, {"sub\xD8\x9C/b\xE2\x81\xA6" "c\xE2\x81\xA9.txt", "sub_/b_c_.txt"}},
       "Fatura_X"},
      {"work-file names", "Baz",
       {{"X.iso.part", "X.iso.part_"}, {"X.iso.part.json", "X.iso.part.json_"}, {"d.PART/Y.Part.Json.tmp", "d.PART_/Y.Part.Json.tmp_"}},
       "Baz"},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> bytes;
    for (const auto& [name, saved] : c.files) {
      bytes.push_back(random_bytes(30 * 1024, ++seed));
      write_file(dir_ / "seed" / c.root / name, bytes.back());
    }
    Swarm s = direct(c.root);
    TorrentSlot slot(dir_ / "torrent", fast());
    Progress progress;
    const fs::path dest = dir_ / "dl" / c.label;
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, dest / c.saved_root);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_TRUE(same_bytes(dest / c.saved_root / c.files[i].second, bytes[i])) << c.files[i].second;
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Fatura_X", "Baz"}));
}

// Names in a torrent that mimic the service's own folders lead nowhere but
// into the item's folder: a magnet's metadata lookup makes no file at all,
// and the files, empty ones too, land only below the destination.
TEST_F(TorrentSwarm, NamesOfTheServicesFoldersStayInTheDestination) {
  write_file(dir_ / "seed" / "claims" / "1.claim", "");
  write_file(dir_ / "seed" / "claims" / "pins" / "9" / "pins" / "PLANTED", "");
  write_file(dir_ / "seed" / "claims" / "data.bin", random_bytes(64 * 1024, 49));
  Swarm s = direct("claims");
  TorrentSlot slot(dir_ / "torrent", fast());
  // Another item's claim record, which a file of the same name must not touch.
  write_file(dir_ / "torrent" / "claims" / "7.claim", "registro de outro item");
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "dl" / "claims");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "dl" / "claims" / "pins" / "9" / "pins" / "PLANTED"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "dl" / "claims" / "1.claim"));
  std::vector<std::string> service_files;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "torrent")) {
    service_files.push_back(e.path().lexically_relative(dir_ / "torrent").string());
  }
  EXPECT_EQ(service_files, (std::vector<std::string>{"claims", "claims/7.claim"}));
  EXPECT_EQ(read_all(dir_ / "torrent" / "claims" / "7.claim"), "registro de outro item");
}

TEST_F(TorrentSwarm, SameTorrentStartedTwiceAtOnce) {
  const std::string data = random_bytes(1024 * 1024 + 3, 13);
  write_file(dir_ / "seed" / "twin.bin", data);
  Swarm s = direct("twin.bin");
  TorrentSlot slot(dir_ / "torrent", fast());
  Progress a, b;
  auto first = std::async(std::launch::async, [&] { return start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), a); });
  auto second = std::async(std::launch::async, [&] { return start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), b); });
  const auto ra = first.get();
  const auto rb = second.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  ASSERT_TRUE(ra->has_value() && rb->has_value());
  EXPECT_EQ(**ra, dir_ / "dl" / "twin.bin");
  EXPECT_EQ(**rb, dir_ / "dl" / "twin.bin");
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "twin.bin", data));
  EXPECT_EQ(slot.torrent_count(), 0u);
}

// An item removed, or paused, while its start still places the torrent's
// root: the start adds nothing to the session, where nobody would take it
// out again, and gives up what it made for it.
TEST_F(TorrentSwarm, RemovedOrPausedWhilePlacingAddsNothing) {
  write_file(dir_ / "seed" / "album" / "a.bin", random_bytes(64 * 1024, 21));
  write_file(dir_ / "seed" / "album" / "b.bin", random_bytes(64 * 1024, 22));
  write_file(dir_ / "seed" / "film.bin", random_bytes(64 * 1024, 23));
  const struct {
    const char* name;
    bool removed;  // else paused
  } cases[] = {{"album", true}, {"film.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Swarm s = direct(c.name);  // only for its .torrent file: nobody is told of this peer
    TorrentSlot slot(dir_ / "torrent", fast());
    const fs::path dest = dir_ / (std::string("dl-") + c.name);
    TorrentRequest req = request((dir_ / (std::string(c.name) + ".torrent")).string(), dest);
    std::promise<void> placing;
    std::promise<void> gone;
    std::shared_future<void> gone_seen = gone.get_future().share();
    // The last step of placing: the item's name is recorded.
    req.set_file_name = [&](const std::string&) {
      placing.set_value();
      gone_seen.wait();
    };
    CancelToken token = watchdog();
    Progress progress;
    auto run = std::async(std::launch::async, [&] { return start_torrent(req, slot, token, progress); });
    ASSERT_EQ(placing.get_future().wait_for(30s), std::future_status::ready);
    if (c.removed) {
      stop_torrent_item(slot, req.id);
    } else {
      token.cancel();
    }
    gone.set_value();
    const bool ended = run.wait_for(10s) == std::future_status::ready;
    if (!ended) token.cancel();  // it would download on
    const auto r = run.get();
    EXPECT_TRUE(ended);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(slot.torrent_count(), 0u);
    EXPECT_TRUE(slot.paths_in_use().empty());
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

// A disk that refuses a write ends the item with the system's reason, never
// as a torrent that downloads on without an error or with "file too short";
// its data stays, and once there is room a resume takes it up again.
TEST_F(TorrentSwarm, RefusedWriteEndsTheItemAndAResumeGoesOn) {
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  const std::string data = random_bytes(kSize, 12);
  write_file(dir_ / "seed" / "blocked" / "a.bin", data);
  const struct {
    const char* name;
    bool file_size_limit;  // else a small disk already mostly full
    const char* error;
  } cases[] = {
      {"full disk", false, "Erro no torrent: No space left on device"},
      // Pieces come in any order: the first write past the limit may come
      // before most of what lies below it.
      {"file too large", true, "Erro no torrent: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Tmpfs disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path dest = disk / "dl";
    if (!c.file_size_limit) write_file(disk / "filler", std::string(5 << 19, 'f'));
    TorrentSlot slot(dir_ / "torrent", fast());
    {
      Swarm s = direct("blocked");
      std::optional<test::FileSizeLimit> limit;
      if (c.file_size_limit) limit.emplace(1 << 20);
      Progress progress;
      const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
      EXPECT_EQ(error_of(r), c.error);
      EXPECT_EQ(slot.torrent_count(), 0u);
    }
    const fs::path file = dest / "blocked" / "a.bin";
    ASSERT_TRUE(fs::exists(file));  // nothing deleted
    fs::remove(disk / "filler");
    if (!c.file_size_limit) {
      // With room again and no peer, the pieces already written count.
      CancelToken token;
      Progress progress;
      auto run = std::async(std::launch::async, [&] {
        return start_torrent(request((dir_ / "blocked.torrent").string(), dest), slot, token, progress);
      });
      EXPECT_TRUE(eventually([&] { return progress.downloaded.load() >= 512 * 1024; }, 20s))
          << progress.downloaded.load();
      token.cancel();
      const auto r = run.get();
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(r->has_value());
    }
    Swarm s = direct("blocked");
    Progress progress;
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, dest / "blocked");
    EXPECT_TRUE(same_bytes(file, data));
  }
}

TEST_F(TorrentSwarm, PauseDuringMetadataLookup) {
  TorrentSlot slot(dir_ / "torrent", fast());
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  const std::string url = "magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(test::free_port());
  CancelToken token;
  Progress progress;
  auto run = std::async(std::launch::async, [&] { return start_torrent(request(url, dir_ / "dl"), slot, token, progress); });
  ASSERT_TRUE(eventually([&] { return slot.torrent_count() == 1; }));
  token.cancel();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  const auto r = run.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(eventually([&] { return slot.torrent_count() == 0; }, 5s));
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "dl"));
}

TEST_F(TorrentSwarm, AsyncStartReportsOnItsOwnThread) {
  TorrentSlot slot(dir_ / "torrent", fast());
  const std::string url = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&x.pe=127.0.0.1:" +
                          std::to_string(test::free_port());
  CancelToken token;
  auto progress = std::make_shared<Progress>();
  std::promise<TorrentOutcome> result;
  start_torrent_async(request(url, dir_ / "dl"), slot, token, progress,
                      [&](TorrentOutcome o) { result.set_value(std::move(o)); });
  ASSERT_TRUE(eventually([&] { return slot.torrent_count() == 1; }));
  token.cancel();
  slot.shutdown();  // waits for the download's thread
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
  const auto r = f.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(TorrentSwarm, LiveProgressPauseAndResume) {
  const std::string data = random_bytes(3 * 1024 * 1024, 6);
  write_file(dir_ / "seed" / "slow.bin", data);
  Swarm s = direct("slow.bin", 1024 * 1024);  // about three seconds
  TorrentSlot slot(dir_ / "torrent", fast());
  {
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async, [&] { return start_torrent(request(magnet(s), dir_ / "dl"), slot, token, progress); });
    ASSERT_TRUE(eventually([&] { return progress.peers.load() > 0 && progress.downloaded.load() > 0; }, 20s));
    EXPECT_EQ(progress.total.load(), data.size());
    EXPECT_LT(progress.downloaded.load(), data.size());
    EXPECT_TRUE(slot.is_in_use(dir_ / "dl" / "slow.bin"));
    EXPECT_TRUE(slot.is_in_use(dir_ / "dl"));  // the folder holds it
    EXPECT_FALSE(slot.is_in_use(dir_ / "dl" / "other.bin"));
    token.cancel();
    const auto r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(progress.peers.load(), 0u);
    EXPECT_EQ(slot.torrent_count(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "dl" / "slow.bin"));  // kept for the resume
  }
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The item's own partial file, not a second copy under a free name.
  EXPECT_EQ(**r, dir_ / "dl" / "slow.bin");
  EXPECT_EQ(names(), (std::vector<std::string>{"slow.bin", "slow.bin"}));
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "slow.bin", data));
  EXPECT_FALSE(fs::exists(dir_ / "dl" / "slow (1).bin"));
}

TEST_F(TorrentSwarm, ExistingDataIsRecheckedAndKept) {
  const std::size_t piece = 256 * 1024;
  const std::string data = random_bytes(16 * piece, 7);
  write_file(dir_ / "seed" / "half.bin", data);
  Swarm s = direct("half.bin");
  s.seed->stop();  // no peer: only the data on disk counts
  TorrentSlot slot(dir_ / "torrent", fast());
  {
    // A first start makes the item's file, and nothing arrives.
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async, [&] {
      return start_torrent(request((dir_ / "half.bin.torrent").string(), dir_ / "dl"), slot, token, progress);
    });
    ASSERT_TRUE(eventually([&] { return slot.is_in_use(dir_ / "dl" / "half.bin"); }));
    token.cancel();
    EXPECT_FALSE(run.get()->has_value());
  }
  // The same file half-done: the first half right, the rest zeros.
  write_file(dir_ / "dl" / "half.bin", data.substr(0, 8 * piece) + std::string(8 * piece, '\0'));
  CancelToken token;
  Progress progress;
  auto run = std::async(std::launch::async, [&] {
    return start_torrent(request((dir_ / "half.bin.torrent").string(), dir_ / "dl"), slot, token, progress);
  });
  // Pieces are at most 256 KiB here, so at least 7 of the 8 whole ones count.
  EXPECT_TRUE(eventually([&] { return progress.downloaded.load() >= 7 * piece; }, 20s));
  EXPECT_LT(progress.downloaded.load(), data.size());
  token.cancel();
  EXPECT_FALSE(run.get()->has_value());

  // The whole file present: finished without any peer.
  write_file(dir_ / "dl" / "half.bin", data);
  Progress done;
  const auto r = start_torrent(request((dir_ / "half.bin.torrent").string(), dir_ / "dl"), slot, watchdog(), done);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(**r, dir_ / "dl" / "half.bin");
  EXPECT_EQ(done.downloaded.load(), data.size());
  EXPECT_EQ(names(), (std::vector<std::string>{"half.bin", "half.bin", "half.bin"}));
}

// A torrent never writes into what it did not create: a taken name gets the
// first free variant, as HTTP downloads do, and the user's file stays.
TEST_F(TorrentSwarm, TakenNameGetsAFreeOne) {
  const struct {
    const char* name;
    std::map<std::string, std::string> torrent;  // below seed/<name>; "" is a one-file torrent
    std::map<std::string, std::string> users;    // below dl/
    const char* root;
  } cases[] = {
      {"existing.txt", {{"", random_bytes(300 * 1024, 31)}}, {{"existing.txt", "do usuário"}}, "existing (1).txt"},
      {"docs",
       {{"notes.txt", random_bytes(200 * 1024, 32)}, {"b/c.txt", random_bytes(1000, 33)}},
       {{"docs/notes.txt", "do usuário"}, {"docs (1)", "um arquivo, não uma pasta"}},
       "docs (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = dir_ / "dl" / c.name;  // a folder per row
    for (const auto& [rel, bytes] : c.users) write_file(dest / rel, bytes);
    for (const auto& [rel, bytes] : c.torrent) write_file(rel.empty() ? dir_ / "seed" / c.name : dir_ / "seed" / c.name / rel, bytes);
    Swarm s = direct(c.name);
    TorrentSlot slot(dir_ / "torrent", fast());
    Progress progress;
    {
      std::lock_guard lock(names_mutex_);
      names_.clear();
    }
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, dest / c.root);
    EXPECT_EQ(names(), std::vector<std::string>{c.root});
    for (const auto& [rel, bytes] : c.torrent) {
      EXPECT_TRUE(same_bytes(rel.empty() ? dest / c.root : dest / c.root / rel, bytes)) << rel;
    }
    for (const auto& [rel, bytes] : c.users) EXPECT_EQ(read_all(dest / rel), bytes) << rel;
  }
}

// Containment is checked on disk as well: a link planted inside the item's
// own folder between two starts is refused before a byte is written.
TEST_F(TorrentSwarm, LinkInsideTheItemsFolderIsRefused) {
  write_file(dir_ / "seed" / "Album" / "extras" / "capa.jpg", random_bytes(5000, 34));
  write_file(dir_ / "seed" / "Album" / "01.ogg", random_bytes(70 * 1024, 35));
  Swarm s = direct("Album");
  s.seed->stop();  // nothing arrives: the first start only makes the folder
  const std::string file = (dir_ / "Album.torrent").string();
  TorrentSlot slot(dir_ / "torrent", fast());
  {
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async, [&] {
      return start_torrent(request(file, dir_ / "dl"), slot, token, progress);
    });
    ASSERT_TRUE(eventually([&] { return slot.is_in_use(dir_ / "dl" / "Album"); }));
    token.cancel();
    ASSERT_TRUE(run.get().ok());
  }
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::remove_all(dir_ / "dl" / "Album" / "extras");
  fs::create_directory_symlink(outside, dir_ / "dl" / "Album" / "extras");
  Progress progress;
  const auto r = start_torrent(request(file, dir_ / "dl"), slot, watchdog(), progress);
  EXPECT_EQ(error_of(r), "Torrent recusado: \"Album/extras\" já existe e não foi criado por este download.");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(slot.torrent_count(), 0u);
}

// In a folder that others may write to, another user could swap the item's
// folder or file for a link to one of ours once it is made, and the session
// would write through it: such a destination is refused before anything is
// written. A sticky folder (as /tmp) and our own ones serve.
TEST_F(TorrentSwarm, DestinationOthersMayWriteIsRefused) {
  const std::map<std::string, std::string> files{
      {"target.txt", random_bytes(100 * 1024, 36)},
      {"sub/b.txt", random_bytes(3000, 37)},
  };
  for (const auto& [name, bytes] : files) write_file(dir_ / "seed" / "evil" / name, bytes);
  Swarm s = direct("evil");
  TorrentSlot slot(dir_ / "torrent", fast());
  if (!shared_group()) GTEST_SKIP() << "no second local user for a shared group";
  const struct {
    mode_t mode;
    bool shared_group;  // its group has another user in it, else it is our private group
    const char* shown;  // in the refusal; nullptr where the download goes through
  } cases[] = {
      {0777, false, "777"},   {0770, true, "770"},     {0775, true, "775"},     {0757, false, "757"},
      {01777, false, nullptr}, {0755, false, nullptr}, {0700, false, nullptr}, {0775, false, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path dest = dir_ / "dl" / fmt::format("{:o}{}", c.mode, c.shared_group ? "-shared" : "");
    SCOPED_TRACE(dest.filename().string());
    if (c.shared_group) {
      make_shared_group_folder(dest, c.mode);
    } else {
      make_folder(dest, c.mode);
    }
    {
      std::lock_guard lock(names_mutex_);
      names_.clear();
    }
    Progress progress;
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    if (c.shown != nullptr) {
      EXPECT_EQ(error_of(r), writable_by_others(dest, c.shown));
      EXPECT_TRUE(fs::is_empty(dest));
      EXPECT_TRUE(names().empty());
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(**r, dest / "evil");
      for (const auto& [name, bytes] : files) EXPECT_TRUE(same_bytes(dest / "evil" / name, bytes)) << name;
    }
    EXPECT_EQ(slot.torrent_count(), 0u);
  }
}

// A resume checks the way again: a destination opened to others since the
// first start is refused before any write.
TEST_F(TorrentSwarm, ResumeChecksTheFoldersAgain) {
  write_file(dir_ / "seed" / "Album" / "extras" / "capa.jpg", random_bytes(5000, 38));
  write_file(dir_ / "seed" / "Album" / "01.ogg", random_bytes(70 * 1024, 39));
  Swarm s = direct("Album");
  s.seed->stop();  // nothing arrives: the first start only makes the folders
  const std::string file = (dir_ / "Album.torrent").string();
  TorrentSlot slot(dir_ / "torrent", fast());
  const struct {
    const char* label;
    const char* opened;  // below the row's destination
    mode_t mode;
    std::function<std::string(const fs::path& dest)> refusal;
  } cases[] = {
      {"the destination", "", 0777, [](const fs::path& d) { return writable_by_others(d, "777"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dest = dir_ / "dl" / c.label;
    make_folder(dest, 0755);
    {
      CancelToken token;
      Progress progress;
      auto run = std::async(std::launch::async,
                            [&] { return start_torrent(request(file, dest), slot, token, progress); });
      ASSERT_TRUE(eventually([&] { return slot.is_in_use(dest / "Album"); }));
      token.cancel();
      ASSERT_TRUE(run.get().ok());
    }
    // The first start made the item's folders as a later one wants them.
    EXPECT_TRUE(fs::is_directory(dest / "Album" / "extras"));
    ASSERT_EQ(::chmod((dest / c.opened).c_str(), c.mode), 0);
    Progress progress;
    const auto r = start_torrent(request(file, dest), slot, watchdog(), progress);
    EXPECT_EQ(error_of(r), c.refusal(dest));
    EXPECT_EQ(slot.torrent_count(), 0u);
  }
}

// Under a umask that leaves the group write, the folders the item makes (the
// destination included, missing at the first start) are still its own alone,
// and a resume takes them up again.
TEST_F(TorrentSwarm, OwnFoldersServeAgainWhateverTheUmask) {
  write_file(dir_ / "seed" / "Album" / "extras" / "capa.jpg", random_bytes(5000, 40));
  write_file(dir_ / "seed" / "Album" / "01.ogg", random_bytes(70 * 1024, 41));
  Swarm s = direct("Album");
  s.seed->stop();
  const std::string file = (dir_ / "Album.torrent").string();
  TorrentSlot slot(dir_ / "torrent", fast());
  make_folder(dir_ / "dl", 01777);
  const fs::path dest = dir_ / "dl" / "new";
  const ScopedUmask group_umask(002);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async,
                          [&] { return start_torrent(request(file, dest), slot, token, progress); });
    EXPECT_TRUE(eventually([&] { return slot.is_in_use(dest / "Album"); }));
    token.cancel();
    const auto r = run.get();
    EXPECT_TRUE(r.ok()) << r.error();
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"Album", "Album"}));
  EXPECT_FALSE(fs::exists(dest / "Album (1)"));
}

// Under a umask that lets everybody write, what the item makes for a
// torrent (its file, its folders, the files in them) is still its own
// alone: a one-file torrent starts at all, and both kinds serve again after
// a pause.
TEST_F(TorrentSwarm, NothingWritableByOthersWhateverTheUmask) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // below seed/<name>; "" is a one-file torrent
  } cases[] = {
      {"uno.bin", {{"", random_bytes(400 * 1024, 43)}}},
      {"Duo", {{"a.bin", random_bytes(200 * 1024, 44)}, {"sub/b.bin", random_bytes(200 * 1024, 45)}}},
  };
  const auto opened_to_others = [](const fs::path& root) {
    std::vector<std::string> out;
    const auto check = [&](const fs::path& p) {
      struct stat st {};
      const mode_t others = fs::is_directory(p) ? (S_IWGRP | S_IWOTH) : S_IWOTH;
      if (::lstat(p.c_str(), &st) != 0 || (st.st_mode & others) != 0) out.push_back(p.filename().string());
    };
    check(root);
    if (fs::is_directory(root)) {
      for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
    }
    return out;
  };
  const ScopedUmask open_umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [rel, bytes] : c.files) {
      write_file(rel.empty() ? dir_ / "seed" / c.name : dir_ / "seed" / c.name / rel, bytes);
    }
    Swarm s = direct(c.name, 100 * 1024);  // about four seconds
    TorrentSlot slot(dir_ / "torrent", fast());
    const fs::path dest = dir_ / "dl" / c.name;
    {
      CancelToken token;
      Progress progress;
      auto run = std::async(std::launch::async,
                            [&] { return start_torrent(request(magnet(s), dest), slot, token, progress); });
      EXPECT_TRUE(eventually([&] { return progress.downloaded.load() > 0 || run.wait_for(0s) == std::future_status::ready; }, 20s));
      token.cancel();
      const auto r = run.get();
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(r->has_value());
    }
    EXPECT_EQ(opened_to_others(dest / c.name), std::vector<std::string>{});
    Progress progress;
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, dest / c.name);
    for (const auto& [rel, bytes] : c.files) {
      EXPECT_TRUE(same_bytes(rel.empty() ? dest / c.name : dest / c.name / rel, bytes)) << rel;
    }
    EXPECT_EQ(opened_to_others(dest / c.name), std::vector<std::string>{});
  }
}

// A link entry of a torrent is made by the session at the first start; a
// resume after a pause takes it up as the item's own, and it still leads to
// the file inside the item's folder.
TEST_F(TorrentSwarm, LinkEntryServesAgainAfterAPause) {
  const std::string data = random_bytes(400 * 1024, 46);
  write_file(dir_ / "seed" / "Fotos" / "a.bin", data);
  fs::create_directories(dir_ / "seed" / "Fotos" / "sub");
  fs::create_symlink("../a.bin", dir_ / "seed" / "Fotos" / "sub" / "l");
  Swarm s = direct("Fotos", 100 * 1024, {"--symlinks"});  // about four seconds
  TorrentSlot slot(dir_ / "torrent", fast());
  const fs::path link = dir_ / "dl" / "Fotos" / "sub" / "l";
  {
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async,
                          [&] { return start_torrent(request(magnet(s), dir_ / "dl"), slot, token, progress); });
    EXPECT_TRUE(eventually([&] { return fs::is_symlink(link); }, 20s));
    token.cancel();
    const auto r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
  }
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "dl" / "Fotos");
  EXPECT_EQ(names(), (std::vector<std::string>{"Fotos", "Fotos"}));
  EXPECT_EQ(fs::read_symlink(link), "../a.bin");
  EXPECT_TRUE(same_bytes(link, data));
}

// The bytes of `rel` beneath `base`, walked one part at a time: a path may
// be longer than the system takes in one call.
std::optional<std::string> read_beneath(const fs::path& base, const std::string& rel) {
  int at = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const auto parts = path_parts(rel);
  for (std::size_t k = 0; at >= 0 && k + 1 < parts.size(); ++k) {
    const int next = ::openat(at, std::string(parts[k]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  if (at < 0) return std::nullopt;
  const int fd = ::openat(at, std::string(parts.back()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(at);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Removes `name` in `dir` with everything below it, one part at a time.
void remove_beneath(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(dir, name.c_str(), 0);
    return;
  }
  DIR* d = ::fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const auto& n : names) remove_beneath(::dirfd(d), n);
  ::closedir(d);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Layouts that libtorrent lists in shapes of their own land as the torrent
// says all the same: a v2 torrent of one file (listed with a tail pad entry
// below its name) is a file, a link entry under a name other than the
// torrent's own leads inside the item's folder, and a file deeper than the
// system takes a path in one call is reached beneath the item's folder.
TEST_F(TorrentSwarm, LayoutsInOtherShapes) {
  std::string deep_rel;
  for (int k = 0; k < 300; ++k) deep_rel += fmt::format("ddddddddddddddddd{:03}/", k);
  deep_rel += "f.bin";
  ASSERT_GT(deep_rel.size(), 6000u);
  struct Row {
    const char* label;
    std::string name;
    std::vector<std::string> args;                // for the peer script
    std::map<std::string, std::string> seed;     // below seed/<name>; "" is a one-file torrent
    std::map<std::string, std::string> links;    // below seed/<name>: link, target
    std::vector<std::string> taken;              // names of the user's files in the destination
    std::string root;                            // where it lands
    std::map<std::string, std::string> landed;   // below the root ("" for the root itself), if not as seeded
  };
  const auto expect_landed = [&](const Row& c, const fs::path& dest, const fs::path& got) {
    EXPECT_EQ(got, dest / c.root);
    EXPECT_EQ(names(), std::vector<std::string>{c.root});
    // Nothing else made in the destination: no folder of the one file's name.
    std::set<std::string> in_dest(c.taken.begin(), c.taken.end());
    in_dest.insert(c.root);
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dest)) found.insert(e.path().filename().string());
    EXPECT_EQ(found, in_dest);
    for (const auto& [rel, bytes] : c.landed.empty() ? c.seed : c.landed) {
      if (rel.empty()) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / c.root)));
        EXPECT_TRUE(same_bytes(dest / c.root, bytes));
        continue;
      }
      const auto there = read_beneath(dest / c.root, rel);
      ASSERT_TRUE(there.has_value()) << rel;
      EXPECT_TRUE(*there == bytes) << rel;
    }
    for (const auto& [rel, target] : c.links) {
      EXPECT_EQ(fs::read_symlink(dest / c.root / rel), target) << rel;
      EXPECT_TRUE(same_bytes(dest / c.root / rel, c.seed.at("a.bin"))) << rel;
    }
    for (const auto& t : c.taken) EXPECT_EQ(read_all(dest / t), "do usuário") << t;
  };
  const Row cases[] = {
      {"v2, one file", "film.mkv", {"--v2"}, {{"", random_bytes(300 * 1024 + 77, 61)}}, {}, {}, "film.mkv", {}},
      {"v2, one file, name taken", "film.mkv", {"--v2"}, {{"", random_bytes(300 * 1024 + 77, 61)}}, {},
       {"film.mkv"}, "film (1).mkv", {}},
      {"v2, a file list", "Album", {"--v2"},
       {{"a.bin", random_bytes(40 * 1024 + 5, 62)}, {"sub/b.bin", random_bytes(20 * 1024 + 9, 63)}}, {}, {}, "Album",
       {}},
      {"hybrid, link entries, name taken", "L", {"--symlinks"}, {{"a.bin", random_bytes(40 * 1024 + 5, 64)}},
       {{"l1", "a.bin"}, {"sub/l2", "../a.bin"}}, {"L"}, "L (1)", {}},
      {"a file 300 folders deep", "Deep", {"--deep", "300"}, {{"f.bin", random_bytes(50 * 1024 + 3, 65)}}, {}, {},
       "Deep", {{deep_rel, random_bytes(50 * 1024 + 3, 65)}}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dest = dir_ / "dl" / std::to_string(++row);
    fs::create_directories(dest);
    for (const auto& t : c.taken) write_file(dest / t, "do usuário");
    fs::remove_all(dir_ / "seed");
    const fs::path seeded = dir_ / "seed" / c.name;
    for (const auto& [rel, bytes] : c.seed) write_file(rel.empty() ? seeded : seeded / rel, bytes);
    for (const auto& [rel, target] : c.links) {
      fs::create_directories((seeded / rel).parent_path());
      fs::create_symlink(target, seeded / rel);
    }
    Swarm s = tracked(c.name, false, c.args);
    TorrentSlot slot(dir_ / "torrent", fast());
    {
      std::lock_guard lock(names_mutex_);
      names_.clear();
    }
    Progress progress;
    const auto r = start_torrent(request((dir_ / (c.name + ".torrent")).string(), dest), slot, watchdog(), progress);
    if (r.ok() && r->has_value()) {
      expect_landed(c, dest, **r);
    } else {
      ADD_FAILURE() << error_of(r);
    }
    // The temporary folder's own clean-up walks by whole paths.
    const int at = ::open(dest.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    remove_beneath(at, dest.filename().string());
    ::close(at);
  }
}

// A lay-out that fails part way (here the file system runs out of inodes)
// takes back what it made, the name it reserved with it: a retry takes the
// same name again, and no partial copy ("MD (1)", "MD (2)") is left behind.
TEST_F(TorrentSwarm, FailedLayOutLeavesNoCopy) {
  const test::TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=4m,nr_inodes=40,mode=0755") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  for (int i = 0; i < 60; ++i) write_file(dir_ / "seed" / "MD" / fmt::format("d{:02}", i) / "f", "x");
  Swarm s = direct("MD");
  TorrentSlot slot(dir_ / "torrent", fast());
  const fs::path dest = disk.path() / "dl";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Progress progress;
    const std::string error = error_of(start_torrent(request(magnet(s), dest), slot, watchdog(), progress));
    EXPECT_EQ(error.rfind("Não foi possível criar ", 0), 0u) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_EQ(slot.torrent_count(), 0u);
  }
}

TEST_F(TorrentSwarm, SeedsUntilTheRatioThenLeaves) {
  const std::string data = random_bytes(1024 * 1024, 8);
  write_file(dir_ / "seed" / "share.bin", data);
  Swarm s = direct("share.bin");
  TorrentSlot slot(dir_ / "torrent", fast());
  // Half the size: reached while a second leecher takes the file from us
  // (uploads resent after a dropped connection count too, so a ratio of 1
  // could end the seeding just before that leecher has everything).
  settings_.seed_ratio = 0.5;
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(progress.peers.load(), 0u);
  s.seed->stop();
  // Seeding: still in the session, and the organizer must leave it alone.
  EXPECT_EQ(slot.torrent_count(), 1u);
  EXPECT_TRUE(slot.is_in_use(dir_ / "dl" / "share.bin"));
  EXPECT_EQ(slot.paths_in_use(), std::vector<fs::path>{dir_ / "dl" / "share.bin"});
  std::this_thread::sleep_for(300ms);  // several watcher polls: no upload yet
  EXPECT_EQ(slot.torrent_count(), 1u);

  // A second leecher can only get the data from us.
  Peer leecher({"--root", (dir_ / "second").string(), "--torrent", (dir_ / "share.bin.torrent").string(), "--peer",
                "127.0.0.1:" + std::to_string(slot.listen_port())});
  // Uploaded >= 0.5 x total: the watcher drops the torrent, files stay.
  EXPECT_TRUE(eventually([&] { return slot.torrent_count() == 0; }, 30s));
  EXPECT_FALSE(slot.is_in_use(dir_ / "dl" / "share.bin"));
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "share.bin", data));
}

TEST_F(TorrentSwarm, SeedingEndsAfterTheTimeLimit) {
  const std::string data = random_bytes(300 * 1024, 9);
  write_file(dir_ / "seed" / "limit.bin", data);
  Swarm s = direct("limit.bin");
  TorrentTimings t = fast();
  t.seed_limit = 1s;
  TorrentSlot slot(dir_ / "torrent", t);
  settings_.seed_ratio = 100.0;
  Progress progress;
  ASSERT_TRUE(start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress).ok());
  EXPECT_EQ(slot.torrent_count(), 1u);
  EXPECT_TRUE(eventually([&] { return slot.torrent_count() == 0; }, 10s));
}

TEST_F(TorrentSwarm, NewStartDropsTheSeedingCopy) {
  const std::string data = random_bytes(512 * 1024, 10);
  write_file(dir_ / "seed" / "again.bin", data);
  Swarm s = direct("again.bin");
  TorrentSlot slot(dir_ / "torrent", fast());
  settings_.seed_ratio = 50.0;
  Progress first;
  ASSERT_TRUE(start_torrent(request(magnet(s), dir_ / "dl"), slot, watchdog(), first).ok());
  ASSERT_EQ(slot.torrent_count(), 1u);  // seeding
  s.seed->stop();

  // Same torrent for a later item: the seeding copy goes, the files serve.
  settings_.seed_ratio = 0.0;
  Progress second;
  const auto r = start_torrent(request((dir_ / "again.bin.torrent").string(), dir_ / "dl"), slot, watchdog(), second);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(**r, dir_ / "dl" / "again.bin");
  EXPECT_EQ(slot.torrent_count(), 0u);
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "again.bin", data));
}

TEST_F(TorrentSwarm, SameTorrentInTwoItems) {
  write_file(dir_ / "seed" / "twice.bin", random_bytes(400 * 1024, 11));
  Swarm s = direct("twice.bin");
  s.seed->stop();  // nobody to download from: both items stay running
  const std::string file = (dir_ / "twice.bin.torrent").string();
  TorrentSlot slot(dir_ / "torrent", fast());

  CancelToken a_token;
  Progress a;
  auto first = std::async(std::launch::async, [&] { return start_torrent(request(file, dir_ / "dl"), slot, a_token, a); });
  // Its data is in use from its placing on; the torrent joins the session
  // a moment later.
  ASSERT_TRUE(eventually([&] { return slot.is_in_use(dir_ / "dl" / "twice.bin") && slot.torrent_count() == 1; }));

  // Another folder: refused, the first keeps its torrent.
  Progress b;
  const auto other = start_torrent(request(file, dir_ / "elsewhere"), slot, watchdog(), b);
  EXPECT_EQ(error_of(other), "O mesmo torrent já está sendo baixado para outra pasta.");
  EXPECT_EQ(slot.torrent_count(), 1u);

  // The same folder: shared; ending one does not end the other.
  CancelToken c_token;
  Progress c;
  auto third = std::async(std::launch::async, [&] { return start_torrent(request(file, dir_ / "dl"), slot, c_token, c); });
  ASSERT_TRUE(eventually([&] { return c.total.load() > 0; }));
  c_token.cancel();
  EXPECT_FALSE(third.get()->has_value());
  EXPECT_EQ(slot.torrent_count(), 1u);
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);

  a_token.cancel();
  EXPECT_FALSE(first.get()->has_value());
  EXPECT_EQ(slot.torrent_count(), 0u);
}

// ---------------------------------------------------------------------------
// A running torrent stays on the files its item made.

// The reason a torrent stopped because the destination no longer passes the
// folder rule: the rule's own words after the stop's prefix.
std::string folder_moved(const fs::path& root) {
  return "O torrent foi parado: a pasta \"" + root.string() +
         "\" foi movida, apagada ou trocada depois que este download a criou.";
}

std::string file_moved(const fs::path& file) {
  return "O torrent foi parado: o arquivo \"" + file.string() +
         "\" foi movido, apagado ou trocado depois que este download o criou.";
}

// Whatever happens to the names and modes inside the item's folder, and
// whenever, the session reads and writes only the files the item made: a
// folder the user opens to others, and another local user who then swaps
// a file (or the whole folder) for a link to the user's private file, for
// a file of their own or for a second name of the private file. No byte
// goes into those files and none comes out of them to a peer; a swap the
// disk I/O meets stops the torrent with the file named, and a folder whose
// name no longer leads to it stops it at the next poll.
class TorrentSwaps : public TorrentSwarm, public ::testing::WithParamInterface<bool> {};

TEST_P(TorrentSwaps, ReachNoOtherFile) {
  const bool seeding = GetParam();  // else swapped while it downloads
  test::LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);  // the other user may pass through
  const fs::path secret = dir_ / "privado.txt";
  const std::string secret_bytes(1024 * 1024, 'S');
  write_file(secret, secret_bytes);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // sub/a.bin comes first in the torrent: it holds piece 0, which a peer
  // asks for below.
  const std::string data = random_bytes(1024 * 1024, 47);
  const std::string name = "Album";
  write_file(dir_ / "seed" / name / "sub" / "a.bin", data);
  write_file(dir_ / "seed" / name / "z.bin", random_bytes(256 * 1024, 48));
  // A download slow enough to be still under way when the swap comes.
  Swarm s = seeding ? direct(name) : direct(name, 256 * 1024);
  TorrentSlot slot(dir_ / "torrent", fast());
  settings_.seed_ratio = seeding ? 50.0 : 0.0;

  enum class Put { Link, TheirFile, HardLink };
  const struct {
    const char* label;
    bool whole;  // the item's folder swapped in the destination, else a file inside it
    Put put;
  } cases[] = {
      {"a file inside, a link", false, Put::Link},
      {"a file inside, their file", false, Put::TheirFile},
      {"a file inside, a hard link", false, Put::HardLink},
      {"the whole folder, a link", true, Put::Link},
      {"the whole folder, their file", true, Put::TheirFile},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dest = dir_ / "dl" / std::to_string(++row);
    make_folder(dest, 0755);
    const std::size_t stops_before = stops().size();
    CancelToken token = watchdog();
    Progress progress;
    auto run = std::async(std::launch::async,
                          [&] { return start_torrent(request(magnet(s), dest), slot, token, progress); });
    if (seeding) {
      const auto r = run.get();
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(slot.torrent_count(), 1u);  // seeding
    } else {
      ASSERT_TRUE(eventually([&] { return progress.downloaded.load() > 0; }, 20s));
    }

    // The user opens a folder to others, and the other user swaps.
    const fs::path opened = c.whole ? dest : dest / name / "sub";
    ASSERT_EQ(::chmod(opened.c_str(), 0777), 0);
    const std::string d = test::sh_quote(dest.string());
    const std::string sub = d + "/" + name + "/sub";
    std::string swap = c.whole ? "mv " + d + "/" + name + " " + d + "/velho && mkdir -p " + sub
                               : "mv " + sub + "/a.bin " + sub + "/velho";
    const fs::path theirs = dest / name / "sub" / "a.bin";
    if (c.put == Put::Link) swap += " && ln -s " + test::sh_quote(secret.string()) + " " + sub + "/a.bin";
    if (c.put == Put::TheirFile) swap += " && head -c 65536 /dev/zero | tr '\\0' T > " + sub + "/a.bin && chmod 666 " + sub + "/a.bin";
    ASSERT_TRUE(other.sh(swap)) << swap;
    if (c.put == Put::HardLink) {
      ASSERT_EQ(::link(secret.c_str(), theirs.c_str()), 0);
    }
    const std::string their_bytes = c.put == Put::TheirFile ? read_all(theirs) : "";

    const std::string why = c.whole ? folder_moved(dest / name) : file_moved(theirs);
    if (seeding) {
      // A peer asks for piece 0, which lies in the swapped file: it gets
      // the item's own bytes or nothing.
      const auto block = first_block(s.hash, slot.listen_port());
      if (block) {
        EXPECT_EQ(*block, hex_of(std::string_view(data).substr(0, 64)));
      }
      // The swap is met when the file is opened for the peer, or the
      // folder's name at the next poll: the seeding stops with the reason.
      ASSERT_TRUE(eventually([&] { return stops().size() > stops_before; }, 10s));
      const auto all = stops();
      EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(stops_before), all.end()),
                std::vector<std::string>{why});
      EXPECT_EQ(slot.torrent_count(), 0u);
    } else {
      // The pieces still to come go into the item's own file, wherever it
      // now is; the swap is met on opening the file, at the next poll, or
      // at the end, when every file must still be under its name.
      EXPECT_EQ(error_of(run.get()), why);
    }
    EXPECT_EQ(read_all(secret), secret_bytes);
    if (c.put == Put::TheirFile) {
      EXPECT_EQ(read_all(theirs), their_bytes);
    }
    EXPECT_EQ(slot.torrent_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(WhileSeedingOrDownloading, TorrentSwaps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Seeding" : "Downloading");
                         });

// ---------------------------------------------------------------------------
// At the open-files limit: a shortage is waited out, never a verdict.

// Runs `body` in a child process whose open-files limit is `limit`, soft and
// hard alike, as an operator may leave it: nothing can raise it there. The
// child passes when `body` records no failure.
[[noreturn]] void run_at_limit(int limit, const std::function<void()>& body) {
  rlimit l{};
  l.rlim_cur = l.rlim_max = static_cast<rlim_t>(limit);
  if (::setrlimit(RLIMIT_NOFILE, &l) != 0) std::_Exit(3);
  body();
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

void at_limit(int limit, const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_at_limit(limit, body), ::testing::ExitedWithCode(0), "");
}

// Every free descriptor of the process, taken until give_back().
class FullTable {
 public:
  FullTable() {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~FullTable() { give_back(); }
  void give_back() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

TEST_F(TorrentDisk, FolderExaminedAtTheLimitIsNamedNotRefused) {
  make_folder(dir_ / "dl", 0755);
  at_limit(64, [&] {
    {
      FullTable full;
      const auto problem = torrent_folder_check(dir_ / "dl");
      ASSERT_TRUE(problem.has_value());
      EXPECT_TRUE(problem->passing) << problem->text;
      EXPECT_EQ(problem->text.rfind("Não foi possível examinar a pasta \"", 0), 0u) << problem->text;
      EXPECT_NE(problem->text.find("Too many open files (os error 24)"), std::string::npos) << problem->text;
    }
    EXPECT_EQ(torrent_folder_problem(dir_ / "dl"), std::nullopt);
  });
}

// A session that cannot be made for want of descriptors leaves the item
// waiting, not failed; once descriptors are free it starts and completes.
TEST_F(TorrentSwarm, SessionStartedAtTheLimitWaitsAndCompletes) {
  const std::string data = random_bytes(1024 * 1024 + 7, 21);
  write_file(dir_ / "seed" / "limit.bin", data);
  at_limit(256, [&] {
    Swarm s = direct("limit.bin");
    TorrentSlot slot(dir_ / "torrent", fast());
    std::promise<TorrentOutcome> result;
    auto outcome = result.get_future();
    auto progress = std::make_shared<Progress>();
    {
      FullTable full;
      start_torrent_async(request(magnet(s), dir_ / "dl"), slot, watchdog(), progress,
                          [&](TorrentOutcome o) { result.set_value(std::move(o)); });
      // Many tries meet the full table meanwhile.
      EXPECT_EQ(outcome.wait_for(1s), std::future_status::timeout);
      EXPECT_EQ(slot.current(), nullptr);
    }
    ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready);
    const auto r = outcome.get();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_TRUE(same_bytes(dir_ / "dl" / "limit.bin", data));
  });
}

// A session whose fixed port was taken when it started takes no other port
// in its place: the download is told why once, the session listens on that
// very port as soon as it is free, and its torrent, which finds its peer
// only through the tracker, completes instead of waiting for peers that
// never come.
TEST_F(TorrentSwarm, ListeningSocketIsOpenedOnceThePortIsFree) {
  const std::string data = random_bytes(1024 * 1024 + 3, 22);
  write_file(dir_ / "seed" / "port.bin", data);
  test::HeldPort taken;
  ASSERT_NE(taken.port(), 0);
  settings_.torrent_port = taken.port();
  Swarm s = tracked("port.bin");
  TorrentSlot slot(dir_ / "torrent", fast());
  CancelToken token;
  Progress progress;
  std::mutex told_mutex;
  std::vector<std::optional<std::string>> told;
  TorrentRequest req = request((dir_ / "port.bin.torrent").string(), dir_ / "dl");
  req.set_notice = [&](const std::optional<std::string>& notice) {
    std::lock_guard lock(told_mutex);
    told.push_back(notice);
  };
  const auto told_now = [&] {
    std::lock_guard lock(told_mutex);
    return told;
  };
  auto run = std::async(std::launch::async, [&] { return start_torrent(req, slot, token, progress); });
  ASSERT_TRUE(eventually([&] { return !told_now().empty(); }));
  EXPECT_EQ(run.wait_for(1s), std::future_status::timeout);
  EXPECT_EQ(slot.listen_port(), 0);
  ASSERT_EQ(told_now().size(), 1u);
  EXPECT_NE(told_now()[0].value_or("").find(std::to_string(taken.port())), std::string::npos) << *told_now()[0];
  taken.let_go();
  EXPECT_TRUE(eventually([&] { return slot.listen_port() == settings_.torrent_port; }, 10s)) << slot.listen_port();
  const bool ended = run.wait_for(60s) == std::future_status::ready;
  token.cancel();
  ASSERT_TRUE(ended);
  const auto r = run.get();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(same_bytes(dir_ / "dl" / "port.bin", data));
  ASSERT_EQ(told_now().size(), 2u);
  EXPECT_EQ(told_now()[1], std::nullopt);
}

// A disk remounted read-only ends a resumed torrent with the system's
// reason; once it is writable again, the next resume completes.
TEST_F(TorrentSwarm, ReadOnlyDiskIsNamedAndAResumeCompletes) {
  const std::string data = random_bytes(3 * 1024 * 1024, 23);
  write_file(dir_ / "seed" / "ro" / "a.bin", data);
  test::Tmpfs disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path dest = disk / "dl";
  const auto remount = [&](unsigned long flags) {
    return ::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
  };
  TorrentSlot slot(dir_ / "torrent", fast());
  Swarm s = direct("ro", 1024 * 1024);  // about three seconds
  {
    CancelToken token;
    Progress progress;
    auto run = std::async(std::launch::async, [&] { return start_torrent(request(magnet(s), dest), slot, token, progress); });
    ASSERT_TRUE(eventually([&] { return progress.downloaded.load() > 0; }, 20s));
    token.cancel();
    const auto r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LT(progress.downloaded.load(), data.size());
  }
  // Once the session has closed the files it wrote.
  ASSERT_TRUE(eventually([&] { return remount(MS_RDONLY); }, 10s)) << std::strerror(errno);
  {
    Progress progress;
    const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
    EXPECT_EQ(error_of(r), "Erro no torrent: Read-only file system");
    EXPECT_EQ(slot.torrent_count(), 0u);
  }
  ASSERT_TRUE(eventually([&] { return remount(0); }, 10s)) << std::strerror(errno);
  Progress progress;
  const auto r = start_torrent(request(magnet(s), dest), slot, watchdog(), progress);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dest / "ro");
  EXPECT_TRUE(same_bytes(dest / "ro" / "a.bin", data));
}

}  // namespace
}  // namespace corv
