/*
 * Checks the command line grammar of corv at two levels. The first tests call parse_command_line
 * directly and look at its result, which holds either a Command or a ParseExit with a status and
 * the texts for the two output streams; parsed() and usage_status() unpack the two sides. The
 * CorvProgram tests run the built program through clitest::run_corv and compare exit status,
 * standard output and standard error. Throughout, status 2 means a usage error, reported on
 * standard error with nothing on standard output. The expected texts are Portuguese literals, so
 * rewording a message or a help row means changing the tables here too.
 */
#include "grammar.hpp"
#include "subprocess.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

using Args = std::vector<std::string>;

// Unpacks a command line that is expected to parse. If it does not, the test is marked as failed
// with the parser's own error text, and the caller still gets a Command to compare.
Command parsed(const Args& args) {
  auto outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "parse ended with " << exit->status << ": " << exit->err;
    // ADD_FAILURE does not leave the function, and the std::get below would throw on a ParseExit,
    // so the failing path has to return here.
    return cmd::List{};
  }
  return std::get<Command>(outcome);
}

// Reduces a parse to a number: 0 when a Command came out, otherwise the status of the ParseExit.
int usage_status(const Args& args) {
  auto outcome = parse_command_line(args);
  auto* exit = std::get_if<ParseExit>(&outcome);
  if (exit == nullptr) return 0;
  // An exit with status 0 that carries output would otherwise look the same to the caller as an
  // accepted command line.
  EXPECT_TRUE(exit->out.empty());
  return exit->status;
}

