/*
 * Drives send_request against a fake service on a local socket and checks what ends up in the
 * reply, the failure text, the kept connection and the count of service starts. A request reuses
 * backend.connection when it is set and connects otherwise; when nothing answers, it may start a
 * service and retry after pauses. The fixture's clock moves by advance, so the limit on starts is
 * tested without waiting. Calling serve again replaces the service, and its connection and request
 * counts begin at zero. The last tests run real shell scripts through start_first_of to see which
 * candidate runs and with which streams.
 */
#include "backend/service_connection.hpp"

#include "backend_fixture.hpp"
#include "local_user.hpp"
#include "corv/reply_decoder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace corv::uitest {
namespace {

using namespace std::chrono_literals;

class ServiceConnection : public BackendTest {
 protected:
  // A service that answers list with an empty list and pause with done.
  void serve_plain() {
    // Requests are told apart by their type alone, so anything but list, whatever its id, is
    // answered with done.
    serve([](const std::string& line) {
      if (request_type(line) == "list") return answer(response::Items{});
      return answer(response::Done{});
    });
  }
  // Sends a request that must fail and hands back its error text. A success is recorded as a test
  // failure and gives "(ok)", so error() is not read from a result that holds a reply, and the
  // caller's comparison shows what happened.
  std::string failure(Request r) {
    auto got = send_request(backend, std::move(r));
    EXPECT_FALSE(got.ok());
    return got.ok() ? std::string("(ok)") : got.error();
  }
};

TEST_F(ServiceConnection, OneConnectionServesEveryRequest) {
  serve_plain();
  // Three lists and the pause after them make four requests, yet the service must have seen one
  // connection.
  for (int i = 0; i < 3; ++i) {
    auto r = send_request(backend, request::List{});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(std::holds_alternative<response::Items>(*r));
  }
  ASSERT_TRUE(send_request(backend, request::Pause{7}).ok());
  EXPECT_EQ(service->connections(), 1);
  // Pins the exact bytes on the wire: one compact JSON object, type before id, ended by a line
  // feed.
  EXPECT_EQ(service->requests().back(), "{\"type\":\"pause\",\"id\":7}\n");
  EXPECT_EQ(starts, 0);
}

// A refusal that arrives as a well-formed error reply leaves the stream in step, so the next
// request can use the same connection. Its message comes through unchanged, with no prefix.
TEST_F(ServiceConnection, ErrorReplyIsTheFailureTextAndKeepsTheConnection) {
  serve([](const std::string& line) {
    if (request_type(line) == "pause") return error_answer("Download 9 não encontrado.");
    return answer(response::Items{});
  });
  EXPECT_EQ(failure(request::Pause{9}), "Download 9 não encontrado.");
  EXPECT_TRUE(backend.connection.has_value());
  ASSERT_TRUE(send_request(backend, request::List{}).ok());
  EXPECT_EQ(service->connections(), 1);
}

TEST_F(ServiceConnection, TransportAndProtocolFailuresDropTheConnection) {
  const std::string closed = "Resposta inesperada do daemon: O daemon encerrou a conexão.";
  const std::string trailing = "{\"type\":\"done\"} x\n";
  // The decoder's own wording is taken for the expected text, so the table checks the prefix and
  // the passing on of the reason, not the wording. The result must be a failure before error() may
  // be read.
  auto decoded = decode_response(trailing);
  ASSERT_FALSE(decoded.ok());
  const struct {
    Answer bad;
    std::string text;
  } cases[] = {
      {{"", true}, closed},
      {{"{\"type\":\"done\"}", true}, closed},
      {{"{\"type\":\"error\",\"message\":\"\xff\"}\n", false}, "Erro de arquivo: stream did not contain valid UTF-8"},
      {{trailing, false}, "Resposta inesperada do daemon: " + decoded.error()},
      {{"{\"type\":\"nope\"}\n", false},
       "Resposta inesperada do daemon: " + decode_response("{\"type\":\"nope\"}\n").error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared outside the handler and captured by reference, so it survives between requests:
    // exchange yields true once, which gives the first request the bad reply and later ones an
    // empty list.
    bool first = true;
    serve([&](const std::string&) {
      if (std::exchange(first, false)) return c.bad;
      return answer(response::Items{});
    });
    EXPECT_EQ(failure(request::List{}), c.text);
    EXPECT_FALSE(backend.connection.has_value());
    // The failed request is not repeated; the next one connects afresh.
    ASSERT_TRUE(send_request(backend, request::List{}).ok());
    // Two connections and two requests add up to one for the failure and one for the new request.
    // A silent resend would make three requests.
    EXPECT_EQ(service->connections(), 2);
    EXPECT_EQ(service->requests().size(), 2u);
    EXPECT_EQ(starts, 0);
    // The next case puts another service in place; without this its first request would go out on
    // a connection to the old one and fail for the wrong reason.
    backend.connection.reset();
  }
}

TEST_F(ServiceConnection, ReplyLineLimitIs64MiB) {
  // White space after the object still decodes, so the padding lands the
  // line feed exactly on the limit.
  const std::string head = "{\"type\":\"done\"}";
  // The head is 15 bytes, so with limit N this is 15 + (N - 16) spaces + 1 line feed = N bytes.
  // The second line has one more space and comes to N + 1.
  std::string at_limit = head + std::string(kMaxReplyBytes - head.size() - 1, ' ') + "\n";
  ASSERT_EQ(at_limit.size(), kMaxReplyBytes);
  std::string over = head + std::string(kMaxReplyBytes - head.size(), ' ') + "\n";
  serve([&](const std::string& line) {
    return Answer{request_type(line) == "pause" ? at_limit : over, false};
  });
  ASSERT_TRUE(send_request(backend, request::Pause{1}).ok());
  // A line that is one byte too long is reported with the same text as a closed connection, and
  // the connection is dropped, since the rest of the line would otherwise be read as the next
  // reply.
  EXPECT_EQ(failure(request::Resume{1}), "Resposta inesperada do daemon: O daemon encerrou a conexão.");
  EXPECT_FALSE(backend.connection.has_value());
}

TEST_F(ServiceConnection, ServiceRestartedBetweenRequests) {
  serve_plain();
  ASSERT_TRUE(send_request(backend, request::List{}).ok());
  serve_plain();  // the old one closes its connections
  auto broken = send_request(backend, request::List{});
  ASSERT_FALSE(broken.ok());
  // Whether the broken connection shows while writing the request or while reading the reply
  // depends on timing, so either failure is accepted.
  EXPECT_TRUE(broken.error() == "Resposta inesperada do daemon: O daemon encerrou a conexão." ||
              broken.error().rfind("Erro de arquivo: ", 0) == 0)
      << broken.error();
  ASSERT_TRUE(send_request(backend, request::List{}).ok());
  // The count belongs to the new service: the broken request did not reach it, and the one after
  // it connected once.
  EXPECT_EQ(service->connections(), 1);
  EXPECT_EQ(starts, 0);
}

TEST_F(ServiceConnection, NoServiceStartsOneAtMostEveryFiveSeconds) {
  EXPECT_EQ(failure(request::List{}), "Não foi possível iniciar o daemon (corv-daemon).");
  EXPECT_EQ(starts, 1);
  // The first start counts from the moment it was tried. At 4900 ms a new one is held back and the
  // text changes to "not responding"; at 4900 + 100 = 5000 ms it is allowed, so the limit itself
  // already permits a start.
  advance(4900ms);
  EXPECT_EQ(failure(request::List{}), "O daemon não está respondendo.");
  EXPECT_EQ(starts, 1);
  advance(100ms);
  EXPECT_EQ(failure(request::List{}), "Não foi possível iniciar o daemon (corv-daemon).");
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(backend.connection.has_value());
}

TEST_F(ServiceConnection, StartedServiceIsWaitedFor) {
  // The socket begins to answer only when the start is requested, so success here needs a
  // connection attempt after the start within the same request.
  on_start = [this] { serve_plain(); };
  auto r = send_request(backend, request::List{});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(service->connections(), 1);
  ASSERT_TRUE(backend.last_launch.has_value());
  // The time of the start is kept even when it succeeds, because the five-second limit is measured
  // from it.
  EXPECT_EQ(*backend.last_launch, clock);
}

TEST_F(ServiceConnection, NoSocketPathMeansNoResponse) {
  // Without a socket path there is nowhere to connect, and a started service could not be reached
  // either, so no start is tried.
  backend.env.socket_path = []() -> Result<std::string, ServiceError> { return fail(ServiceError::no_home()); };
  EXPECT_EQ(failure(request::List{}), "O daemon não está respondendo.");
  EXPECT_EQ(starts, 0);
}

TEST_F(ServiceConnection, UnwritableFolderIsRefusedBeforeConnecting) {
  serve_plain();
  request::Add add;
  add.url = "https://example.com/a";
  // The byte 0xff cannot occur in UTF-8, so this path cannot be written as JSON text. A service is
  // listening, which makes zero connections proof that the refusal came first.
  add.dest_dir = std::string("/tmp/\xff");
  EXPECT_EQ(failure(add), "Erro de arquivo: path contains invalid UTF-8 characters");
  EXPECT_EQ(service->connections(), 0);
}

// The pacing a real start gets: the defaults, with the pauses recorded
// instead of slept. Too few tries or too short pauses give up on a service
// that takes its time to come up.
TEST(ServiceStartDefaults, TwentyConnectionAttemptsAHundredMillisecondsApart) {
  using std::chrono::milliseconds;
  struct Case {
    std::size_t service_up_after;  // pauses before the service answers; 0: never
    bool connects;
  };
  // The three cases are no service at all, one that comes up during the last pause, and one that
  // comes up early. Case 20 passes only if a connection is tried after the twentieth pause; case 3
  // must stop pausing as soon as it connects.
  for (const Case c : {Case{0, false}, Case{20, true}, Case{3, true}}) {
    SCOPED_TRACE(c.service_up_after);
    TempDir dir;
    const std::string sock = dir.str() + "/daemon.sock";
    Backend b;
    b.state = std::make_shared<SharedClientState>();
    b.env.socket_path = [&]() -> Result<std::string, ServiceError> { return sock; };
    b.env.paths = [&]() -> Result<Paths, ServiceError> {
      return Paths{dir.str() + "/config/corvane/config.toml", dir.str() + "/data/corvane/queue.json", sock};
    };
    int starts = 0;
    b.env.start_daemon = [&] { ++starts; };
    std::vector<milliseconds> pauses;
    std::unique_ptr<FakeService> service;
    // The pause is recorded before the count is compared, so the count is at least 1 here and a
    // case of 0 never creates the service. In case 3 the socket appears during the third pause.
    b.env.pause = [&](milliseconds d) {
      pauses.push_back(d);
      if (pauses.size() == c.service_up_after)
        service = std::make_unique<FakeService>(sock, [](const std::string&) { return answer(response::Items{}); });
    };
    auto r = send_request(b, request::List{});
    EXPECT_EQ(starts, 1);
    if (c.connects) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(pauses, std::vector<milliseconds>(c.service_up_after, milliseconds(100)));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kCannotStartText);
      EXPECT_EQ(pauses, std::vector<milliseconds>(20, milliseconds(100)));
    }
  }
}

