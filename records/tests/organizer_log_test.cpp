/*
 * Checks the organizer's log, a text file with one JSON object per line for each move.
 * encode_entry produces a line, append_log_entry and rewrite_log put entries into the file, and
 * read_organizer_log turns the file back into entries. Writing is strict and compact while reading
 * tolerates more, but one corrupt line makes the whole read fail. Each test that touches the disk
 * works in its own temporary folder.
 */
#include "corv/organizer_log.hpp"
#include "organizer_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(EncodeEntry, WritesOneCompactLineInFieldOrder) {
  const Entry e{1700000000, "/d/\"x\"\\y.jpg", "/d/Imagens/v\xC3\xAD" "deo\n.jpg", 1700000000};
  // The line comes back without a line feed. Quotes, backslashes and the line feed inside the path
  // are escaped, so an entry cannot spread over two lines.
  auto line = encode_entry(e);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            "{\"time\":1700000000,\"from\":\"/d/\\\"x\\\"\\\\y.jpg\",\"to\":\"/d/Imagens/v\xC3\xAD"
            "deo\\n.jpg\",\"run\":1700000000}");
  // An independent reader agrees on the content.
  const auto j = nlohmann::json::parse(*line);
  EXPECT_EQ(j["from"], "/d/\"x\"\\y.jpg");
  EXPECT_EQ(j["run"], 1700000000u);

  // A path that is not UTF-8 is refused at encoding, since JSON text could not hold it unchanged.
  auto bad = encode_entry(Entry{0, "/d/\xFF.jpg", "/d/x", 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(organizer_error_text(bad.error()), "Log de organização corrompido: path contains invalid UTF-8 characters");
}

TEST(ReadOrganizerLog, AcceptsMoreThanItWrites) {
  TempDir tmp;
  const fs::path log = tmp / "organizer.log";
  write_file(log,
             "{\"time\":1,\"from\":\"/a\",\"to\":\"/b\",\"run\":7}\r\n"
             "\r\n"
             "   \t \n"
             "{\"run\":7, \"to\":\"/d\", \"extra\":{\"x\":[1,2.5e3,null,true]}, \"from\":\"/c\", \"time\":2}\n"
             "{\"time\":3,\"from\":\"/\\u00e9\\ud83d\\ude00\",\"to\":\"/f\"}");  // no run, no final line feed
  auto entries = read_organizer_log(log);
  ASSERT_TRUE(entries.ok()) << organizer_error_text(entries.error());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0], (Entry{1, "/a", "/b", 7}));
  EXPECT_EQ((*entries)[1], (Entry{2, "/c", "/d", 7}));
  EXPECT_EQ((*entries)[2], (Entry{3, "/\xC3\xA9\xF0\x9F\x98\x80", "/f", 0}));
}

TEST(ReadOrganizerLog, MissingOrEmptyLogsHoldNothing) {
  TempDir tmp;
  for (const char* text : {"", "\n\n", " \r\n\t\n"}) {
    write_file(tmp / "organizer.log", text);
    auto entries = read_organizer_log(tmp / "organizer.log");
    ASSERT_TRUE(entries.ok());
    EXPECT_TRUE(entries->empty());
  }
  // Here the folder is missing too, and that still counts as an empty log, not an error.
  auto missing = read_organizer_log(tmp / "none" / "organizer.log");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

TEST(ReadOrganizerLog, NamesTheFirstCorruptLine) {
  const std::string good = "{\"time\":1,\"from\":\"/a\",\"to\":\"/b\",\"run\":0}\n";
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"xyz", "expected value at line 1 column 1"},
      {"not json", "expected ident at line 1 column 2"},
      {"{\"from\":\"/a\",\"to\":\"/b\"}", "missing field `time` at line 1 column 23"},
      {"{\"time\":1,\"to\":\"/b\"}", "missing field `from` at line 1 column 20"},
      {"{\"time\":1,\"from\":\"/a\",\"time\":2,\"to\":\"/b\"}", "duplicate field `time` at line 1 column 28"},
      {"{\"time\":\"1\",\"from\":\"/a\",\"to\":\"/b\"}", "invalid type: string \"1\", expected u64 at line 1 column 11"},
      {"{\"time\":-1,\"from\":\"/a\",\"to\":\"/b\"}", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"{\"time\":1,\"from\":2,\"to\":\"/b\"}", "invalid type: integer `2`, expected path string at line 1 column 18"},
      {"{\"time\":1,\"from\":\"/a\",\"to\":\"/b\"} x", "trailing characters at line 1 column 34"},
      {"{\"time\":1,\"from\":\"/a\",\"to\":\"/b\"", "EOF while parsing an object at line 1 column 31"},
      {"5", "invalid type: integer `5`, expected struct Entry at line 1 column 1"},
  };
  TempDir tmp;
  const fs::path log = tmp / "organizer.log";
  for (const Case& c : cases) {
    write_file(log, good + c.line + "\n" + good);
    auto entries = read_organizer_log(log);
    ASSERT_FALSE(entries.ok()) << c.line;
    EXPECT_EQ(organizer_error_text(entries.error()), "Log de organização corrompido: " + c.message) << c.line;
  }
}

TEST(ReadOrganizerLog, RefusesATextThatIsNotUtf8) {
  TempDir tmp;
  write_file(tmp / "organizer.log", "{\"time\":1,\"from\":\"/\xFF\",\"to\":\"/b\"}\n");
  auto entries = read_organizer_log(tmp / "organizer.log");
  ASSERT_FALSE(entries.ok());
  // Bytes that are not UTF-8 count as a file error (Io), not as a corrupt log, unlike text that is
  // UTF-8 but not a valid entry.
  EXPECT_EQ(entries.error().kind, OrganizerError::Kind::Io);
  fs::create_directories(tmp / "dir.log");
  auto folder = read_organizer_log(tmp / "dir.log");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(organizer_error_text(folder.error()), "Erro de arquivo: Is a directory (os error 21)");
}

TEST(RewriteLog, ReplacesTheWholeFile) {
  TempDir tmp;
  const fs::path log = tmp / "organizer.log";
  const std::vector<Entry> entries = {{1, "/a", "/b", 0}, {2, "/c", "/d", 9}};
  ASSERT_TRUE(rewrite_log(log, entries).ok());
  EXPECT_EQ(read_file(log),
            "{\"time\":1,\"from\":\"/a\",\"to\":\"/b\",\"run\":0}\n{\"time\":2,\"from\":\"/c\",\"to\":\"/d\",\"run\":9}\n");
  // Appending must keep the two rewritten entries, which gives three on reading back.
  ASSERT_TRUE(append_log_entry(log, Entry{3, "/e", "/f", 9}).ok());
  auto back = read_organizer_log(log);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->size(), 3u);
  // Rewriting with no entries leaves an empty file in place instead of deleting it, and no
  // organizer.tmp may remain beside it.
  ASSERT_TRUE(rewrite_log(log, {}).ok());
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_FALSE(fs::exists(tmp / "organizer.tmp"));
}

}  // namespace
}  // namespace corv
