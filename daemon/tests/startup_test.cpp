// Start-up, single instance, the socket file and logging of the service.
#include "daemon_harness.hpp"
#include "local_user.hpp"

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace corv::test {
namespace {

int mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool is_unix_socket(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Leaves a socket file that nobody listens on, as a killed service would.
void leave_dead_socket(const fs::path& p) {
  fs::create_directories(p.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(Startup, QuietByDefaultAndSocketModes) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  EXPECT_EQ(mode_of(home.socket()), 0600);
  EXPECT_EQ(mode_of(home.socket().parent_path()), 0700);
  Exit e = daemon.stop();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(daemon.out(), "");  // the INFO line is hidden by the default filter
  EXPECT_FALSE(fs::exists(home.socket()));
}

TEST(Startup, ExistingSocketFolderKeepsItsMode) {
  Home home;
  home.write_config("");
  fs::create_directories(home.socket().parent_path());
  ::chmod(home.socket().parent_path().c_str(), 0755);
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  EXPECT_EQ(mode_of(home.socket().parent_path()), 0755);
  EXPECT_EQ(mode_of(home.socket()), 0600);
}

struct LogCase {
  const char* name;
  std::vector<std::string> env;
  bool listening_line;
  bool colour;
  std::string err = "";  // skipped filter parts are named on standard error
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class StartupLog : public testing::TestWithParam<LogCase> {};

TEST_P(StartupLog, FilterAndColour) {
  const auto& c = GetParam();
  Home home;
  home.write_config("");
  Daemon daemon(home, c.env);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  ASSERT_EQ(daemon.stop().status, 0);
  std::string out = daemon.out();
  EXPECT_EQ(out.find("Daemon ouvindo em " + home.socket().string()) != std::string::npos, c.listening_line) << out;
  EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
  EXPECT_EQ(daemon.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Env, StartupLog,
    testing::Values(LogCase{"Default", {}, false, false},
                    LogCase{"Info", {"CORV_LOG=info"}, true, true},
                    LogCase{"TargetPrefix", {"CORV_LOG=corv_daemon=info"}, true, true},
                    LogCase{"OtherTargetOnly", {"CORV_LOG=corv_daemon::ipc=info"}, false, false},
                    LogCase{"EmptyNoColorKeepsColour", {"CORV_LOG=info", "NO_COLOR="}, true, true},
                    LogCase{"NoColor", {"CORV_LOG=info", "NO_COLOR=1"}, true, false},
                    LogCase{"BadDirectiveSkipped", {"CORV_LOG=corv_daemon=verbose,info"}, true, true,
                            "Parte ignorada em CORV_LOG: \"corv_daemon=verbose\"\n"},
                    LogCase{"OnlyBadDirective", {"CORV_LOG=foo=notalevel"}, false, false,
                            "Parte ignorada em CORV_LOG: \"foo=notalevel\"\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

TEST(Startup, SecondInstanceChangesNothing) {
  Home home;
  home.write_config("auto_start = false\n");
  Daemon first(home);
  ASSERT_TRUE(first.ready()) << first.err();
  Client c = first.connect();
  ASSERT_EQ(c.request(R"({"type":"add","url":"http://127.0.0.1:9/a.bin"})")["type"], "added");
  std::string before = read_file(home.queue_file());
  auto mtime = fs::last_write_time(home.queue_file());

  Daemon second(home);
  Exit e = second.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(second.err(), "Erro: O daemon já está em execução.\n");
  EXPECT_EQ(read_file(home.queue_file()), before);
  EXPECT_EQ(fs::last_write_time(home.queue_file()), mtime);
  // The first one still serves on the same socket.
  EXPECT_EQ(c.request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
  EXPECT_EQ(first.connect().request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
}

// A service that lives on without its socket, as one does while it shuts
// down, still holds the queue: no other may load or write it meanwhile.
TEST(Startup, NoSecondServiceUntilTheFirstHasEnded) {
  Home home;
  home.write_config("auto_start = false\n");
  Daemon first(home);
  ASSERT_TRUE(first.ready()) << first.err();
  Client c = first.connect();
  ASSERT_EQ(c.request(R"({"type":"add","url":"http://127.0.0.1:9/a.bin"})")["type"], "added");
  fs::remove(home.socket());
  std::string before = read_file(home.queue_file());

  Daemon second(home);
  Exit e = second.wait();
  ASSERT_TRUE(e.exited) << "a second service runs beside the first";
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(second.err(), "Erro: O daemon já está em execução.\n");
  EXPECT_FALSE(fs::exists(home.socket()));
  EXPECT_EQ(read_file(home.queue_file()), before);

  // Once the first has ended, the next one starts with its list.
  EXPECT_EQ(c.request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
  EXPECT_EQ(first.stop().status, 0);
  Daemon third(home);
  ASSERT_TRUE(third.ready()) << third.err();
  EXPECT_EQ(third.connect().request(R"({"type":"list"})")["items"].size(), 1u);
}

TEST(Startup, ManyStartingAtOnceLeaveExactlyOneServing) {
  Home home;
  home.write_config("");
  std::vector<std::unique_ptr<Daemon>> daemons;
  for (int i = 0; i < 6; ++i) daemons.push_back(std::make_unique<Daemon>(home));
  // Everyone but one gives up; the one left keeps the socket.
  ASSERT_TRUE(eventually([&] {
    int ended = 0;
    for (auto& d : daemons) ended += d->wait(std::chrono::milliseconds(0)).exited ? 1 : 0;
    return ended == 5;
  })) << "not exactly one service left";
  Daemon* alive = nullptr;
  for (auto& d : daemons) {
    Exit e = d->wait(std::chrono::milliseconds(0));
    if (!e.exited) {
      alive = d.get();
    } else {
      EXPECT_EQ(e.status, 1);
      EXPECT_EQ(d->err(), "Erro: O daemon já está em execução.\n");
    }
  }
  ASSERT_NE(alive, nullptr);
  EXPECT_EQ(alive->connect().request(R"({"type":"ping"})"), (json{{"type", "pong"}}));
  EXPECT_EQ(alive->stop().status, 0);
}

TEST(Startup, StaleSocketIsReplaced) {
  Home home;
  home.write_config("");
  leave_dead_socket(home.socket());
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  EXPECT_TRUE(is_unix_socket(home.socket()));
}

TEST(Startup, NonSocketFileAtTheSocketPathIsLeftAlone) {
  Home home;
  home.write_config("");
  fs::create_directories(home.socket().parent_path());
  write_file(home.socket(), "not a socket");
  Daemon daemon(home);
  Exit e = daemon.wait();
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(daemon.err().starts_with("Erro: Erro de arquivo: ")) << daemon.err();
  EXPECT_EQ(read_file(home.socket()), "not a socket");
}

TEST(Startup, AcceptFailuresAreLoggedOnceAndServingGoesOn) {
  Home home;
  home.write_config("");
  Daemon daemon(home, {"CORV_LOG=corv_daemon::ipc=warn", "NO_COLOR=1"}, {"/usr/bin/prlimit", "--nofile=40"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  // The service keeps its clients within its share of the limit it started
  // with; a limit lowered below that share afterwards (as if something else
  // had taken the descriptors) lets a burst of clients run it out of them.
  int open = 0;
  const fs::path fds = "/proc/" + std::to_string(daemon.pid()) + "/fd";
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator(fds)) ++open;
  const rlimit lowered{static_cast<rlim_t>(open), 40};
  ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
  {
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 60; ++i) crowd.push_back(std::make_unique<Client>(home.socket()));
    ASSERT_TRUE(eventually([&] { return daemon.out().find("Falha ao aceitar conexão local: ") != std::string::npos; }))
        << daemon.out();
    // The failure repeats on every try while the crowd stays; the log
    // tells it once.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const std::string out = daemon.out();
  std::size_t lines = 0;
  for (auto at = out.find("Falha ao aceitar"); at != std::string::npos; at = out.find("Falha ao aceitar", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << out;
  // Once the crowd has gone the service answers again.
  EXPECT_TRUE(eventually([&] {
    Client c(home.socket());
    return c.connected() && c.request(R"({"type":"ping"})") == json{{"type", "pong"}};
  }));
  EXPECT_NE(daemon.out().find("Too many open files (os error 24)"), std::string::npos);
  EXPECT_EQ(daemon.stop().status, 0);
}

struct FolderCase {
  const char* name;
  int mode;            // given to the socket's folder
  bool other_owner;    // the folder belongs to a second local user
  std::string reason;  // part of the refusal
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UnsafeSocketFolder : public testing::TestWithParam<FolderCase> {};

// Another user who can write into the socket's folder could have put a
// socket of their own there: the service neither takes it for a running
// service nor removes it nor binds beside it.
TEST_P(UnsafeSocketFolder, ServiceRefusesToStart) {
  const auto& c = GetParam();
  Home home;
  home.write_config("");
  const fs::path folder = home.socket().parent_path();
  leave_dead_socket(home.socket());
  ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
  std::optional<LocalUser> other;
  if (c.other_owner && !hand_to_other_user(folder, other)) GTEST_SKIP() << other->why_not();
  // Group write lets someone else in only through a group they are in.
  if (!c.other_owner && (c.mode & 020) != 0 && !share_group_with_other_user(folder, other)) {
    GTEST_SKIP() << other->why_not();
  }
  Daemon daemon(home);
  Exit e = daemon.wait();
  EXPECT_EQ(e.status, 1);
  const std::string err = daemon.err();
  EXPECT_TRUE(err.starts_with("Erro: Pasta do socket insegura (" + folder.string() + "): ")) << err;
  EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  EXPECT_TRUE(is_unix_socket(home.socket())) << "the socket found there was removed";
  EXPECT_FALSE(fs::exists(home.queue_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeSocketFolder,
    testing::Values(FolderCase{"WorldWritable", 0777, false, "outros usuários podem escrever nela (modo 777)."},
                    FolderCase{"WorldWritableSticky", 01777, false, "outros usuários podem escrever nela (modo 1777)."},
                    FolderCase{"GroupWritable", 0770, false, "outros usuários podem escrever nela (modo 770)."},
                    FolderCase{"OtherUsers", 0700, true, "pertence a outro usuário (uid "}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

struct ServiceFolderCase {
  const char* name;
  bool config;         // the settings folder, else the data folder
  int mode;            // given to the folder
  bool other_owner;    // the folder belongs to a second local user
  std::string reason;  // part of the refusal
};

void PrintTo(const ServiceFolderCase& c, std::ostream* os) { *os << c.name; }

class UnsafeServiceFolder : public testing::TestWithParam<ServiceFolderCase> {};

// A queue or settings that another user could have written would steer the
// service: an item queued there downloads into any folder of ours. The
// service refuses to start before it reads or writes anything there.
TEST_P(UnsafeServiceFolder, ServiceRefusesToStart) {
  const auto& c = GetParam();
  Home home;
  home.write_config("");
  const fs::path autostart = home.root() / "autostart";
  TestHttpServer server;
  const std::string queue =
      json::array({queue_item(1, server.url("/big.bin?size=1000"), autostart, "queued")}).dump(2);
  home.write_queue(queue);
  const fs::path folder = (c.config ? home.config_file() : home.queue_file()).parent_path();
  ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
  std::optional<LocalUser> other;
  if (c.other_owner && !hand_to_other_user(folder, other)) GTEST_SKIP() << other->why_not();
  // Group write lets someone else in only through a group they are in.
  if (!c.other_owner && (c.mode & 020) != 0 && !share_group_with_other_user(folder, other)) {
    GTEST_SKIP() << other->why_not();
  }
  Daemon daemon(home);
  Exit e = daemon.wait();
  EXPECT_EQ(e.status, 1);
  const std::string err = daemon.err();
  const std::string what = c.config ? "Pasta de configuração" : "Pasta de dados";
  EXPECT_TRUE(err.starts_with("Erro: " + what + " insegura (" + folder.string() + "): " + c.reason)) << err;
  EXPECT_TRUE(err.ends_with("\n") && err.find('\n') == err.size() - 1) << err;
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(home.queue_file().parent_path() / "daemon.lock"));
  EXPECT_FALSE(fs::exists(home.socket()));
  EXPECT_EQ(read_file(home.queue_file()), queue);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeServiceFolder,
    testing::Values(
        ServiceFolderCase{"DataWorldWritable", false, 0777, false, "outros usuários podem escrever nela (modo 777)."},
        ServiceFolderCase{"DataWorldWritableSticky", false, 01777, false,
                          "outros usuários podem escrever nela (modo 1777)."},
        ServiceFolderCase{"DataGroupWritable", false, 0770, false, "outros usuários podem escrever nela (modo 770)."},
        ServiceFolderCase{"DataOtherUsers", false, 0700, true, "pertence a outro usuário (uid "},
        ServiceFolderCase{"ConfigWorldWritable", true, 0777, false, "outros usuários podem escrever nela (modo 777)."},
        ServiceFolderCase{"ConfigWorldWritableSticky", true, 01777, false,
                          "outros usuários podem escrever nela (modo 1777)."},
        ServiceFolderCase{"ConfigGroupWritable", true, 0770, false, "outros usuários podem escrever nela (modo 770)."},
        ServiceFolderCase{"ConfigOtherUsers", true, 0700, true, "pertence a outro usuário (uid "}),
    [](const testing::TestParamInfo<ServiceFolderCase>& info) { return std::string(info.param.name); });

// Folders made under umask 002 on a system of user private groups: the
// group bits let nobody else in, and the service starts.
TEST(ServiceFolders, PrivateGroupFoldersServe) {
  Home home;
  home.write_config("");
  home.write_queue("[]");
  fs::create_directories(home.socket().parent_path());
  for (const auto& folder : {home.config_file().parent_path(), home.queue_file().parent_path(),
                             home.socket().parent_path(), home.root() / "data"}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  }
  Daemon daemon(home);
  EXPECT_TRUE(daemon.ready()) << daemon.err();
}

// The folders above the data folder count as well: the service starts in
// none that another user owns or may write to.
TEST(ServiceFolders, AnotherUsersFolderAboveIsRefused) {
  Home home;
  home.write_config("");
  const fs::path base = home.root() / "data";
  fs::create_directories(base);
  ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
  std::optional<LocalUser> other;
  if (!hand_to_other_user(base, other)) GTEST_SKIP() << other->why_not();
  Daemon daemon(home);
  EXPECT_EQ(daemon.wait().status, 1);
  const std::string err = daemon.err();
  EXPECT_TRUE(err.starts_with("Erro: Pasta de dados insegura (" + (base / "corvane").string() + "): a pasta " +
                              base.string() + ", no caminho até ela, pertence a outro usuário (uid " +
                              std::to_string(other->uid()) + ", "))
      << err;
  EXPECT_TRUE(fs::is_empty(base));
}

// The service reaches its files through the folders it judged when it
// started. Opened to others since, and swapped by another user, the data
// folder's name leads to their folder: an undo from their organizer.log
// would move a file of their choosing over one of ours, and the queue would
// be written where they could change it. Neither happens.
TEST(ServiceFolders, SwappedAfterTheStartAreNotFollowed) {
  Home home;
  home.write_config("auto_start = false\n");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();

  ASSERT_EQ(::chmod(home.root().c_str(), 0755), 0);
  const fs::path data = home.queue_file().parent_path().parent_path();
  const fs::path shared = home.root() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path bin = home.home() / "bin";
  fs::create_directories(bin);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);  // opened to others since the start
  const std::string line =
      json{{"time", 1}, {"from", (bin / "ls").string()}, {"to", (shared / "script").string()}, {"run", 0}}.dump();
  ASSERT_TRUE(other.sh("printf '#!/bin/sh\\n' > " + sh_quote((shared / "script").string()) + " && chmod 777 " +
                       sh_quote((shared / "script").string()) + " && mv " + sh_quote((data / "corvane").string()) +
                       " " + sh_quote((data / "moved").string()) + " && mkdir -m 755 " +
                       sh_quote((data / "corvane").string()) + " && printf '%s\\n' " + sh_quote(line) + " > " +
                       sh_quote((data / "corvane" / "organizer.log").string())));

  Client c = daemon.connect();
  EXPECT_EQ(c.request(R"({"type":"undo_organize"})"),
            (json{{"type", "error"}, {"message", "Não há nada para desfazer."}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "ls")));
  EXPECT_EQ(c.request(R"({"type":"add","url":"http://127.0.0.1:9/kept.bin"})"), (json{{"type", "added"}, {"id", 1}}));
  EXPECT_FALSE(fs::exists(data / "corvane" / "queue.json"));
  EXPECT_NE(read_file(data / "moved" / "queue.json").find("kept.bin"), std::string::npos);
  ::chmod(data.c_str(), 0755);
}

// Settings kept as a dotfile: "config.toml" is the user's own link to their
// file in ~/dotfiles/corvane (0644, folders 0755), as a link farm makes it.
// Returns that file.
fs::path link_settings_to_dotfile(const Home& home, const std::string& extra_lines) {
  const fs::path dotfiles = home.home() / "dotfiles";
  const fs::path real = dotfiles / "corvane" / "config.toml";
  fs::create_directories(real.parent_path());
  for (const auto& folder : {home.home(), dotfiles, real.parent_path()}) ::chmod(folder.c_str(), 0755);
  write_file(real, "download_dir = \"" + home.downloads().string() + "\"\n" + extra_lines);
  ::chmod(real.c_str(), 0644);
  fs::create_directories(home.config_file().parent_path());
  fs::create_symlink("../../home/dotfiles/corvane/config.toml", home.config_file());
  return real;
}

// Read as before the folder rule; a change of settings replaces the file
// where it lies and the link stays.
TEST(SettingsLink, DotfileIsServedAndSavedWhereItLies) {
  Home home;
  const fs::path real = link_settings_to_dotfile(home, "max_retries = 3\n");
  const fs::path target = fs::read_symlink(home.config_file());
  json config;
  {
    Daemon daemon(home);
    ASSERT_TRUE(daemon.ready()) << daemon.err();
    Client c = daemon.connect();
    config = c.request(R"({"type":"get_config"})")["config"];
    EXPECT_EQ(config["max_retries"], 3);
    config["max_retries"] = 7;
    EXPECT_EQ(c.request(json{{"type", "set_config"}, {"config", config}}.dump())["type"], "done");
  }
  ASSERT_TRUE(fs::is_symlink(home.config_file())) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(home.config_file()), target);
  EXPECT_NE(read_file(real).find("max_retries = 7\n"), std::string::npos) << read_file(real);
  EXPECT_EQ(mode_of(real), 0600);
  for (const auto& folder : {home.config_file().parent_path(), real.parent_path()}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "config.tmp"))) << folder;
  }
  Daemon again(home);
  ASSERT_TRUE(again.ready()) << again.err();
  EXPECT_EQ(again.connect().request(R"({"type":"get_config"})")["config"], config);
}

struct RefusedFileCase {
  const char* name;
  bool needs_other;  // a second local user plays a part
  // Plants the fault and gives the refusal the service prints.
  std::function<std::string(const Home&, const LocalUser*)> plant;
};

void PrintTo(const RefusedFileCase& c, std::ostream* os) { *os << c.name; }

class RefusedFile : public testing::TestWithParam<RefusedFileCase> {};

// Whatever handle the service reached a file through, the refusal names it
// by the path the user knows: the data or settings folder and the name, or
// the file a settings link leads to.
TEST_P(RefusedFile, StartUpNamesTheFileTheUserKnows) {
  const auto& c = GetParam();
  Home home;
  std::optional<LocalUser> other;
  if (c.needs_other) {
    other.emplace();
    if (!other->available()) GTEST_SKIP() << other->why_not();
  }
  const std::string refusal = c.plant(home, other ? &*other : nullptr);
  Daemon daemon(home);
  Exit e = daemon.wait();
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(daemon.err(), "Erro: Erro de arquivo: " + refusal + "\n");
  EXPECT_FALSE(fs::exists(home.socket()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(
        RefusedFileCase{"QueueOthersMayWrite", false,
                        [](const Home& home, const LocalUser*) {
                          home.write_config("");
                          home.write_queue("[]");
                          ::chmod(home.queue_file().c_str(), 0666);
                          return "outros usuários podem escrever no arquivo " + home.queue_file().string() +
                                 " (modo 666), que não será lido";
                        }},
        RefusedFileCase{"SettingsOthersMayWrite", false,
                        [](const Home& home, const LocalUser*) {
                          home.write_config("");
                          ::chmod(home.config_file().c_str(), 0666);
                          return "outros usuários podem escrever no arquivo " + home.config_file().string() +
                                 " (modo 666), que não será lido";
                        }},
        // The queue is the service's own, rewritten all the time: a link
        // there is no setup of the user's.
        RefusedFileCase{"QueueLink", false,
                        [](const Home& home, const LocalUser*) {
                          home.write_config("");
                          home.write_queue("[]");
                          fs::rename(home.queue_file(), home.home() / "queue.json");
                          fs::create_symlink(home.home() / "queue.json", home.queue_file());
                          return "o arquivo " + home.queue_file().string() + " é um link simbólico e não será lido";
                        }},
        RefusedFileCase{"SettingsLinkOfAnotherUser", true,
                        [](const Home& home, const LocalUser* other) {
                          link_settings_to_dotfile(home, "");
                          ::lchown(home.config_file().c_str(), other->uid(), other->gid());
                          return "o arquivo " + home.config_file().string() + " é um link de outro usuário (uid " +
                                 std::to_string(other->uid()) + ") e não será seguido";
                        }},
        RefusedFileCase{"SettingsLinkToAFileOthersMayWrite", false,
                        [](const Home& home, const LocalUser*) {
                          const fs::path real = link_settings_to_dotfile(home, "");
                          ::chmod(real.c_str(), 0666);
                          return "outros usuários podem escrever no arquivo " + real.string() +
                                 " (modo 666), que não será lido";
                        }},
        RefusedFileCase{"SettingsLinkIntoAFolderOthersMayWrite", false, [](const Home& home, const LocalUser*) {
                          const fs::path real = link_settings_to_dotfile(home, "");
                          ::chmod(real.parent_path().c_str(), 0777);
                          return "o arquivo " + home.config_file().string() + " é um link para " + real.string() +
                                 ", numa pasta que não será usada (" + real.parent_path().string() +
                                 "): outros usuários podem escrever nela (modo 777).";
                        }}),
    [](const testing::TestParamInfo<RefusedFileCase>& info) { return std::string(info.param.name); });

// The organizer's log is read on requests: its refusal names it as well.
TEST(RefusedFile, UndoNamesTheLogByItsFolder) {
  Home home;
  home.write_config("");
  const fs::path log = home.queue_file().parent_path() / "organizer.log";
  fs::create_directories(log.parent_path());
  write_file(log, "");
  ::chmod(log.c_str(), 0666);
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  EXPECT_EQ(daemon.connect().request(R"({"type":"undo_organize"})"),
            (json{{"type", "error"},
                  {"message", "Erro de arquivo: outros usuários podem escrever no arquivo " + log.string() +
                                  " (modo 666), que não será lido"}}));
}

struct FailureCase {
  const char* name;
  std::string config;  // nullopt-like: "-" means no file
  std::string queue;   // "-" means no file
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, PrintsErrorAndExitsOne) {
  const auto& c = GetParam();
  Home home;
  if (c.config != "-") home.write_config(c.config);
  if (c.queue != "-") home.write_queue(c.queue);
  Daemon daemon(home);
  Exit e = daemon.wait();
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(daemon.err(), "Erro: " + c.message + "\n");
  EXPECT_FALSE(fs::exists(home.socket()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartupFailure,
    testing::Values(
        FailureCase{"RuleBroken", "max_retries = 30\n", "-", "Tentativas deve ser no máximo 20."},
        FailureCase{"BadProxy", "proxy = \"http://\"\n", "-",
                    "Endereço de proxy inválido. Use o formato http://servidor:porta ou socks5://servidor:porta"},
        FailureCase{"EmptyQueue", "", "", "Arquivo da fila corrompido: EOF while parsing a value at line 1 column 0"},
        FailureCase{"QueueNotArray", "", "{}", "Arquivo da fila corrompido: invalid type: map, expected a sequence at line 1 column 0"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(Startup, IdsContinueAfterTheLargest) {
  Home home;
  home.write_config("auto_start = false\n");
  json q = json::array({queue_item(3, "http://127.0.0.1:9/a", home.downloads(), "paused"),
                        queue_item(7, "http://127.0.0.1:9/b", home.downloads(), "completed")});
  home.write_queue(q.dump(2));
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  EXPECT_EQ(c.request(R"({"type":"add","url":"http://127.0.0.1:9/c"})"), (json{{"type", "added"}, {"id", 8}}));
}

}  // namespace
}  // namespace corv::test
