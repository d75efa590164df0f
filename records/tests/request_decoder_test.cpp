/*
 * Checks the one-line JSON form of requests in both directions, from text to value and from value
 * to text. The decoding tests go through two helpers around decode_request: one returns the error
 * text for lines that must be refused, the other the value for lines that must be accepted. The
 * encoding tests compare what encode_request writes byte for byte, then add a line end and send it
 * back through the decoding helper, so that both sides have to agree. The tests share no changing
 * state and can run in any order.
 */
#include "corv/request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace corv {
namespace {

// A line that decodes by mistake gives "<decoded>", which matches no expected text, so the
// caller's comparison fails with a readable message instead of asking a successful result for its
// error.
std::string failure(const std::string& line) {
  auto r = decode_request(line);
  if (r) return "<decoded>";
  return r.error();
}

// The check does not stop the test, because a gtest ASSERT can't be used in a function that
// returns a value. After a failure the caller gets a default Request and goes on; its comparison
// may then pass by chance, but the test is already marked as failed, with the line and the error.
Request decoded(const std::string& line) {
  auto r = decode_request(line);
  EXPECT_TRUE(r) << line << " -> " << (r ? "" : r.error());
  return r ? *r : Request{};
}

// The order of the tags is part of the expected error text, so a new request type has to be added
// here at the place where the decoder lists it.
const char* const kAllTags =
    "one of `ping`, `add`, `list`, `pause`, `resume`, `remove`, `get_config`, `set_config`, "
    "`organize_existing`, `undo_organize`, `auto_tune`";

TEST(DecodeRequest, FailureTexts) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Several rows fix which error wins. 18446744073709551616 is one past the largest u64, so it is
  // read as a floating point number and refused by type, while -1 stays an integer and is refused
  // by value. A header with too few parts and one with too many get different texts. A null
  // `dest_dir` followed by a second one is still a duplicate: having seen a field counts apart
  // from its value. With both fields of auto_tune absent, `measure` is the one named.
  const Case cases[] = {
      // The envelope: failures with a position.
      {"{\"id\":1}\n", "missing field `type` at line 1 column 8"},
      {"{}\n", "missing field `type` at line 1 column 2"},
      {"{\"type\":\"Ping\"}\n", std::string("unknown variant `Ping`, expected ") + kAllTags + " at line 1 column 14"},
      {"{\"type\":\"ping\",\"type\":\"list\"}\n", "duplicate field `type` at line 1 column 21"},
      {"{\"type\":\"list\",\"type\":5}\n", "duplicate field `type` at line 1 column 21"},
      {"{\"type\":5}\n", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {"{\"type\":null}\n", "invalid type: null, expected variant identifier at line 1 column 12"},
      {"42\n", "invalid type: integer `42`, expected internally tagged enum Request at line 1 column 2"},
      {"null\n", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {"\"ping\"\n", "invalid type: string \"ping\", expected internally tagged enum Request at line 1 column 6"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"{\"type\":\"ping\"\n", "EOF while parsing an object at line 2 column 0"},
      {"{\"type\":\"ping\"}{\"type\":\"ping\"}\n", "trailing characters at line 1 column 16"},
      {"{\"type\":\"ping\" \"x\":1}\n", "expected `,` or `}` at line 1 column 16"},
      {"{\"type\":\"pause\",\"id\":1,}\n", "trailing comma at line 1 column 24"},
      {"{\"type\":\"ping\",\"x\":[1,2}\n", "expected `,` or `]` at line 1 column 24"},
      {"{\"type\":\"ping\",\"x\":tru}\n", "expected ident at line 1 column 23"},
      {"{\"type\" \"ping\"}\n", "expected `:` at line 1 column 9"},
      {"{type:\"ping\"}\n", "key must be a string at line 1 column 2"},
      // The variant's fields: failures without a position.
      {"{\"type\":\"pause\"}\n", "missing field `id`"},
      {"{\"type\":\"pause\",\"id\":7,\"id\":8}\n", "duplicate field `id`"},
      {"{\"type\":\"pause\",\"id\":-1}\n", "invalid value: integer `-1`, expected u64"},
      {"{\"type\":\"pause\",\"id\":7.0}\n", "invalid type: floating point `7.0`, expected u64"},
      {"{\"type\":\"pause\",\"id\":1e3}\n", "invalid type: floating point `1000.0`, expected u64"},
      {"{\"type\":\"pause\",\"id\":18446744073709551616}\n",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"{\"type\":\"pause\",\"id\":\"7\"}\n", "invalid type: string \"7\", expected u64"},
      {"{\"type\":\"resume\",\"id\":null}\n", "invalid type: null, expected u64"},
      {"{\"type\":\"pause\",\"id\":\"a\\\"b\"}\n", "invalid type: string \"a\\\"b\", expected u64"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":null}\n", "invalid type: null, expected a sequence"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":{}}\n", "invalid type: map, expected a sequence"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":[[\"a\"]]}\n", "invalid length 1, expected a tuple of size 2"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":[[]]}\n", "invalid length 0, expected a tuple of size 2"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":[[\"a\",\"b\",\"c\"]]}\n",
       "invalid length 3, expected 2 elements in sequence"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":[\"a\"]}\n", "invalid type: string \"a\", expected a tuple of size 2"},
      {"{\"type\":\"add\",\"url\":\"u\",\"headers\":[[\"a\",1]]}\n", "invalid type: integer `1`, expected a string"},
      {"{\"type\":\"add\"}\n", "missing field `url`"},
      {"{\"type\":\"add\",\"url\":5}\n", "invalid type: integer `5`, expected a string"},
      {"{\"type\":\"add\",\"url\":\"u\",\"dest_dir\":5}\n", "invalid type: integer `5`, expected path string"},
      {"{\"type\":\"add\",\"url\":\"u\",\"dest_dir\":null,\"dest_dir\":\"/x\"}\n", "duplicate field `dest_dir`"},
      {"{\"type\":\"add\",\"url\":\"u\",\"file_name\":true}\n", "invalid type: boolean `true`, expected a string"},
      {"{\"type\":\"remove\",\"id\":1,\"delete_partial\":\"true\"}\n",
       "invalid type: string \"true\", expected a boolean"},
      {"{\"type\":\"auto_tune\",\"measure\":true}\n", "missing field `organize`"},
      {"{\"type\":\"auto_tune\"}\n", "missing field `measure`"},
      {"{\"type\":\"organize_existing\",\"dir\":[]}\n", "invalid type: sequence, expected path string"},
      {"{\"type\":\"set_config\"}\n", "missing field `config`"},
      {"{\"type\":\"set_config\",\"config\":null}\n", "invalid type: null, expected struct Config"},
      {"{\"type\":\"set_config\",\"config\":[]}\n", "invalid type: sequence, expected struct Config"},
      {"{\"type\":\"set_config\",\"config\":{\"max_retries\":5000000000}}\n",
       "invalid value: integer `5000000000`, expected u32"},
      {"{\"type\":\"set_config\",\"config\":{\"torrent_port\":70000}}\n", "invalid value: integer `70000`, expected u16"},
      {"{\"type\":\"set_config\",\"config\":{\"torrent_port\":-1}}\n", "invalid value: integer `-1`, expected u16"},
      {"{\"type\":\"set_config\",\"config\":{\"proxy\":null}}\n", "invalid type: null, expected a string"},
      {"{\"type\":\"set_config\",\"config\":{\"download_dir\":1}}\n", "invalid type: integer `1`, expected path string"},
      {"{\"type\":\"set_config\",\"config\":{\"connections_per_download\":-1}}\n",
       "invalid value: integer `-1`, expected usize"},
      {"{\"type\":\"set_config\",\"config\":{\"speed_limit_kib\":1.5}}\n",
       "invalid type: floating point `1.5`, expected u64"},
      {"{\"type\":\"set_config\",\"config\":{\"seed_ratio\":\"1\"}}\n", "invalid type: string \"1\", expected f64"},
      {"{\"type\":\"set_config\",\"config\":{\"ui_scale\":null}}\n", "invalid type: null, expected f32"},
      {"{\"type\":\"set_config\",\"config\":{\"organize\":0}}\n", "invalid type: integer `0`, expected a boolean"},
      {"{\"type\":\"set_config\",\"config\":{\"theme\":\"a\",\"theme\":\"b\"}}\n", "duplicate field `theme`"},
      // A bad field is reported before trailing bytes.
      {"{\"type\":\"pause\",\"id\":\"x\"} garbage\n", "invalid type: string \"x\", expected u64"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed line tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(failure(c.line), c.error) << "line: " << c.line;
}

TEST(DecodeRequest, NestingLimit) {
  // The outer object takes one level itself, so 126 arrays make 127 levels, the deepest nesting
  // accepted. The arrays sit in a field that ping does not use: skipped values are still parsed
  // and count towards the limit.
  std::string ok = "{\"type\":\"ping\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}\n";
  EXPECT_TRUE(decode_request(ok));
  std::string deep = "{\"type\":\"ping\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}\n";
  // The text before the arrays is 19 bytes long, so the 127th bracket is byte 19 + 127 = 146, and
  // the error points at that bracket.
  EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 146");
}

TEST(DecodeRequest, WellFormedLines) {
  EXPECT_EQ(decoded("{\"type\":\"list\"}\n"), Request{request::List{}});
  // The tag may come after the fields it governs, so decoding can't rely on seeing `type` first.
  EXPECT_EQ(decoded("{\"id\":7,\"type\":\"pause\"}\n"), Request{request::Pause{7}});
  // ping has no `id`; a field the variant does not know is ignored, not refused.
  EXPECT_EQ(decoded("{\"type\":\"ping\",\"id\":5}\n"), Request{request::Ping{}});
  EXPECT_EQ(decoded("{\"type\":\"pause\",\"id\":3,\"dir\":null}\n"), Request{request::Pause{3}});
  // The largest u64 has to come through exactly. Passing it through a double would round it up to
  // 2^64.
  EXPECT_EQ(decoded("{\"type\":\"resume\",\"id\":18446744073709551615}\n"),
            Request{request::Resume{18446744073709551615ULL}});
  // Minus zero counts as the integer 0, although -1 is refused for the same field.
  EXPECT_EQ(decoded("{\"type\":\"pause\",\"id\":-0}\n"), Request{request::Pause{0}});
  // An absent `delete_partial` means false, so the deletion has to be asked for explicitly.
  EXPECT_EQ(decoded("{\"type\":\"remove\",\"id\":3}\n"), (Request{request::Remove{3, false}}));
  EXPECT_EQ(decoded("{\"type\":\"remove\",\"id\":7,\"delete_partial\":true}\n"), (Request{request::Remove{7, true}}));
  EXPECT_EQ(decoded("{\"type\":\"auto_tune\",\"measure\":false,\"organize\":true}\n"),
            (Request{request::AutoTune{false, true}}));
  EXPECT_EQ(decoded("{\"type\":\"get_config\"}\n"), Request{request::GetConfig{}});
  EXPECT_EQ(decoded("{\"type\":\"undo_organize\",\"x\":[{}]}\n"), Request{request::UndoOrganize{}});
  EXPECT_EQ(decoded("{\"type\":\"organize_existing\"}\n"), Request{request::OrganizeExisting{}});
  EXPECT_EQ(decoded("{\"type\":\"organize_existing\",\"dir\":\"/d\"}\n"),
            Request{request::OrganizeExisting{"/d"}});
  // White space between tokens, escapes in names, spaces and CR before LF.
  EXPECT_EQ(decoded(" { \"typ\\u0065\" : \"pause\" ,\t\"id\" : 9 } \r\n"), Request{request::Pause{9}});
}

// For `dest_dir` a null means the same as an absent field. `headers` may be absent too and is then
// empty, but a null there is an error, as the table of failures shows.
TEST(DecodeRequest, AddDefaultsAndFields) {
  request::Add bare{"http://h/f", {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(decoded("{\"type\":\"add\",\"url\":\"http://h/f\"}\n"), Request{bare});
  EXPECT_EQ(decoded("{\"type\":\"add\",\"url\":\"http://h/f\",\"dest_dir\":null}\n"), Request{bare});
  // The second header has an empty name and an empty value and is kept as it is, in its place.
  request::Add full{"u", {{"A", "1"}, {"", ""}}, "/d", "f.bin", "abc"};
  EXPECT_EQ(decoded("{\"type\":\"add\",\"url\":\"u\",\"headers\":[[\"A\",\"1\"],[\"\",\"\"]],\"dest_dir\":\"/d\","
                    "\"file_name\":\"f.bin\",\"sha256\":\"abc\"}\n"),
            Request{full});
}

TEST(DecodeRequest, SetConfigPartialObjectsTakeDefaults) {
  auto empty = decoded("{\"type\":\"set_config\",\"config\":{}}\n");
  // std::get throws on the wrong alternative, so the type is asserted before the config is taken
  // out.
  ASSERT_TRUE(std::holds_alternative<request::SetConfig>(empty));
  EXPECT_EQ(std::get<request::SetConfig>(empty).config, default_config());

  // These values sit at the edges of what is accepted: 2 without a fraction for an f64, the
  // largest u32 and the largest u16. The unknown `x` is skipped. Fields that are not named must
  // come out as in default_config().
  auto some = decoded(
      "{\"type\":\"set_config\",\"config\":{\"seed_ratio\":2,\"ui_scale\":0.8,\"theme\":\"light\",\"x\":null,"
      "\"max_retries\":4294967295,\"torrent_port\":65535}}\n");
  const Config& c = std::get<request::SetConfig>(some).config;
  Config expected = default_config();
  expected.seed_ratio = 2.0;
  // The decoded value has to be the float nearest to 0.8. The double 0.8 is a different number,
  // hence the suffix.
  expected.ui_scale = 0.8f;
  expected.theme = "light";
  expected.max_retries = 4294967295u;
  expected.torrent_port = 65535;
  EXPECT_EQ(c, expected);

  // 1e300 fits a double but lies far above the largest float, about 3.4e38. Narrowing it gives
  // infinity, not an error.
  auto huge = decoded("{\"type\":\"set_config\",\"config\":{\"ui_scale\":1e300}}\n");
  EXPECT_TRUE(std::isinf(std::get<request::SetConfig>(huge).config.ui_scale));
}

// The texts are compared whole, so the order of the fields counts as well as their values. Unset
// optional fields are written as null, not left out, and the output carries no line end.
TEST(EncodeRequest, CompactTagFirstAndNulls) {
  struct Case {
    Request req;
    std::string json;
  };
  const Case cases[] = {
      {request::List{}, R"({"type":"list"})"},
      {request::Pause{7}, R"({"type":"pause","id":7})"},
      {request::Resume{18446744073709551615ULL}, R"({"type":"resume","id":18446744073709551615})"},
      {request::Remove{7, true}, R"({"type":"remove","id":7,"delete_partial":true})"},
      {request::AutoTune{false, true}, R"({"type":"auto_tune","measure":false,"organize":true})"},
      {request::Add{"http://h/f", {}, std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"add","url":"http://h/f","headers":[],"dest_dir":null,"file_name":null,"sha256":null})"},
      {request::Add{"u", {{"A", "b"}}, "/d", "n", "s"},
       R"({"type":"add","url":"u","headers":[["A","b"]],"dest_dir":"/d","file_name":"n","sha256":"s"})"},
      {request::OrganizeExisting{}, R"({"type":"organize_existing","dir":null})"},
      {request::UndoOrganize{}, R"({"type":"undo_organize"})"},
      {request::GetConfig{}, R"({"type":"get_config"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(encode_request(c.req, out));
    EXPECT_EQ(out, c.json);
    // Whatever a client writes, the service reads back unchanged.
    EXPECT_EQ(decoded(out + "\n"), c.req) << out;
  }
}

TEST(EncodeRequest, SetConfigRoundTrips) {
  Config c = default_config();
  c.download_dir = "/home/u/Downloads";
  c.seed_ratio = 1.5;
  c.ui_scale = 1.25f;
  c.proxy = "socks5h://p:1";
  std::string out;
  ASSERT_TRUE(encode_request(request::SetConfig{c}, out));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
  // tag comes first, and `download_dir` opens the config object.
  EXPECT_EQ(out.rfind("{\"type\":\"set_config\",\"config\":{\"download_dir\":\"/home/u/Downloads\",", 0), 0u);
  EXPECT_EQ(decoded(out + "\n"), Request{request::SetConfig{c}});
}

TEST(EncodeRequest, NonUtf8PathFailsWholly) {
  // The string is filled beforehand to show that a failed encoding leaves it untouched, so a
  // caller never finds half a line in it.
  std::string out = "keep";
  auto st = encode_request(request::Add{"u", {}, std::string("/d/\xff"), std::nullopt, std::nullopt}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "keep");
  Config c = default_config();
  // A Linux path may hold any byte but zero, while 0xFE and 0xFF never occur in UTF-8. Such a path
  // has no JSON text, and the nested config has to refuse it just as the plain field above does.
  c.download_dir = "/\xfe";
  EXPECT_FALSE(encode_request(request::SetConfig{c}, out));
}

}  // namespace
}  // namespace corv
