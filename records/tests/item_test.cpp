/*
 * Checks how queue items become JSON text and come back, down to the exact wording of failures.
 * Single objects pass through json::parse and read_item, while write_queue and read_queue handle
 * whole lists and report bad content as CorruptQueue. Many inputs extend one shared string of
 * required members, and one fully filled item serves the copy and round-trip tests. Messages are
 * compared in full, so rewording one or checking members in another order breaks tests here.
 */
#include "corv/item.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace corv {
namespace {

// Holds the required members without the outer braces, so that a case can append members or repeat
// one to provoke a duplicate. Its length of 97 bytes is built into the columns 108 and 100
// expected from read_queue below.
const std::string kMinimal =
    R"("id":1,"url":"http://h/f","headers":[],"dest_dir":"/d","status":"queued","downloaded":0,"total":0)";

// Both markers, "syntax: " and "<read>", differ from every expected message, so a case that fails
// too early or does not fail at all shows up as a mismatch.
std::string item_failure(const std::string& json) {
  auto v = json::parse(json);
  if (!v) return "syntax: " + v.error().text();
  auto item = read_item(*v);
  if (item) return "<read>";
  return item.error().message;
}

// Uses values that are awkward to store: the largest 64-bit id, quotes, control characters, UTF-8
// bytes and an empty header value. The "V\xc3\xad" literals are split because a hex escape
// swallows all hex digits after it, which would include the "de" of "deos".
Item full_item() {
  Item it;
  it.id = 18446744073709551615ULL;
  it.url = "magnet:?xt=urn:btih:abc";
  it.headers = {{"Referer", "http://r/"}, {"X", ""}};
  it.dest_dir = "/home/u/V\xc3\xad" "deos";
  it.file_name = "f \"1\".iso";
  it.expected_sha256 = "ABCDEF";
  it.status = Status::Failed;
  it.downloaded = 5;
  it.total = 10;
  it.error = "line\nfeed\ttab\x1f";
  it.path = "/home/u/V\xc3\xad" "deos/f.iso";
  it.kind = ItemKind::Torrent;
  it.added_at = 1700000000;
  it.peers = 3;
  it.uploaded = 77;
  it.wished_name = "f.iso";
  return it;
}

TEST(ReadItem, MinimalObjectTakesDefaults) {
  auto v = json::parse("{" + kMinimal + "}");
  auto item = read_item(*v);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->id, 1u);
  EXPECT_EQ(item->kind, ItemKind::Http);
  EXPECT_FALSE(item->file_name || item->expected_sha256 || item->error || item->path);
  EXPECT_EQ(item->added_at + item->peers + item->uploaded, 0u);
  // null for an optional member reads as absent; unknown members are skipped.
  auto nulls = json::parse("{" + kMinimal + R"(,"file_name":null,"path":null,"speed":5,"speed":6})");
  // The unknown `speed` appears twice without an error, whereas repeating a known member such as
  // `id` fails.
  auto item2 = read_item(*nulls);
  ASSERT_TRUE(item2);
  EXPECT_EQ(*item2, *item);
}

TEST(ReadItem, FailureTexts) {
  // Some cases hold two problems and fix which one is named: a second `headers` that is null
  // reports the duplicate, not the type, and an object without `url` and `total` names `url`.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"url":"u","dest_dir":"/d","status":"queued","downloaded":0,"total":0})",
       "missing field `headers`"},
      {"{" + kMinimal + R"(,"headers":null})", "duplicate field `headers`"},
      {R"({"id":1,"url":"u","headers":null,"dest_dir":"/d","status":"queued","downloaded":0,"total":0})",
       "invalid type: null, expected a sequence"},
      {R"({"id":1,"headers":[],"dest_dir":"/d","status":"queued","downloaded":0})", "missing field `url`"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":"Queued","downloaded":0,"total":0})",
       "unknown variant `Queued`, expected one of `queued`, `downloading`, `paused`, `completed`, `failed`"},
      {"{" + kMinimal + R"(,"kind":"ftp"})", "unknown variant `ftp`, expected `http` or `torrent`"},
      {"{" + kMinimal + R"(,"kind":null})", "invalid type: null, expected string or map"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":3,"downloaded":0,"total":0})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":"queued","downloaded":1.5,"total":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":"queued","downloaded":-5,"total":0})",
       "invalid value: integer `-5`, expected u64"},
      {"{" + kMinimal + R"(,"added_at":null})", "invalid type: null, expected u64"},
      {"{" + kMinimal + R"(,"peers":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {"{" + kMinimal + R"(,"file_name":5})", "invalid type: integer `5`, expected a string"},
      {"{" + kMinimal + R"(,"id":2})", "duplicate field `id`"},
      {R"({"id":1,"url":"u","headers":{},"dest_dir":"/d","status":"queued","downloaded":0,"total":0})",
       "invalid type: map, expected a sequence"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":{"queued":1},"downloaded":0,"total":0})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":{},"downloaded":0,"total":0})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected struct Item"},
      {"[]", "invalid type: sequence, expected struct Item"},
  };
  for (const auto& [json, error] : cases) EXPECT_EQ(item_failure(json), error) << json;
}