// Compares whole records, so a field filled from the wrong option fails as surely as a missing
// one. Fields the user did not give must keep their defaults, as in the plain record.
TEST(Grammar, ParsedRecords) {
  cmd::Get plain;
  plain.url = "http://h/f";
  EXPECT_EQ(parsed({"get", "http://h/f"}), Command(plain));

  cmd::Get full;
  full.url = "http://h/f";
  full.output = "sub/dir";
  // Zero connections and the largest 32-bit retry count are the ends of what is accepted; the
  // parser must hand both on unchanged.
  full.connections = 0;
  full.retries = 4294967295u;
  full.name = "n.bin";
  full.sha256 = "ABC";
  full.referer = "http://r/";
  full.user_agent = "UA/1";
  // The same record is built twice: here with options before the URL and each value as its own
  // argument, below with the URL first and values joined by "=". Both spellings and both orders
  // must give equal results.
  EXPECT_EQ(parsed({"get", "-o", "sub/dir", "-c", "0", "--retries", "4294967295", "--name", "n.bin", "--sha256",
                    "ABC", "--referer", "http://r/", "--user-agent", "UA/1", "http://h/f"}),
            Command(full));
  EXPECT_EQ(parsed({"get", "http://h/f", "--output=sub/dir", "--connections=0", "--retries=4294967295",
                    "--name=n.bin", "--sha256=ABC", "--referer=http://r/", "--user-agent=UA/1"}),
            Command(full));

  // Options left out of add stay nullopt, which keeps "not given" distinct from an empty text.
  EXPECT_EQ(parsed({"add", "http://h/f"}), Command(cmd::Add{"http://h/f", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(parsed({"add", "-o", "rel", "--name", "x", "--sha256", "y", "http://h/f"}),
            Command(cmd::Add{"http://h/f", "rel", "x", "y"}));
  EXPECT_EQ(parsed({"list"}), Command(cmd::List{}));
  EXPECT_EQ(parsed({"undo"}), Command(cmd::Undo{}));
  // IDs cover the full unsigned 64-bit range, 0 included. Whether such a download exists plays no
  // part in parsing.
  EXPECT_EQ(parsed({"pause", "18446744073709551615"}), Command(cmd::Pause{UINT64_MAX}));
  EXPECT_EQ(parsed({"resume", "0"}), Command(cmd::Resume{0}));
  EXPECT_EQ(parsed({"remove", "3"}), Command(cmd::Remove{3, false}));
  EXPECT_EQ(parsed({"remove", "--delete-partial", "3"}), Command(cmd::Remove{3, true}));
}

// Covers which number texts are accepted, for options and for the ID argument alike.
TEST(Grammar, ValueRulesThroughTheParser) {
  struct Case {
    Args args;
    bool accepted;
  };
  // Digits must fill the whole text: "8x", "0x10", "1e3" and a leading space are refused, while a
  // leading plus is allowed. The limits are tried on both sides: 4294967295 passes for --retries
  // and 4294967296, which is 2^32, does not; 18446744073709551616 is 2^64, one past the largest
  // ID. After "--" the text "-1" reaches the ID as a value instead of an option, and is still
  // refused for its sign.
  const std::vector<Case> cases = {
      {{"get", "-c", "0", "u"}, true},
      {{"get", "-c", "+40", "u"}, true},
      {{"get", "-c", "010", "u"}, true},
      {{"get", "-c", "-1", "u"}, false},
      {{"get", "--connections=-1", "u"}, false},
      {{"get", "-c", "8x", "u"}, false},
      {{"get", "-c", "0x10", "u"}, false},
      {{"get", "-c", " 8", "u"}, false},
      {{"get", "-c", "18446744073709551616", "u"}, false},
      {{"get", "--connections=", "u"}, false},
      {{"get", "--retries", "4294967295", "u"}, true},
      {{"get", "--retries", "4294967296", "u"}, false},
      {{"get", "--retries=-1", "u"}, false},
      {{"get", "--retries", "1e3", "u"}, false},
      {{"pause", "18446744073709551615"}, true},
      {{"pause", "abc"}, false},
      {{"pause", "--", "-1"}, false},
      {{"resume", "18446744073709551616"}, false},
      {{"remove", " 1"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usage_status(c.args), c.accepted ? 0 : 2) << testing::PrintToString(c.args);
  }
  // The table only shows that these texts are accepted; here the resulting values are checked.
  // "010" must be decimal 10, where an octal reading would give 8.
  EXPECT_EQ(std::get<cmd::Get>(parsed({"get", "-c", "+40", "u"})).connections, 40u);
  EXPECT_EQ(std::get<cmd::Get>(parsed({"get", "-c", "010", "u"})).connections, 10u);
}

// Every usage error speaks Portuguese and names what is wrong.
TEST(Grammar, UsageErrors) {
  struct Case {
    Args args;
    std::string message;
  };
  // The range text shared by --connections and the IDs. The --retries row spells out its own,
  // smaller limit.
  const std::string u64 = "esperado um número inteiro de 0 a 18446744073709551615";
  // Each message is the full first line after "erro: ". The UTF-8 rows go beyond stray bytes: C3
  // 28 is a lead byte without its continuation, C0 AF an overlong form of "/", and ED A0 80 an
  // encoded surrogate.
  const std::vector<Case> cases = {
      {{"frob"}, "subcomando desconhecido 'frob'"},
      {{"li"}, "subcomando desconhecido 'li'"},  // no abbreviations
      {{"--frob"}, "opção desconhecida '--frob'"},
      {{"--frob", "list"}, "opção desconhecida '--frob'"},
      {{"--"}, "falta o subcomando"},
      {{"help", "frob"}, "subcomando desconhecido 'frob'"},
      // Required arguments.
      {{"get"}, "falta o argumento obrigatório URL"},
      {{"add"}, "falta o argumento obrigatório URL"},
      {{"pause"}, "falta o argumento obrigatório ID"},
      // Unexpected arguments and unknown options.
      {{"get", "u", "extra"}, "argumento inesperado 'extra'"},
      {{"list", "x"}, "argumento inesperado 'x'"},
      {{"list", "list"}, "argumento inesperado 'list'"},
      {{"get", "u", "--conn", "4"}, "opção desconhecida '--conn'"},
      {{"get", "u", "--bogus=1"}, "opção desconhecida '--bogus'"},
      {{"get", "u", "-V"}, "opção desconhecida '-V'"},
      {{"remove", "1", "--delete"}, "opção desconhecida '--delete'"},
      {{"list", "\xff"}, "argumento inesperado"},  // bytes that are not text are never echoed
      // Option values.
      {{"get", "u", "-o"}, "falta o valor da opção --output"},
      {{"get", "u", "--connections="}, "falta o valor da opção --connections"},
      {{"get", "u", "--name", "a", "--name", "b"}, "a opção --name foi dada mais de uma vez"},
      {{"remove", "1", "--delete-partial=false"}, "a opção --delete-partial não aceita valor"},
      {{"remove", "1", "--delete-partial=true"}, "a opção --delete-partial não aceita valor"},
      {{"remove", "--delete-partial=", "1"}, "a opção --delete-partial não aceita valor"},
      {{"get", "-c", "8x", "u"}, "valor inválido '8x' para --connections: " + u64},
      {{"get", "u", "--retries", "4294967296"},
       "valor inválido '4294967296' para --retries: esperado um número inteiro de 0 a 4294967295"},
      {{"pause", "abc"}, "valor inválido 'abc' para ID: " + u64},
      // Texts must be UTF-8.
      {{"get", "\xff"}, "o texto de URL não é UTF-8 válido"},
      {{"get", "u", "--name", "\xc3\x28"}, "o texto de --name não é UTF-8 válido"},
      {{"get", "u", "--sha256", "\xc0\xaf"}, "o texto de --sha256 não é UTF-8 válido"},
      {{"get", "u", "--referer", "\xed\xa0\x80"}, "o texto de --referer não é UTF-8 válido"},
      {{"get", "u", "--user-agent", "\xff"}, "o texto de --user-agent não é UTF-8 válido"},
      {{"add", "\xff"}, "o texto de URL não é UTF-8 válido"},
      {{"add", "u", "--name", "\xff"}, "o texto de --name não é UTF-8 válido"},
  };
  for (const auto& c : cases) {
    auto outcome = parse_command_line(c.args);
    auto* exit = std::get_if<ParseExit>(&outcome);
    // Must be an ASSERT, since the lines below read through the pointer.
    ASSERT_NE(exit, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(exit->status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(exit->out, "");
    // Only the first line is compared, and in full, so an echoed raw byte after "argumento
    // inesperado" would fail. The usage line is checked through the built program further down.
    EXPECT_EQ(exit->err.substr(0, exit->err.find('\n')), "erro: " + c.message) << testing::PrintToString(c.args);
  }
  // A value after "--" is a positional, never the flag.
  EXPECT_EQ(usage_status({"remove", "--delete-partial", "--", "--delete-partial=true"}), 2);
}

// A path is taken byte for byte, unlike the URL, the name and the other texts, where the same 0xFF
// byte is a usage error.
TEST(Grammar, PathsMayHoldAnyBytes) {
  EXPECT_EQ(std::get<cmd::Get>(parsed({"get", "u", "-o", "dir\xff"})).output, "dir\xff");
  EXPECT_EQ(std::get<cmd::Add>(parsed({"add", "u", "-o", "dir\xff"})).output, "dir\xff");
}

// The built program, as a user runs it: streams and exit statuses.
class CorvProgram : public testing::Test {};

// Help that was asked for goes to standard output with status 0; running corv with no arguments
// prints the same text to standard error with status 2.
TEST_F(CorvProgram, HelpVersionAndUsageStreams) {
  auto help = clitest::run_corv({"--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The subcommands appear with their texts, in their order.
  const std::vector<std::string> listed = {
      "get", "Baixa uma URL diretamente, sem o daemon. Ctrl-C pausa; rode o mesmo comando para retomar",
      "add", "Envia uma URL ao daemon (que precisa estar em execução)",
      "list", "Lista os downloads do daemon",
      "undo", "Desfaz o último arquivo movido pela organização automática",
      "pause", "Pausa um download",
      "resume", "Retoma um download",
      "remove", "Remove um download da lista. Os arquivos parciais só são apagados com --delete-partial",
  };
  // Each search starts where the last match ended, so a text that is present but out of order is
  // not found.
  std::size_t at = 0;
  for (const auto& word : listed) {
    auto found = help.out.find(word, at);
    ASSERT_NE(found, std::string::npos) << word;
    at = found + word.size();
  }

  struct Case {
    Args args;
    int status;
    std::string out;  // "=help": the top-level help text
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "", "=help"},
      {{"-h"}, 0, "=help", ""},
      {{"help"}, 0, "=help", ""},
      {{"-V"}, 0, "corv 0.1.0\n", ""},
      {{"--version"}, 0, "corv 0.1.0\n", ""},
  };
  for (const auto& c : cases) {
    auto r = clitest::run_corv(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    // The "=help" marker is replaced by the output of the first run, so those rows compare the
    // entire help text.
    EXPECT_EQ(r.out, c.out == "=help" ? help.out : c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err == "=help" ? help.out : c.err) << testing::PrintToString(c.args);
  }
}

TEST_F(CorvProgram, SubcommandHelp) {
  auto get_help = clitest::run_corv({"get", "--help"});
  EXPECT_EQ(get_help.status, 0);
  EXPECT_EQ(get_help.err, "");
  for (const char* text : {"Pasta de destino", "Número de conexões simultâneas",
                           "Tentativas por segmento antes de desistir",
                           "Nome do arquivo (substitui o sugerido pelo servidor)", "SHA-256 esperado (hexadecimal)",
                           "--referer", "--user-agent", "-c,--connections"}) {
    EXPECT_NE(get_help.out.find(text), std::string::npos) << text;
  }
  // Both ways of asking for a subcommand's help must print identical text.
  auto via_help = clitest::run_corv({"help", "get"});
  EXPECT_EQ(via_help.status, 0);
  EXPECT_EQ(via_help.out, get_help.out);

  auto add_help = clitest::run_corv({"add", "-h"});
  EXPECT_EQ(add_help.status, 0);
  EXPECT_NE(add_help.out.find("Pasta de destino (padrão: a pasta configurada no daemon)"), std::string::npos);
}

TEST_F(CorvProgram, HelpRowsEndWithoutPadding) {
  for (const Args& args : {Args{"--help"}, Args{"get", "--help"}, Args{"add", "--help"}, Args{"list", "--help"},
                           Args{"undo", "--help"}, Args{"pause", "--help"}, Args{"resume", "--help"},
                           Args{"remove", "--help"}, Args{"help", "help"}}) {
    auto r = clitest::run_corv(args);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args);
    // Finds a space before any line end, which is what a help row padded to its column width would
    // leave behind.
    EXPECT_EQ(r.out.find(" \n"), std::string::npos) << r.out;
  }
  // Rows without a help text end at their value name.
  auto get_help = clitest::run_corv({"get", "--help"}).out;
  // The line breaks on both sides pin the whole row, so neither padding nor an added help text
  // would match.
  for (const char* row : {"\n  URL OBRIGATÓRIO\n", "\n  --referer REFERER\n", "\n  --user-agent USER_AGENT\n"}) {
    EXPECT_NE(get_help.find(row), std::string::npos) << row;
  }
  // This flag takes no value, so its row ends at the option name itself.
  EXPECT_NE(clitest::run_corv({"remove", "--help"}).out.find("\n  --delete-partial\n"), std::string::npos);
}

TEST_F(CorvProgram, UsageErrorGoesToStandardErrorWithUsageLine) {
  struct Case {
    Args args;
    std::string usage;
  };
  // An error inside a known subcommand shows that subcommand's usage line, while an unknown one
  // falls back to the general line.
  const std::vector<Case> cases = {
      {{"frob"}, "Uso: corv [OPÇÕES] SUBCOMANDO"},
      {{"get", "-c", "8x", "u"}, "Uso: corv get [OPÇÕES] URL"},
      {{"get"}, "Uso: corv get [OPÇÕES] URL"},
      {{"pause", "abc"}, "Uso: corv pause [OPÇÕES] ID"},
      {{"list", "-V"}, "Uso: corv list [OPÇÕES]"},
  };
  for (const auto& c : cases) {
    auto r = clitest::run_corv(c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // check.
    EXPECT_EQ(r.err.rfind("erro: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corv