// A socket folder that others may write into could hold anyone's socket:
// the request is refused with the reason, nothing is sent and no service is
// started (it would meet the same folder).
TEST_F(ServiceConnection, ForeignSocketFolderIsRefusedWithItsReason) {
  serve_plain();
  const std::string folder = std::filesystem::path(sock).parent_path().string();
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The text is taken while the folder is still open to others; the mode is put back before the
  // checks.
  const std::string text = failure(request::List{});
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(text, "Pasta do socket insegura (" + folder + "): outros usuários podem escrever nela (modo 777).");
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(backend.connection.has_value());
}

struct FolderCase {
  const char* name;
  bool config;       // the settings folder, else the data folder
  int mode;          // given to the folder
  bool other_owner;  // the folder belongs to a second local user
  // Compared as the start of what follows the folder name, so the cases with another owner can
  // stop at "(uid " and leave out a number that differs between machines.
  std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ForeignServiceFolder : public ServiceConnection, public testing::WithParamInterface<FolderCase> {};

// When nothing answers, the service that would be started would read its
// queue and settings from a folder another user could have written: the
// reason is shown at once, and nothing is started.
TEST_P(ForeignServiceFolder, IsRefusedInsteadOfStartingTheService) {
  const auto& c = GetParam();
  const std::filesystem::path folder =
      std::filesystem::path(c.config ? paths.config_file : paths.queue_file).parent_path();
  std::filesystem::create_directories(folder);
  // The mode is set with chmod because the umask would take bits away from a mode given at
  // creation.
  ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
  std::optional<test::LocalUser> other;
  // Both helpers return false when the second user cannot be arranged, and the case is then
  // skipped with the reason. Modes 0777 and 01777 also contain the group write bit 020, so those
  // cases go through the group step too.
  if (c.other_owner && !test::hand_to_other_user(folder, other)) GTEST_SKIP() << other->why_not();
  // Group write lets someone else in only through a group they are in.
  if (!c.other_owner && (c.mode & 020) != 0 && !test::share_group_with_other_user(folder, other)) {
    GTEST_SKIP() << other->why_not();
  }
  const std::string what = c.config ? "Pasta de configuração" : "Pasta de dados";
  // Six seconds pass between the rounds, more than the limit between starts. Zero starts therefore
  // comes from the refusal and not from the limit, and the reason must be given both times.
  for (int i = 0; i < 2; ++i) {
    const std::string text = failure(request::List{});
    EXPECT_TRUE(text.starts_with(what + " insegura (" + folder.string() + "): " + c.reason)) << text;
    advance(std::chrono::seconds(6));
  }
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(backend.connection.has_value());

  // A service of ours that answers already is talked to: it judged its own
  // folders when it started.
  serve_plain();
  EXPECT_TRUE(send_request(backend, request::List{}).ok());
  ::chmod(folder.c_str(), 0700);
}

// The same four conditions are tried on the data folder and on the settings folder. The sticky bit
// stops others from deleting files but not from adding them, so 01777 is refused like 0777. Names
// use letters alone because GoogleTest does not accept spaces or punctuation in them.
INSTANTIATE_TEST_SUITE_P(
    Folders, ForeignServiceFolder,
    testing::Values(FolderCase{"DataWorldWritable", false, 0777, false, "outros usuários podem escrever nela (modo 777)."},
                    FolderCase{"DataWorldWritableSticky", false, 01777, false,
                               "outros usuários podem escrever nela (modo 1777)."},
                    FolderCase{"DataGroupWritable", false, 0770, false, "outros usuários podem escrever nela (modo 770)."},
                    FolderCase{"DataOtherUsers", false, 0700, true, "pertence a outro usuário (uid "},
                    FolderCase{"ConfigWorldWritable", true, 0777, false,
                               "outros usuários podem escrever nela (modo 777)."},
                    FolderCase{"ConfigWorldWritableSticky", true, 01777, false,
                               "outros usuários podem escrever nela (modo 1777)."},
                    FolderCase{"ConfigGroupWritable", true, 0770, false,
                               "outros usuários podem escrever nela (modo 770)."},
                    FolderCase{"ConfigOtherUsers", true, 0700, true, "pertence a outro usuário (uid "}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Own folders, and none at all yet (the service makes them), let the
// service start.
TEST_F(ServiceConnection, OwnOrMissingServiceFoldersLetTheServiceStart) {
  on_start = [this] { serve_plain(); };
  ASSERT_TRUE(send_request(backend, request::List{}).ok());
  EXPECT_EQ(starts, 1);
  // Both the connection and the service go, so the next request finds nothing answering and has to
  // reach the folder check and the start again.
  backend.connection.reset();
  service.reset();
  for (const auto& file : {paths.config_file, paths.queue_file}) {
    const auto folder = std::filesystem::path(file).parent_path();
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
  }
  // Without this step the second start would fall within five seconds of the first and be held
  // back.
  advance(std::chrono::seconds(6));
  ASSERT_TRUE(send_request(backend, request::List{}).ok());
  EXPECT_EQ(starts, 2);
}

// The stub records its argument count and where its standard streams lead.
std::string write_stub(const std::string& path, const std::string& marker) {
  // The script sets its own PATH because a test may cut PATH down to the stub's folder, while
  // readlink and mv are still needed. Inside $(...) the value $$ remains the script's own process
  // id, so its streams are read and not the pipe of the substitution. Writing to a .tmp name and
  // renaming it means that whoever waits for the marker finds it complete.
  std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                      << "a=$#; i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                      << "printf '%s\\n' \"$a\" \"$i\" \"$o\" \"$e\" > '" << marker << ".tmp'\n"
                      << "mv '" << marker << ".tmp' '" << marker << "'\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Polls until the file exists, then reads it whole. If it does not appear in time, the check fails
// and the text is empty.
std::string wait_for_file(const std::string& path) {
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(path); }));
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartDaemon, FirstStartableCandidateRunsDetachedWithNullStreams) {
  TempDir dir;
  const std::string marker = dir.str() + "/ran";
  const std::string not_executable = dir.str() + "/plain";
  // Created without execute permission. Were it run through a shell all the same, it would leave
  // the file "wrong" behind.
  std::ofstream(not_executable) << "#!/bin/sh\ntouch '" << dir.str() << "/wrong'\n";
  const std::string stub = write_stub(dir.str() + "/stub", marker);
  EXPECT_TRUE(start_first_of({dir.str() + "/missing", not_executable, stub}));
  // The first line is the argument count, 0, followed by the targets of standard input, output and
  // error.
  EXPECT_EQ(wait_for_file(marker), "0\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/wrong"));
  EXPECT_FALSE(start_first_of({dir.str() + "/missing"}));
}

TEST(StartDaemon, BareNameIsLookedUpInPath) {
  TempDir dir;
  const std::string marker = dir.str() + "/ran";
  write_stub(dir.str() + "/corv-daemon", marker);
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", dir.str().c_str(), 1);
  // The outcome is held back until PATH is restored, so the checks run with the usual environment.
  const bool started = start_first_of({"corv-daemon"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(wait_for_file(marker), "0\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST(StartDaemon, CandidatesEndWithTheBareName) {
  const auto c = daemon_candidates();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "corv-daemon");
  // Candidates before the last are full paths to files that exist. The bare name comes last as the
  // fallback that relies on PATH. Writing i + 1 < size leaves it out, and a list of just that name
  // skips the loop.
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    EXPECT_TRUE(c[i].ends_with("/corv-daemon")) << c[i];
    EXPECT_TRUE(std::filesystem::exists(c[i])) << c[i];
  }
}

}  // namespace
}  // namespace corv::uitest