TEST(ReadItem, StatusAlsoReadsAsSingleKeyMap) {
  // The map's value must carry nothing: null passes for `paused`, while the failure table has
  // `{"queued":1}` refused.
  auto v = json::parse(R"({"id":1,"url":"u","headers":[],"dest_dir":"/d","status":{"paused":null},)"
                       R"("downloaded":0,"total":0,"kind":{"torrent":{}}})");
  auto item = read_item(*v);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->status, Status::Paused);
  EXPECT_EQ(item->kind, ItemKind::Torrent);
}

TEST(ParseStatus, ByteExact) {
  EXPECT_EQ(*parse_status("completed"), Status::Completed);
  ASSERT_FALSE(parse_status("Completed"));
  // The error is the bare message, worded just as read_item words an unknown status.
  EXPECT_EQ(parse_status("Completed").error(),
            "unknown variant `Completed`, expected one of `queued`, `downloading`, `paused`, `completed`, `failed`");
}

TEST(CloneItem, IsIndependent) {
  Item a = full_item();
  Item b = clone_item(a);
  // Edits a string nested in the header list as well as a direct member, since a shallow copy
  // could share the nested one.
  b.headers[0].second = "changed";
  b.dest_dir += "x";
  EXPECT_EQ(a.headers[0].second, "http://r/");
  EXPECT_EQ(a, full_item());
}

TEST(QueueFile, EmptyQueueIsBrackets) {
  auto text = write_queue({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[]");
}

TEST(QueueFile, IndentedForm) {
  Item it;
  it.id = 1;
  it.url = "http://h/f";
  it.dest_dir = "/d";
  it.headers = {{"A", "b"}};
  auto text = write_queue({it});
  ASSERT_TRUE(text);
  // Fixes the member order, the two-space indent and the lack of a final line feed. The unset
  // file_name, expected_sha256, error and path are written as null, but wished_name, also unset,
  // is left out.
  EXPECT_EQ(*text,
            "[\n  {\n    \"id\": 1,\n    \"url\": \"http://h/f\",\n    \"headers\": [\n      [\n        \"A\",\n"
            "        \"b\"\n      ]\n    ],\n    \"dest_dir\": \"/d\",\n    \"file_name\": null,\n"
            "    \"expected_sha256\": null,\n    \"status\": \"queued\",\n    \"downloaded\": 0,\n"
            "    \"total\": 0,\n    \"error\": null,\n    \"path\": null,\n    \"kind\": \"http\",\n"
            "    \"added_at\": 0,\n    \"peers\": 0,\n    \"uploaded\": 0\n  }\n]");
}

TEST(QueueFile, WritesEscapesAndReadsBackEqual) {
  std::vector<Item> items = {full_item(), Item{}};
  items[1].url = "http://x/";
  items[1].dest_dir = "/";
  auto text = write_queue(items);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("error": "line\nfeed\ttab\u001f")"), std::string::npos);
  EXPECT_NE(text->find("\"dest_dir\": \"/home/u/V\xc3\xad" "deos\""), std::string::npos);
  auto back = read_queue(*text);
  ASSERT_TRUE(back) << service_error_text(back.error());
  EXPECT_EQ(*back, items);
  // An independent parser sees the same members.
  auto j = nlohmann::json::parse(*text);
  // A double cannot hold 2^64-1 exactly, so an id that passed through floating point would fail
  // here.
  EXPECT_EQ(j[0]["id"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(j[0]["headers"][0][1].get<std::string>(), "http://r/");
}

TEST(QueueFile, NonUtf8PathFailsTheWholeWrite) {
  std::vector<Item> items = {full_item()};
  // The byte 0xff cannot occur in UTF-8. The caller gets an error and no partial text, with the
  // CorruptQueue kind even though this is a write.
  items[0].path = "/d/\xff";
  auto text = write_queue(items);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ServiceError::Kind::CorruptQueue);
  EXPECT_EQ(text.error().text_, "path contains invalid UTF-8 characters");
}

TEST(QueueFile, ReadFailuresAreCorruptQueueWithPosition) {
  // Columns count the bytes consumed on the current line. In `[{"id":1}]` the missing `url` is
  // noticed at the closing brace, byte 9. The second `status` is noticed right after its key, at 2
  // + 97 + 9 = 108, so its bad value "x" is not what gets reported.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[5]", "invalid type: integer `5`, expected struct Item at line 1 column 2"},
      {"[{\"id\":1}]", "missing field `url` at line 1 column 9"},
      {"[\n  {\"id\": \"1\"}\n]", "invalid type: string \"1\", expected u64 at line 2 column 12"},
      {"[{" + kMinimal + ",\"status\":\"x\"}]", "duplicate field `status` at line 1 column 108"},
      {"[{" + kMinimal + "}", "EOF while parsing a list at line 1 column 100"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_queue(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ServiceError::Kind::CorruptQueue);
    EXPECT_EQ(r.error().text_, error) << text;
  }
  EXPECT_TRUE(read_queue(" [ ] \n"));
}

}  // namespace
}  // namespace corv
