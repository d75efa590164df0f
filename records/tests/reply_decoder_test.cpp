/*
 * Checks how one line of a reply becomes a Response, and how the readers below it turn parsed JSON
 * into reports, profiles, tunings and item lists. Whole lines go through decode_response(), by way
 * of decoded() when they should succeed and failure() when the error text matters. Single records
 * are parsed by value() and handed straight to their reader. Error texts are compared word for
 * word, including the position where one is given. A round trip through encode_response() ties the
 * writing side to the reading side.
 */
#include "corv/record_readers.hpp"
#include "corv/reply_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corv {
namespace {

// A line that decodes gives "<decoded>", which equals no expected error, so the mismatch names the
// problem.
std::string failure(const std::string& line) {
  auto r = decode_response(line);
  if (r) return "<decoded>";
  return r.error();
}

// A failure is recorded with the line and its error, then a default Response is returned so that
// the remaining checks of the test still run.
Response decoded(const std::string& line) {
  auto r = decode_response(line);
  EXPECT_TRUE(r) << line << " -> " << (r ? "" : r.error());
  return r ? *r : Response{};
}

const char* const kTags = "one of `pong`, `done`, `added`, `items`, `config`, `organized`, `restored`, `tuned`, `error`";
// The smallest item used here. Fields such as `path`, `kind` and `added_at` are left out, which
// must not be an error.
const std::string kItem =
    R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":"queued","downloaded":0,"total":0})";

// The `type` tag may stand anywhere in the object, and fields the reply doesn't know are skipped,
// nested ones included. An empty config object is filled from default_config(), and white space
// after the object is allowed.
TEST(DecodeResponse, Successes) {
  EXPECT_EQ(decoded("{\"type\":\"pong\"}\n"), Response{response::Pong{}});
  EXPECT_EQ(decoded("{\"x\":[{\"a\":1}],\"type\":\"done\",\"y\":true}\n"), Response{response::Done{}});
  EXPECT_EQ(decoded("{\"id\":7,\"type\":\"added\"}\n"), Response{response::Added{7}});
  EXPECT_EQ(decoded("{\"type\":\"added\",\"id\":7,\"other\":\"x\"}\n"), Response{response::Added{7}});
  EXPECT_EQ(decoded("{\"type\":\"items\",\"items\":[]}\n"), Response{response::Items{}});
  EXPECT_EQ(decoded("{\"type\":\"config\",\"config\":{}}\n"), Response{response::Config{default_config()}});
  EXPECT_EQ(decoded("{\"type\":\"restored\",\"count\":3}\n"), Response{response::Restored{3}});
  EXPECT_EQ(decoded("{\"type\":\"error\",\"message\":\"N\xc3\xa3o\"}\n"), Response{response::Error{"N\xc3\xa3o"}});
  EXPECT_EQ(decoded("{\"type\":\"pong\"} \t\r\n"), Response{response::Pong{}});
}

// Two families of text: trouble with the JSON itself or with the tag ends in a line and column,
// while trouble inside the payload carries no position.
TEST(DecodeResponse, FailureTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"type\":\"added\",\"id\":7,\"id\":8}\n", "duplicate field `id`"},
      {"{\"type\":\"added\"}\n", "missing field `id`"},
      {"{\"type\":\"added\",\"id\":-1}\n", "invalid value: integer `-1`, expected u64"},
      {"{\"type\":\"added\",\"id\":1.0}\n", "invalid type: floating point `1.0`, expected u64"},
      {"{\"type\":\"added\",\"id\":1e3}\n", "invalid type: floating point `1000.0`, expected u64"},
      {"{\"type\":\"added\",\"id\":null}\n", "invalid type: null, expected u64"},
      {"{\"type\":\"restored\",\"count\":\"3\"}\n", "invalid type: string \"3\", expected usize"},
      {"{\"type\":\"error\"}\n", "missing field `message`"},
      {"{\"type\":\"error\",\"message\":null}\n", "invalid type: null, expected a string"},
      {"{\"type\":\"items\",\"items\":{}}\n", "invalid type: map, expected a sequence"},
      {"{\"type\":\"items\",\"items\":[5]}\n", "invalid type: integer `5`, expected struct Item"},
      {"{\"type\":\"config\",\"config\":5}\n", "invalid type: integer `5`, expected struct Config"},
      {"{\"type\":\"organized\",\"report\":[]}\n", "invalid type: sequence, expected struct Report"},
      {"{\"type\":\"tuned\",\"tuned\":null}\n", "invalid type: null, expected struct Tuned"},
      {"{\"type\":\"Pong\"}\n", std::string("unknown variant `Pong`, expected ") + kTags + " at line 1 column 14"},
      {"{\"type\":\"Pong\",\"x\":}\n",
       std::string("unknown variant `Pong`, expected ") + kTags + " at line 1 column 14"},
      {"{\"type\":5}\n", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {"{\"type\":\"pong\",\"type\":\"done\"}\n", "duplicate field `type` at line 1 column 21"},
      {"{}\n", "missing field `type` at line 1 column 2"},
      {"{\"id\":1}\n", "missing field `type` at line 1 column 8"},
      {"42\n", "invalid type: integer `42`, expected internally tagged enum Response at line 1 column 2"},
      {"null\n", "invalid type: null, expected internally tagged enum Response at line 1 column 4"},
      {"{\"type\":\"pong\"}x\n", "trailing characters at line 1 column 16"},
      {"{\"type\":\"pong\"\n", "EOF while parsing an object at line 2 column 0"},
      {"{\"type\":\"pong\",\"zz\":[1}\n", "expected `,` or `]` at line 1 column 23"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      // A payload failure wins over trailing bytes.
      {"{\"type\":\"added\",\"id\":\"x\"} junk\n", "invalid type: string \"x\", expected u64"},
      {"{\"type\":\"items\",\"items\":[" + kItem + "," +
           R"({"id":2,"url":"u","headers":[],"dest_dir":"/d","status":"seeding","downloaded":0,"total":0})" + "]}\n",
       "unknown variant `seeding`, expected one of `queued`, `downloading`, `paused`, `completed`, `failed`"},
  };
  for (const auto& [line, error] : cases) EXPECT_EQ(failure(line), error) << line;
}

// The outer object counts as a level: with 126 arrays the depth is 127 and passes, with 127 it is
// 128 and fails. The text before the brackets is 19 bytes long, so the 127th bracket sits at
// column 19 + 127 = 146, where reading stops.
TEST(DecodeResponse, NestingLimit) {
  std::string ok = "{\"type\":\"pong\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}\n";
  EXPECT_TRUE(decode_response(ok));
  std::string deep = "{\"type\":\"pong\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}\n";
  EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 146");
}

TEST(DecodeResponse, ItemsKeepOrderAndFields) {
  // The second item fills in the optional fields that kItem omits, and its headers arrive as name
  // and value pairs in nested arrays.
  auto r = decoded("{\"type\":\"items\",\"items\":[" + kItem + "," +
                   R"({"id":2,"url":"m","headers":[["A","b"]],"dest_dir":"/e","status":"completed","downloaded":9,)"
                   R"("total":9,"path":"/e/f","kind":"torrent","added_at":5,"peers":1,"uploaded":2,"file_name":"f"}]})" +
                   "\n");
  const auto& items = std::get<response::Items>(r).items;
  // Stops the test on a wrong count, since the lines below index both items.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1u);
  EXPECT_EQ(items[1].status, Status::Completed);
  EXPECT_EQ(items[1].kind, ItemKind::Torrent);
  EXPECT_EQ(items[1].headers, (Headers{{"A", "b"}}));
  EXPECT_EQ(items[1].path, std::optional<std::string>("/e/f"));
  EXPECT_EQ(items[1].uploaded, 2u);
}

TEST(DecodeResponse, EncodedRepliesDecodeBackEqual) {
  Item it;
  it.id = 4;
  // The quote and the line break have to be escaped on the way out; a raw line break would split
  // the reply, which is a single line.
  it.url = "u\"\n";
  it.dest_dir = "/d";
  it.error = "e";
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "de"
  // of "deos" would be read as part of it.
  Report rep{1, 2, 3, 4, {{"Imagens", 1}, {"V\xc3\xad" "deos", 2}}};
  Tuned tuned{{4, true, 93.5}, {1, 2, 3}, true};
  Config c = default_config();
  // Neither 1.6 nor 0.1 has an exact binary form, so the encoder must print enough digits for the
  // same float and the same double to come back.
  c.ui_scale = 1.6f;
  c.seed_ratio = 0.1;
  // The id is 2^64 - 1, the largest u64. Passing through a double on either side would round it to
  // 2^64 and lose it.
  const Response replies[] = {response::Pong{}, response::Done{}, response::Added{18446744073709551615ULL},
                              response::Items{{it, it}}, response::Config{c}, response::Organized{rep},
                              response::Restored{0}, response::Tuned{tuned}, response::Error{"x\ty"}};
  for (const Response& resp : replies) {
    std::string line;
    ASSERT_TRUE(encode_response(resp, line));
    EXPECT_EQ(decoded(line + "\n"), resp) << line;
  }
}

// Repeated keys must survive this parse, because rejecting or merging them is left to the record
// readers.
json::Value value(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

TEST(RecordReaders, Report) {
  auto r = read_report(value(R"({"moved":3,"busy":0,"skipped":0,"failed":0,"per_folder":{"Vídeos":1,"Imagens":2}})"));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->per_folder.size(), 2u);
  // Folders come out ordered by name, not in the order of the text, where "Vídeos" stands first.
  EXPECT_EQ(r->per_folder.begin()->first, "Imagens");
  // Folder names are data, so a repeated one is no error and the later count wins: A is 2. A
  // repeated field of the record itself, such as `moved`, is refused.
  auto twice = read_report(value(R"({"moved":3,"busy":0,"skipped":0,"failed":0,"per_folder":{"A":1,"A":2}})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->per_folder.size(), 1u);
  EXPECT_EQ(twice->per_folder.at("A"), 2u);
  auto empty = read_report(value(R"({"moved":0,"busy":0,"skipped":0,"failed":0,"per_folder":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->per_folder.empty());
}

TEST(RecordReaders, FailureTexts) {
  struct Case {
    const char* reader;
    std::string json;
    std::string error;
  };
  // A wrong type or a repeated field is reported as soon as it is met, ahead of fields that are
  // missing: {"moved":0,"moved":1} complains about the duplicate although `busy` and others are
  // absent too.
  const Case cases[] = {
      {"report", R"({"moved":0,"busy":0,"failed":0,"per_folder":{}})", "missing field `skipped`"},
      {"report", R"({"moved":0,"busy":0,"skipped":0,"failed":0,"per_folder":[]})",
       "invalid type: sequence, expected a map"},
      {"report", R"({"moved":0,"busy":0,"skipped":0,"failed":0,"per_folder":{"a":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {"report", R"({"moved":0,"moved":1})", "duplicate field `moved`"},
      {"profile", R"({"rotational_disk":true})", "missing field `cores`"},
      {"profile", R"({"cores":4,"rotational_disk":1})", "invalid type: integer `1`, expected a boolean"},
      {"profile", R"({"cores":4,"mbps":"1"})", "invalid type: string \"1\", expected f64"},
      {"tuned", R"({"profile":{"cores":1},"tuning":{"connections_per_download":1,"max_concurrent_downloads":1,)"
                R"("max_connections_per_host":1}})",
       "missing field `measure_failed`"},
      {"tuned", R"({"profile":{"cores":1},"tuning":{"connections_per_download":1,"max_concurrent_downloads":1,)"
                R"("max_connections_per_host":1},"measure_failed":null})",
       "invalid type: null, expected a boolean"},
      {"tuned", R"({"profile":5})", "invalid type: integer `5`, expected struct Profile"},
      {"tuned", R"({"profile":{"cores":1},"tuning":"x"})", "invalid type: string \"x\", expected struct Tuning"},
      {"tuning", R"({"connections_per_download":"8"})", "invalid type: string \"8\", expected usize"},
      {"tuning", R"({"connections_per_download":1,"max_concurrent_downloads":1})",
       "missing field `max_connections_per_host`"},
      {"items", R"({})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    json::Value v = value(c.json);
    std::string reader = c.reader;
    std::string got;
    // Generic because the readers return different result types. `got` stays empty if a case names
    // an unknown reader, and no expected text is empty, so such a typo fails.
    auto text = [&](const auto& r) { got = r ? "<read>" : r.error().message; };
    if (reader == "report") text(read_report(v));
    if (reader == "profile") text(read_profile(v));
    if (reader == "tuned") text(read_tuned(v));
    if (reader == "tuning") text(read_tuning(v));
    if (reader == "items") text(read_item_list(v));
    EXPECT_EQ(got, c.error) << c.reader << " " << c.json;
  }
}

// A field that is absent and one that is null both give an empty optional, so the two profiles
// compare equal. That leniency covers the optional fields; `cores` is required.
TEST(RecordReaders, ProfileOptionals) {
  auto only = read_profile(value(R"({"cores":4})"));
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->rotational_disk);
  EXPECT_FALSE(only->mbps);
  auto nulls = read_profile(value(R"({"cores":4,"rotational_disk":null,"mbps":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, *only);
  // A whole number is accepted for a floating point field, 100 becoming 100.0, whereas the string
  // "1" is refused in the failure cases.
  auto whole = read_profile(value(R"({"cores":4,"mbps":100})"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->mbps, std::optional<double>(100.0));
}

}  // namespace
}  // namespace corv
