/*
 * Checks the TOML settings file in both directions, first as text and then on disk.
 * config_toml_text writes a Config, read_config_text parses one and applies the value rules, and
 * load_config and save_config add the file system around them. Writer tests mostly go full circle:
 * write, look for the exact line, read back, compare. They start from base_config, while reader
 * tests start from default_config, because a key missing from the document keeps its default.
 * Quoting, float digits and many error messages are compared exactly, so a change in wording or
 * layout fails here.
 */
#include "corv/config_file.hpp"

#include "test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

namespace corv {
namespace {

// The fixed folder keeps the written text the same for every user and machine. It must be
// absolute, since the reader's rules refuse a relative one.
Config base_config() {
  Config c = default_config();
  c.download_dir = "/home/ana/Downloads";
  return c;
}

// A file that cannot be opened gives an empty text, which then fails the caller's comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back by the
// next one. Parent folders are not created.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Usable on either outcome: a result that unexpectedly succeeded shows as "<ok>" in a failed
// comparison, without touching its absent error.
std::string error_text(const Result<Config, ServiceError>& r) {
  return r ? std::string("<ok>") : service_error_text(r.error());
}

// The order is the one the writer uses, and empty or zero settings are written out too. A new
// setting needs its line here.
constexpr const char* kDefaultsText =
    "download_dir = \"/home/ana/Downloads\"\n"
    "connections_per_download = 8\n"
    "max_concurrent_downloads = 4\n"
    "max_connections_per_host = 16\n"
    "max_retries = 5\n"
    "organize = false\n"
    "auto_start = true\n"
    "speed_limit_kib = 0\n"
    "proxy = \"\"\n"
    "user_agent = \"\"\n"
    "connect_timeout_secs = 15\n"
    "read_timeout_secs = 30\n"
    "torrent_enabled = true\n"
    "seed_ratio = 0.0\n"
    "torrent_port = 0\n"
    "torrent_download_limit_kib = 0\n"
    "torrent_upload_limit_kib = 0\n"
    "theme = \"dark\"\n"
    "ui_scale = 1.0\n"
    "setup_done = false\n"
    "launch_at_login = false\n";

TEST(ConfigFileText, DefaultsAreTheTwentyOneLines) {
  auto text = config_toml_text(base_config());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultsText);
  auto back = read_config_text(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, base_config());
}

// Every field gets a value other than its default. One that the writer leaves out or the reader
// ignores would fall back to the default and fail the final comparison. Several values are also
// the largest or smallest allowed, such as 32 connections and 20 retries.
TEST(ConfigFileText, EveryFieldRoundTrips) {
  Config c = base_config();
  c.download_dir = "/mnt/dados/Transferências";
  c.connections_per_download = 32;
  c.max_concurrent_downloads = 1;
  c.max_connections_per_host = 64;
  c.max_retries = 20;
  c.organize = true;
  c.auto_start = false;
  c.speed_limit_kib = 123456;
  c.proxy = "socks5h://user:pw@host:1080";
  c.user_agent = "Mozilla/5.0 (X11)";
  c.connect_timeout_secs = 300;
  c.read_timeout_secs = 1;
  c.torrent_enabled = false;
  c.seed_ratio = 2.5;
  c.torrent_port = 65535;
  c.torrent_download_limit_kib = 7;
  c.torrent_upload_limit_kib = 9;
  c.theme = "light";
  c.ui_scale = 1.25f;
  c.setup_done = true;
  c.launch_at_login = true;
  auto text = config_toml_text(c);
  ASSERT_TRUE(text);
  // The line feeds on both sides tie the search to a whole line, so 2.5 cannot match the start of
  // a longer number.
  EXPECT_NE(text->find("\nseed_ratio = 2.5\n"), std::string::npos);
  EXPECT_NE(text->find("\nui_scale = 1.25\n"), std::string::npos);
  auto back = read_config_text(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, c);
}

TEST(ConfigFileText, UnsignedMaximumsAreWrittenAndReadBack) {
  Config c = base_config();
  // Above 9223372036854775807, the largest signed 64-bit integer, which is as far as TOML requires
  // parsers to go. The setting must still survive as plain digits.
  c.speed_limit_kib = UINT64_MAX;
  c.torrent_download_limit_kib = UINT64_MAX;
  c.torrent_upload_limit_kib = UINT64_MAX - 1;
  c.max_retries = 0;
  auto text = config_toml_text(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nspeed_limit_kib = 18446744073709551615\n"), std::string::npos);
  EXPECT_NE(text->find("\ntorrent_upload_limit_kib = 18446744073709551614\n"), std::string::npos);
  auto back = read_config_text(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, c);

  // Keys without a rule can hold any unsigned value; the smallest value past
  // the signed range too. The size keys take them through the reader and
  // then fail their rule.
  auto r = read_config_text("speed_limit_kib = 9223372036854775808\n");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->speed_limit_kib, 9223372036854775808u);
  EXPECT_EQ(error_text(read_config_text("connections_per_download = 18446744073709551615\n")),
            "Conexões por download deve estar entre 1 e 32.");
}

// text is the raw value; written is the exact TOML token expected for it, with its quotes.
struct StringForm {
  std::string text;
  std::string written;
};

// The rows fix how the quotes are chosen. Plain text uses double quotes; a double quote or
// backslash alone moves it to single quotes, as in 'C:\path'. If the text also holds a single
// quote, a triple form is used: three double quotes, or three single ones when there is a
// backslash. Text with both triple sequences, or with control characters, is escaped instead. A
// line feed selects a triple form that opens with an extra line feed.
TEST(ConfigFileText, StringForms) {
  // TOML drops a line feed directly after opening triple quotes. A value that itself starts with
  // one is therefore written with two, or it would lose its own on reading.
  const StringForm forms[] = {
      {"", R"x("")x"},
      {"Mozilla/5.0 (X11; Linux)", R"x("Mozilla/5.0 (X11; Linux)")x"},
      {"tab\there", "\"tab\there\""},
      {"ção ✓", R"x("ção ✓")x"},
      {R"x(say "hi")x", R"x('say "hi"')x"},
      {R"x(C:\path)x", R"x('C:\path')x"},
      {R"x(it's "x")x", R"x("""it's "x"""")x"},
      {R"x('a"")x", R"x("""'a""""")x"},
      {R"x("a')x", R"x(""""a'""")x"},
      {"line1\nline2", "\"\"\"\nline1\nline2\"\"\""},
      {"\nstarts with a line feed", "\"\"\"\n\nstarts with a line feed\"\"\""},
      {R"x(it's \ here)x", R"x('''it's \ here''')x"},
      {"it's\n\\", "'''\nit's\n\\'''"},
      {R"x(\')x", R"x('''\'''')x"},
      {R"x('\)x", R"x(''''\''')x"},
      {R"x(\'')x", R"x('''\''''')x"},
      {R"x(a'''b"""c)x", R"x("a'''b\"\"\"c")x"},
      {R"x(a'''b\c)x", R"x("a'''b\\c")x"},
      {"bell\x01", R"x("bell\u0001")x"},
      {"cr\r", R"x("cr\r")x"},
      {"del\x7f", R"x("del\u007F")x"},
      {"\b\f", R"x("\b\f")x"},
      {"x\n\x01\"", "\"\"\"\nx\n\\u0001\\\"\"\"\""},
  };
  for (const StringForm& f : forms) {
    Config c = base_config();
    // The user agent carries the samples because it accepts all of them; the download folder, for
    // one, has to be an absolute path.
    c.user_agent = f.text;
    auto text = config_toml_text(c);
    ASSERT_TRUE(text) << f.written;
    EXPECT_NE(text->find("\nuser_agent = " + f.written + "\n"), std::string::npos) << f.written << "\n" << *text;
    auto back = read_config_text(*text);
    ASSERT_TRUE(back) << f.written << ": " << error_text(back);
    EXPECT_EQ(back->user_agent, f.text) << f.written;
  }
}

TEST(ConfigFileText, ProxyWithDoubleQuoteUsesSingleQuotes) {
  Config c = base_config();
  c.proxy = "http://host/\"x\"";
  auto text = config_toml_text(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nproxy = 'http://host/\"x\"'\n"), std::string::npos);
  auto back = read_config_text(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(back->proxy, c.proxy);
}

// Writing fails up front rather than leaving a file that the next load would refuse. The byte 0xff
// never occurs in UTF-8, and 0xc3 opens a two-byte sequence that is cut short here.
TEST(ConfigFileText, TextsThatCouldNotBeReadBackAreRefused) {
  Config c = base_config();
  c.download_dir = "/home/\xff";
  auto text = config_toml_text(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ServiceError::Kind::Invalid);
  EXPECT_EQ(service_error_text(text.error()), "path contains invalid UTF-8 characters");

  c = base_config();
  // The explicit length keeps the NUL inside the text; without it the string would end after the
  // "a". NUL is valid UTF-8, but the reader refuses it.
  c.user_agent = std::string("a\0b", 3);
  EXPECT_FALSE(config_toml_text(c));
  c = base_config();
  c.theme = "\xc3";
  EXPECT_FALSE(config_toml_text(c));
}

// Whole numbers keep ".0" so that TOML reads them as floats and not as integers, exponents are
// never used, and the sign of zero and of nan is kept.
TEST(FormatFloat, Forms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    const char* text;
  } doubles[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {nan, "nan"},
      {-nan, "-nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000.0"},
      {1e-7, "0.0000001"},
      {33.333333333333336, "33.333333333333336"},
      {100.00000000000001, "100.00000000000001"},
  };
  for (const auto& d : doubles) EXPECT_EQ(format_float(d.value), d.text) << d.text;

  // These go through the float overload, which needs fewer digits. 0.8f must give "0.8" although
  // its value as a double is about 0.800000012, and the next float below it must still come out
  // different, as 0.79999995.
  const struct {
    float value;
    const char* text;
  } floats[] = {
      {1.0f, "1.0"}, {1.1f, "1.1"}, {0.8f, "0.8"}, {1.6f, "1.6"}, {1.25f, "1.25"},
      {-0.0f, "-0.0"}, {INFINITY, "inf"}, {0.7999999523162841796875f, "0.79999995"},
  };
  for (const auto& f : floats) EXPECT_EQ(format_float(f.value), f.text) << f.text;

  // Shortest digits, padded positionally; never the exact binary expansion.
  EXPECT_EQ(format_float(DBL_MAX), "17976931348623157" + std::string(292, '0') + ".0");
  // The only digit stands in the 324th decimal place, hence 323 zeros. DBL_MAX above has 309
  // digits before the point: 17 significant ones and 292 zeros.
  EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_float(FLT_MAX), "340282350000000000000000000000000000000.0");
}

TEST(ConfigFileText, FloatsReadBackExactly) {
  // Includes the smallest subnormal and the smallest normal double. All values also lie within the
  // 0 to 100 rule, since reading back applies it.
  for (double v : {0.1, 1e-7, 1e-200, 5e-324, 2.2250738585072014e-308, 99.99999999999999, 33.333333333333336, -0.0}) {
    Config c = base_config();
    c.seed_ratio = v;
    auto text = config_toml_text(c);
    ASSERT_TRUE(text);
    auto back = read_config_text(*text);
    ASSERT_TRUE(back) << v << ": " << error_text(back);
    EXPECT_EQ(back->seed_ratio, v);
    // The comparison above treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(back->seed_ratio), std::signbit(v));
  }
  // The limits 0.8 and 1.6 must be accepted as floats. Widened to double, 1.6f is about
  // 1.600000024, so a rule comparing it with the double 1.6 would refuse it.
  for (float v : {0.8f, 1.1f, 1.6f, 1.3333334f, 0.80000007f}) {
    Config c = base_config();
    c.ui_scale = v;
    auto text = config_toml_text(c);
    ASSERT_TRUE(text);
    auto back = read_config_text(*text);
    ASSERT_TRUE(back) << v << ": " << error_text(back);
    EXPECT_EQ(back->ui_scale, v);
  }
}

// Prefix of errors in the document itself. A value that parses but breaks a rule is reported
// without it.
std::string invalid(const std::string& located) { return "Arquivo de configuração inválido: " + located; }

TEST(ReadConfigText, AcceptedDocuments) {
  struct Case {
    const char* name;
    const char* text;
    // Edits a default Config into the expected one; an empty body means that the document changes
    // nothing.
    std::function<void(Config&)> expect;
  } cases[] = {
      {"empty", "", [](Config&) {}},
      {"comments and blank lines", "# settings\n\n   \n", [](Config&) {}},
      {"unknown keys of any type", "future = 1\nnested = { a = [1, 2] }\nlist = [\"x\", 2.5]\nwhen = 1979-05-27\n",
       [](Config&) {}},
      {"known names inside a table are not top-level", "[extra]\ntheme = \"light\"\nmax_retries = 99\n",
       [](Config&) {}},
      {"theme only", "theme = \"light\"\n", [](Config& c) { c.theme = "light"; }},
      {"seed ratio from integer", "seed_ratio = 1\n", [](Config& c) { c.seed_ratio = 1.0; }},
      {"zoom from integer", "ui_scale = 1\n", [](Config& c) { c.ui_scale = 1.0f; }},
      {"zoom narrowed from double", "ui_scale = 0.8\n", [](Config& c) { c.ui_scale = 0.8f; }},
      {"zoom 1.6", "ui_scale = 1.6\n", [](Config& c) { c.ui_scale = 1.6f; }},
      {"literal and escapes", "proxy = 'http://a'\nuser_agent = \"x\\ty\\u00e7\"\n",
       [](Config& c) {
         c.proxy = "http://a";
         c.user_agent = "x\ty\xc3\xa7";
       }},
      {"any order, spacing and CRLF", "torrent_port=6881\r\n  organize   =   true # on\r\n",
       [](Config& c) {
         c.torrent_port = 6881;
         c.organize = true;
       }},
      {"no final line feed", "max_retries = 0", [](Config& c) { c.max_retries = 0; }},
      {"underscored integer", "speed_limit_kib = 1_000", [](Config& c) { c.speed_limit_kib = 1000; }},
  };
  for (const Case& k : cases) {
    // Comparing the whole Config also proves that the keys not mentioned in the document kept
    // their defaults.
    Config expected = default_config();
    k.expect(expected);
    auto r = read_config_text(k.text);
    ASSERT_TRUE(r) << k.name << ": " << error_text(r);
    EXPECT_EQ(*r, expected) << k.name;
  }
}

// The position in a message points at the value, counted from 1: "torrent_port = " takes 15
// characters, so 70000 starts at column 16 and gets five carets. Numbers just past a type's range
// are included, such as 4294967296, which is one more than 32 bits hold.
TEST(ReadConfigText, RefusedDocuments) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, because one document holds a raw NUL. Its length of 19
    // is given by hand: 15 characters before the NUL, the NUL, then b, the quote and the line
    // feed.
    std::string text;
    // Left empty when only the common start of the message is checked, not its full wording.
    std::string error;
  } cases[] = {
      {"rule failure keeps its own text", "max_retries = 30\n", "Tentativas deve ser no máximo 20."},
      {"nan passes the reader, not the rule", "seed_ratio = nan\n", "A razão de semeadura deve estar entre 0 e 100."},
      {"infinity", "seed_ratio = inf\n", "A razão de semeadura deve estar entre 0 e 100."},
      {"huge zoom narrows to infinity", "ui_scale = 1e300\n", "O zoom da interface deve estar entre 0,8 e 1,6."},
      {"relative folder", "download_dir = \"Downloads\"\n", "A pasta de downloads deve ser um caminho absoluto."},
      {"port out of range", "torrent_port = 70000\n",
       invalid("TOML parse error at line 1, column 16\n"
               "  |\n"
               "1 | torrent_port = 70000\n"
               "  |                ^^^^^\n"
               "invalid value: integer `70000`, expected u16")},
      {"boolean as string", "organize = \"true\"\n",
       invalid("TOML parse error at line 1, column 12\n"
               "  |\n"
               "1 | organize = \"true\"\n"
               "  |            ^^^^^^\n"
               "invalid type: string \"true\", expected a boolean")},
      {"negative size", "connections_per_download = -1\n",
       invalid("TOML parse error at line 1, column 28\n"
               "  |\n"
               "1 | connections_per_download = -1\n"
               "  |                            ^^\n"
               "invalid value: integer `-1`, expected usize")},
      {"float for integer", "max_retries = 2.0\n",
       invalid("TOML parse error at line 1, column 15\n"
               "  |\n"
               "1 | max_retries = 2.0\n"
               "  |               ^^^\n"
               "invalid type: floating point `2.0`, expected u32")},
      {"retries beyond 32 bits", "max_retries = 4294967296\n",
       invalid("TOML parse error at line 1, column 15\n"
               "  |\n"
               "1 | max_retries = 4294967296\n"
               "  |               ^^^^^^^^^^\n"
               "invalid value: integer `4294967296`, expected u32")},
      {"retries far beyond", "max_retries = 18446744073709551615\n",
       invalid("TOML parse error at line 1, column 15\n"
               "  |\n"
               "1 | max_retries = 18446744073709551615\n"
               "  |               ^^^^^^^^^^^^^^^^^^^^\n"
               "invalid value: integer `18446744073709551615`, expected u32")},
      {"integer for string", "download_dir = 5\n",
       invalid("TOML parse error at line 1, column 16\n"
               "  |\n"
               "1 | download_dir = 5\n"
               "  |                ^\n"
               "invalid type: integer `5`, expected a string")},
      {"table for float", "seed_ratio = { a = 1 }\n", ""},
      {"string for float", "ui_scale = \"1\"\n", ""},
      {"document order decides", "theme = 5\norganize = 1\n", ""},
      {"not toml", "this is not toml\n", ""},
      {"repeated key", "theme = \"dark\"\ntheme = \"light\"\n", ""},
      {"u64 beyond its range", "speed_limit_kib = 18446744073709551616\n", ""},
      {"negative beyond the signed range", "speed_limit_kib = -9223372036854775809\n", ""},
      {"large number under an unknown key", "other = 18446744073709551615\n", ""},
      {"large number in an array", "speed_limit_kib = [18446744073709551615]\n", ""},
      {"large number for a float key", "seed_ratio = 18446744073709551615\n", ""},
      {"large number in a table", "[t]\nspeed_limit_kib = 18446744073709551615\n", ""},
      {"float too large for a double", "seed_ratio = 1e400\n", ""},
      {"long float under an unknown key", "other = 0." + std::string(200, '0') + "1\n", ""},
      {"long float for an integer key", "max_retries = 0." + std::string(200, '0') + "1\n", ""},
      {"long float in an array", "seed_ratio = [0." + std::string(200, '0') + "1]\n", ""},
      {"long float in another form", "seed_ratio = 0." + std::string(200, '0') + "1e5\n", ""},
      {"escaped NUL", "user_agent = \"a\\u0000b\"\n", ""},
      {"raw NUL", std::string("user_agent = \"a\0b\"\n", 19), ""},
  };
  // Several rows mark how far the reader's number handling goes. 18446744073709551615 is accepted
  // as the value of a top-level speed_limit_kib, but refused under an unknown key, in an array, in
  // a table or for a float key. In the same way a very long decimal is accepted for seed_ratio,
  // yet refused elsewhere or when it carries an exponent.
  for (const Case& k : cases) {
    auto r = read_config_text(k.text);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().kind, ServiceError::Kind::Invalid) << k.name;
    const std::string text = service_error_text(r.error());
    if (!k.error.empty()) {
      EXPECT_EQ(text, k.error) << k.name;
    } else {
      EXPECT_TRUE(text.starts_with("Arquivo de configuração inválido: TOML parse error at line ")) << k.name << ": " << text;
      // The documents with a NUL must not carry it into the message, where it would cut the text
      // short for anything that reads it as a C string.
      EXPECT_EQ(text.find('\0'), std::string::npos) << k.name;
    }
  }
  // Both values have the wrong type, and the first in the document is reported, not the first in
  // the writer's order, where organize comes before theme. Column 9 follows the eight characters
  // of "theme = ".
  EXPECT_NE(service_error_text(read_config_text("theme = 5\norganize = 1\n").error()).find("at line 1, column 9"),
            std::string::npos);
  EXPECT_NE(service_error_text(read_config_text("theme = \"dark\"\ntheme = \"light\"\n").error())
                .find("at line 2, column "),
            std::string::npos);
}

TEST(ReadConfigText, NotUtf8IsAnIoError) {
  auto r = read_config_text("theme = \"\xff\"\n");
  ASSERT_FALSE(r);
  // Bad encoding counts as a failed read, not as an invalid document, so the kind is Io and the
  // message has no TOML position.
  EXPECT_EQ(r.error().kind, ServiceError::Kind::Io);
  EXPECT_EQ(service_error_text(r.error()), "Erro de arquivo: stream did not contain valid UTF-8");
}

TEST(LoadConfig, FromTheFileSystem) {
  test::TempDir dir;
  {
    // A missing file, even in a missing folder, means default settings. Loading must not create
    // either of them.
    auto r = load_config(dir / "missing/config.toml");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, default_config());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
  {
    // Only absence falls back to the defaults. A path that exists but cannot be read as a file is
    // an error.
    std::filesystem::create_directory(dir / "folder.toml");
    auto r = load_config(dir / "folder.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ServiceError::Kind::Io);
    EXPECT_EQ(service_error_text(r.error()), "Erro de arquivo: Is a directory (os error 21)");
  }
  {
    // The bytes e7 and e3 are ç and ã in Latin-1. In UTF-8, e7 must be followed by continuation
    // bytes, and e3 is not one.
    write_file(dir / "latin1.toml", "theme = \"cor\xe7\xe3o\"\n");
    EXPECT_EQ(error_text(load_config(dir / "latin1.toml")), "Erro de arquivo: stream did not contain valid UTF-8");
  }
  {
    write_file(dir / "empty.toml", "");
    auto r = load_config(dir / "empty.toml");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, default_config());
  }
  {
    write_file(dir / "retries.toml", "max_retries = 30\n");
    EXPECT_EQ(error_text(load_config(dir / "retries.toml")), "Tentativas deve ser no máximo 20.");
  }
  {
    // A parent that is a regular file gives "Not a directory" and not "No such file", so this must
    // not pass for a missing file either.
    write_file(dir / "under-file", "x");
    EXPECT_EQ(error_text(load_config(dir / "under-file/config.toml")),
              "Erro de arquivo: Not a directory (os error 20)");
  }
}

TEST(SaveConfig, WritesThroughAtomicWriteAndLoadsBack) {
  test::TempDir dir;
  // Neither a nor b exists yet, so save_config has to create both.
  const std::string path = dir / "a/b/config.toml";
  Config c = base_config();
  c.speed_limit_kib = UINT64_MAX;
  // Holds both kinds of quote, which forces the triple-quoted form through a real file.
  c.proxy = "http://it's \"quoted\"";
  ASSERT_TRUE(save_config(path, c));
  EXPECT_EQ(read_file(path), *config_toml_text(c));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Readable and writable by the owner only; a proxy address can contain a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_config(path);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, c);

  // A record that cannot be written leaves the old file as it was.
  Config bad = c;
  bad.download_dir = "/x/\xfe";
  auto st2 = save_config(path, bad);
  ASSERT_FALSE(st2);
  EXPECT_EQ(service_error_text(st2.error()), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(path), *config_toml_text(c));
  // The unfinished sibling file must not stay behind after a refused save.
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/config.tmp"));
}

// Eight threads save five times each to one path. Whichever save comes last, the file must hold
// exactly one complete Config.
TEST(SaveConfig, OverlappingSavesNeverMix) {
  test::TempDir dir;
  const std::string path = dir / "config.toml";
  std::vector<Config> configs;
  for (int i = 0; i < 8; ++i) {
    Config c = base_config();
    // Each Config has its own letter and its own length, from 20000 to 27000, so text mixed from
    // two saves or a leftover tail would not match any of them.
    c.user_agent = std::string(20000 + i * 1000, static_cast<char>('a' + i));
    // Doubles as the index of the Config and stays within the limit of 20 retries, so the file
    // still loads.
    c.max_retries = static_cast<std::uint32_t>(i);
    configs.push_back(c);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const Config& c : configs)
    threads.emplace_back([&, c] {
      for (int k = 0; k < 5; ++k)
        if (!save_config(path, c)) ++failures;
    });
  // The threads use path and failures by reference, so they must all end before the results are
  // read and those variables go away.
  for (auto& t : threads) t.join();
  // No save may fail because another one is running, even if its result is replaced at once.
  EXPECT_EQ(failures.load(), 0);
  auto back = load_config(path);
  ASSERT_TRUE(back) << error_text(back);
  // Which thread wins is not fixed. The loaded max_retries tells which Config to compare with, and
  // at() throws if the number matches none.
  EXPECT_EQ(*back, configs.at(back->max_retries));
}

}  // namespace
}  // namespace corv
