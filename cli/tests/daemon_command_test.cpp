/*
 * Runs the real program as a child process and compares its exit status, standard output and
 * standard error with exact text. The fixture puts home, runtime folder and working folder in one
 * temporary directory, so the socket path a test listens on is the one the program derives from
 * its environment. Where a service is needed, it must be constructed before the program is run;
 * its recorded requests then show what was sent.
 */
#include "fake_service.hpp"
#include "subprocess.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corv {
namespace {

// `corv` against a scripted service on the socket that XDG_RUNTIME_DIR names.
class DaemonCommand : public testing::Test {
 protected:
  test::TempDir dir;
  std::string sock;

  DaemonCommand() {
    // Made up front so that a service can bind its socket in it. A test that starts no service
    // leaves the folder without a socket.
    std::filesystem::create_directories(dir.path() / "corvane");
    sock = (dir.path() / "corvane" / "daemon.sock").string();
  }

  // Returned by value, so a test can change its own copy. NO_COLOR matters because outputs are
  // compared whole and colour codes would break the match.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", dir.str()}, {"XDG_RUNTIME_DIR", dir.str()}, {"NO_COLOR", "1"}};
  }

  clitest::ProcessResult run(std::vector<std::string> args) {
    return clitest::run_corv(std::move(args), env(), dir.str());
  }
};

TEST_F(DaemonCommand, ReplyFailuresGiveTheirTextAndStatusOne) {
  struct Case {
    std::string reply;
    std::string err;
  };
  const std::string prefix = "Erro: Resposta inesperada do daemon: ";
  // A reply counts only once its line feed has come: complete JSON without one is reported like an
  // empty reply, as a closed connection. A well-formed error reply is shown without the "Resposta
  // inesperada" prefix. Columns count from 1: in {"type":"done"} x the object takes 15 columns and
  // the space one, so the stray x is at 17, while the closing quote of "Pong" is at 14.
  const std::vector<Case> cases = {
      {"", prefix + "O daemon encerrou a conexão.\n"},
      {"{\"type\":\"done\"}", prefix + "O daemon encerrou a conexão.\n"},
      {"{\"type\":\"error\",\"message\":\"caf\xe9\"}\n", "Erro: Erro de arquivo: stream did not contain valid UTF-8\n"},
      {"{\"type\":\"error\",\"message\":\"Download 9 não encontrado.\"}\n", "Erro: Download 9 não encontrado.\n"},
      {"{\"type\":\"done\"} x\n", prefix + "trailing characters at line 1 column 17\n"},
      {"{\"type\":\"Pong\"}\n",
       prefix + "unknown variant `Pong`, expected one of `pong`, `done`, `added`, `items`, `config`, `organized`, "
                "`restored`, `tuned`, `error` at line 1 column 14\n"},
      // One bad item spoils the whole listing: nothing is printed.
      {"{\"type\":\"items\",\"items\":[{\"id\":1,\"url\":\"u\",\"headers\":[],\"dest_dir\":\"/d\",\"status\":"
       "\"seeding\",\"downloaded\":0,\"total\":0}]}\n",
       prefix + "unknown variant `seeding`, expected one of `queued`, `downloading`, `paused`, `completed`, "
                "`failed`\n"},
  };
  for (const auto& c : cases) {
    // Local to the loop body, so it is destroyed before the next case sets up another on the same
    // path.
    test::FakeService service(sock, test::FakeService::fixed_reply(c.reply));
    auto r = run({"list"});
    EXPECT_EQ(r.status, 1) << c.reply;
    EXPECT_EQ(r.out, "") << c.reply;
    EXPECT_EQ(r.err, c.err) << c.reply;
  }
}

TEST_F(DaemonCommand, NoServiceRunning) {
  // The first element names its type so that the list's type can be deduced; the bare braces after
  // it convert to that type.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"pause", "1"}, {"add", "http://h/"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Erro: Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)\n");
  }
  // A runtime folder too long for a socket address is the same failure.
  auto env_long = env();
  // The 120 characters alone exceed the 108 bytes that a Unix socket address holds on Linux, so no
  // connection can even be tried.
  env_long["XDG_RUNTIME_DIR"] = dir.str() + "/" + std::string(120, 'r');
  auto r = clitest::run_corv({"list"}, env_long);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Erro: Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)\n");
}

// The log filter is read before anything else: a part it cannot read is
// named on standard error, and the command still runs.
TEST_F(DaemonCommand, SkippedLogFilterPartsAreNamed) {
  struct Case {
    std::string corv_log;
    std::string notices;
  };
  // The filter is split at commas. Of corv_core::engine=loud,,info,a b the empty part and info
  // pass silently, and the other two are named in the order given.
  const std::vector<Case> cases = {
      {"warn", ""},
      {"foo=notalevel", "Parte ignorada em CORV_LOG: \"foo=notalevel\"\n"},
      {"corv_core::engine=loud,,info,a b",
       "Parte ignorada em CORV_LOG: \"corv_core::engine=loud\"\nParte ignorada em CORV_LOG: \"a b\"\n"},
      {"x=\x1b[31m", "Parte ignorada em CORV_LOG: \"x=\\x1b[31m\"\n"},  // escaped, never sent to the terminal raw
  };
  for (const auto& c : cases) {
    auto e = env();
    e["CORV_LOG"] = c.corv_log;
    auto r = clitest::run_corv({"list"}, e, dir.str());
    EXPECT_EQ(r.status, 1);
    // With no service running, the connection error after the notices proves that the command went
    // on, and comparing the whole text fixes their order.
    EXPECT_EQ(r.err, c.notices + "Erro: Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)\n")
        << c.corv_log;
  }
}

TEST_F(DaemonCommand, RequestsAndPrintedReplies) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::string request;
    std::string out;
  };
  // Every field is present, the unset ones as null; 42 of 100 bytes must be listed as 42%.
  const std::string item7 =
      "{\"id\":7,\"url\":\"http://h/a.iso\",\"headers\":[],\"dest_dir\":\"/d\",\"file_name\":null,"
      "\"expected_sha256\":null,\"status\":\"downloading\",\"downloaded\":42,\"total\":100,\"error\":null,"
      "\"path\":null,\"kind\":\"http\",\"added_at\":0,\"peers\":0,\"uploaded\":0}";
  // Leaves out fields such as file_name, path and kind, which must not spoil the listing. Its
  // total of 0 gives no percentage, so a dash is shown.
  const std::string item12 =
      "{\"id\":12,\"url\":\"http://h/b\",\"headers\":[],\"dest_dir\":\"/d\",\"status\":\"failed\","
      "\"downloaded\":0,\"total\":0,\"error\":\"E\"}";
  // A relative --output is sent made absolute against the client's folder.
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  // Without -o, dest_dir goes out as null, not as the working folder. The id 18446744073709551615
  // is 2^64 - 1, the largest 64-bit value; passing through a double would turn it into ...616. The
  // last case answers a removal with pong, which is accepted just like done.
  const std::vector<Case> cases = {
      {{"list"}, "{\"type\":\"items\",\"items\":[]}\n", "{\"type\":\"list\"}\n", ""},
      {{"list"}, "{\"type\":\"items\",\"items\":[" + item7 + "," + item12 + "]}\n", "{\"type\":\"list\"}\n",
       "#7    Downloading    42%  http://h/a.iso\n#12   Failed           -  http://h/b  (E)\n"},
      {{"add", "-o", "rel/dir", "http://h/f"}, "{\"type\":\"added\",\"id\":7}\n",
       "{\"type\":\"add\",\"url\":\"http://h/f\",\"headers\":[],\"dest_dir\":\"" + cwd + "/rel/dir\","
       "\"file_name\":null,\"sha256\":null}\n",
       "Adicionado: #7\n"},
      {{"add", "-o", ".", "http://h/f"}, "{\"type\":\"added\",\"id\":8}\n",
       "{\"type\":\"add\",\"url\":\"http://h/f\",\"headers\":[],\"dest_dir\":\"" + cwd + "\","
       "\"file_name\":null,\"sha256\":null}\n",
       "Adicionado: #8\n"},
      {{"add", "-o", "/abs/d", "http://h/f"}, "{\"type\":\"added\",\"id\":9}\n",
       "{\"type\":\"add\",\"url\":\"http://h/f\",\"headers\":[],\"dest_dir\":\"/abs/d\","
       "\"file_name\":null,\"sha256\":null}\n",
       "Adicionado: #9\n"},
      {{"add", "--name", "n", "--sha256", "AB", "http://h/f"}, "{\"type\":\"added\",\"id\":18446744073709551615}\n",
       "{\"type\":\"add\",\"url\":\"http://h/f\",\"headers\":[],\"dest_dir\":null,\"file_name\":\"n\","
       "\"sha256\":\"AB\"}\n",
       "Adicionado: #18446744073709551615\n"},
      {{"pause", "5"}, "{\"type\":\"done\"}\n", "{\"type\":\"pause\",\"id\":5}\n", "Pronto.\n"},
      {{"resume", "18446744073709551615"}, "{\"type\":\"done\"}\n",
       "{\"type\":\"resume\",\"id\":18446744073709551615}\n", "Pronto.\n"},
      {{"remove", "3"}, "{\"type\":\"done\"}\n", "{\"type\":\"remove\",\"id\":3,\"delete_partial\":false}\n",
       "Pronto.\n"},
      {{"remove", "3", "--delete-partial"}, "{\"type\":\"pong\"}\n",
       "{\"type\":\"remove\",\"id\":3,\"delete_partial\":true}\n", "Pronto.\n"},
  };
  for (const auto& c : cases) {
    test::FakeService service(sock, test::FakeService::fixed_reply(c.reply));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    // Exactly one request, compared byte for byte, so field order, explicit nulls and the closing
    // line feed are all part of what is checked.
    EXPECT_EQ(service.requests(), std::vector<std::string>{c.request});
  }
}

TEST_F(DaemonCommand, OutputPathThatIsNotUtf8IsNeverSent) {
  // A service is listening, so the failure below can only come from the path and not from a
  // missing daemon.
  test::FakeService service(sock, test::FakeService::fixed_reply("{\"type\":\"added\",\"id\":1}\n"));
  auto r = run({"add", "-o", "d\xff", "http://h/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Erro: Erro de arquivo: path contains invalid UTF-8 characters\n");
  // Passes with no request at all or with empty ones, as a connection closed before sending
  // anything may be recorded; a single byte sent would fail it.
  for (const auto& request : service.requests()) EXPECT_EQ(request, "");
}

}  // namespace
}  // namespace corv
