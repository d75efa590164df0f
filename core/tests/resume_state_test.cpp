/*
 * Pins down how a download's saved progress is turned into JSON, read back, and kept on disk. The
 * text tests feed state_to_json and state_from_json directly, without touching a file. The disk
 * tests go through save_state and load_state in a temporary folder of their own, then compare the
 * bytes found there with state_to_json of the expected state, so they rely on the exact text being
 * stable. Failures are told apart by kind: InvalidState for content that does not parse, Disk for
 * what the system or the file's type refuses.
 */
#include "corv/resume_state.hpp"

#include "support/file_size_limit.hpp"
#include "support/socket_file.hpp"
#include "support/test_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

namespace corv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The URL holds a non-ASCII letter and a double quote, so a round trip fails if either is escaped
// or decoded wrongly. The segments have inclusive ends and meet without a gap: 0-499 is complete
// with 500 bytes done, 500-999 has 120 of its 500.
State sample() {
  State s;
  s.url = "https://h/x.bin?token=s\u00e9cret\"q";
  s.size = 1000;
  s.segments = {{0, 499, 500}, {500, 999, 120}};
  return s;
}

// Key order, the lack of spaces and the explicit nulls are all part of the expected text. An
// absent optional is written as null rather than left out.
TEST(ResumeState, ExactCompactText) {
  State s;
  s.url = "http://h/a";
  s.size = 1000;
  s.segments = {{0, 499, 500}, {500, 999, 120}};
  EXPECT_EQ(state_to_json(s),
            R"({"url":"http://h/a","size":1000,"etag":null,"last_modified":null,"segments":[{"start":0,"end":499,"done":500},{"start":500,"end":999,"done":120}],"part":null})");
  s.etag = "W/\"x\"";
  // An empty string is a value, not an absence: it must come out as "" where the unset field above
  // gave null.
  s.last_modified = "";
  s.segments.clear();
  // The largest 64-bit value would come out wrong if it passed through a double or a signed
  // integer on its way to text.
  s.size = UINT64_MAX;
  s.part = PartIdentity{UINT64_MAX, 1734445311979053527};
  EXPECT_EQ(state_to_json(s),
            R"({"url":"http://h/a","size":18446744073709551615,"etag":"W/\"x\"","last_modified":"","segments":[],"part":{"inode":18446744073709551615,"birth_ns":1734445311979053527}})");
  s.part = PartIdentity{42, std::nullopt};
  EXPECT_EQ(state_to_json(s),
            R"({"url":"http://h/a","size":18446744073709551615,"etag":"W/\"x\"","last_modified":"","segments":[],"part":{"inode":42,"birth_ns":null}})");
}

TEST(ResumeState, RoundTripAndPermissions) {
  TempDir dir;
  const auto path = dir / "x.part.json";
  State s = sample();
  s.etag = "\"e\"";
  s.part = PartIdentity{7, 9};
  ASSERT_TRUE(save_state(path, s).ok());
  auto back = load_state(path);
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->has_value());
  // The first star opens the Result, the second the optional inside it; both were checked just
  // above, so neither is empty here.
  EXPECT_EQ(**back, s);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(state_temp_path(path)));
  EXPECT_EQ(state_temp_path(path).filename(), "x.part.json.tmp");
}

// No record is a success holding an empty optional, so a caller can tell "nothing saved yet" from
// a record that exists but cannot be read.
TEST(ResumeState, MissingFileIsAbsent) {
  TempDir dir;
  auto r = load_state(dir / "none.part.json");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(ResumeState, ReaderAcceptsForms) {
  // Keys may come in any order, and unknown ones are skipped whole, even when the skipped object
  // repeats a key. Both the state and a segment may also be arrays, read by position: [0,4,2] is
  // start 0, end 4, done 2. A missing optional field and a null one give the same state.
  const std::pair<const char*, State> cases[] = {
      {R"( {"segments":[],"size":5,"url":"u","version":3,"extra":{"url":1,"url":2}} )", State{"u", 5, {}, {}, {}, {}}},
      {R"({"url":"u","size":5,"etag":null,"last_modified":"lm","segments":[[0,4,2]]})",
       State{"u", 5, {}, "lm", {{0, 4, 2}}, {}}},
      {R"(["u",5,"",null,[{"done":1,"end":2,"start":0}]])", State{"u", 5, "", {}, {{0, 2, 1}}, {}}},
      {"{\"url\":\"u\",\"size\":0,\"segments\":[]}\n", State{"u", 0, {}, {}, {}, {}}},
      // The data file a record belongs to; older records name none.
      {R"({"url":"u","size":5,"segments":[],"part":{"birth_ns":3,"inode":2,"dev":1}})",
       State{"u", 5, {}, {}, {}, PartIdentity{2, 3}}},
      {R"({"url":"u","size":5,"segments":[],"part":{"inode":2}})", State{"u", 5, {}, {}, {}, PartIdentity{2, {}}}},
      {R"({"url":"u","size":5,"segments":[],"part":{"inode":2,"birth_ns":null}})",
       State{"u", 5, {}, {}, {}, PartIdentity{2, {}}}},
      {R"({"url":"u","size":5,"segments":[],"part":null})", State{"u", 5, {}, {}, {}, {}}},
  };
  for (const auto& [text, want] : cases) {
    auto r = state_from_json(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, want) << text;
  }
}

TEST(ResumeState, ReaderRefusals) {
  struct Case {
    const char* text;
    // Empty when the case only asks that reading fails, since every message begins with the empty
    // string.
    const char* message_start;  // the message begins with this
  };
  // The two integers out of range fail differently: -1 is an "invalid value", while
  // 18446744073709551616, one more than 64 bits can hold, is an "invalid type". Unlike the state
  // and its segments, "part" is not accepted as an array.
  const Case cases[] = {
      {"", ""},
      {R"({"url":"u","size":5,"segments":[{"start":0,"end":4}]})", "missing field `done`"},
      {R"({"size":5,"segments":[]})", "missing field `url`"},
      {R"({"url":"u","segments":[]})", "missing field `size`"},
      {R"({"url":"u","size":5})", "missing field `segments`"},
      {R"({"url":"u","url":"v","size":5,"segments":[]})", "duplicate field `url`"},
      {R"({"url":"u","size":5,"segments":[{"start":0,"start":1,"end":4,"done":0}]})", "duplicate field `start`"},
      {R"({"url":"u","size":-1,"segments":[]})", "invalid value"},
      {R"({"url":"u","size":1.5,"segments":[]})", "invalid type"},
      {R"({"url":"u","size":18446744073709551616,"segments":[]})", "invalid type"},
      {R"({"url":5,"size":1,"segments":[]})", "invalid type"},
      {R"({"url":"u","size":1,"segments":null})", "invalid type: null"},
      {R"({"url":"u","size":1,"etag":5,"segments":[]})", "invalid type"},
      {R"(["u",5,null,null])", "invalid length 4, expected struct State with 5 elements"},
      {R"(["u",5,null,null,[[0,1]]])", "invalid length 2, expected struct SegmentState with 3 elements"},
      {R"(["u",5,null,null,[],6])", "invalid length 6"},
      {R"({"url":"u","size":1,"segments":[]} x)", ""},
      {R"("text")", "invalid type"},
      {R"({"url":"u","size":1,"segments":[],"part":{"birth_ns":1}})", "missing field `inode`"},
      {R"({"url":"u","size":1,"segments":[],"part":{"inode":-1}})", "invalid value"},
      {R"({"url":"u","size":1,"segments":[],"part":{"inode":1,"inode":1}})", "duplicate field `inode`"},
      {R"({"url":"u","size":1,"segments":[],"part":{"inode":1,"birth_ns":"x"}})", "invalid type"},
      {R"({"url":"u","size":1,"segments":[],"part":[1,2]})", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = state_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << c.text << " -> " << r.error();
  }
  // Every failure names where reading stopped.
  const std::pair<const char*, const char*> located[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"url":"u","size":5,"segments":[{"start":0,"end":4}]})", "missing field `done` at line 1 column 51"},
      {R"({"url":"u","url":"v","size":5,"segments":[]})", "duplicate field `url` at line 1 column 16"},
      {R"({"url":"u","size":-1,"segments":[]})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"(["u",5,null,null])", "invalid length 4, expected struct State with 5 elements at line 1 column 17"},
  };
  // Columns count from 1 and point at the last character read. In the duplicate `url` case the
  // second key's closing quote is character 16; in the -1 case the digit is character 20. Empty
  // input has read nothing, hence column 0.
  for (const auto& [text, message] : located) EXPECT_EQ(state_from_json(text).error(), message) << text;
  auto broken = state_from_json("{\n\"url\": tru}");
  EXPECT_NE(broken.error().find(" at line 2 column "), std::string::npos) << broken.error();
}

TEST(ResumeState, LoadErrors) {
  TempDir dir;
  const auto path = dir / "x.part.json";
  // An existing but empty file is a damaged record, not an absent one.
  write_file(path, "");
  auto empty = load_state(path);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, EngineError::Kind::InvalidState);
  EXPECT_EQ(empty.error().path, path);
  EXPECT_EQ(engine_error_text(empty.error()).rfind("Estado salvo inválido em " + path.string() + ": ", 0), 0u);

  std::filesystem::create_directory(dir / "d.part.json");
  auto folder = load_state(dir / "d.part.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, EngineError::Kind::Disk);

  // A symbolic link is never followed, whatever it points at.
  write_file(dir / "real.json", state_to_json(sample()));
  // The target is a valid record, so only the link itself can be the reason for the refusal.
  std::filesystem::create_symlink(dir / "real.json", dir / "link.part.json");
  auto link = load_state(dir / "link.part.json");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().kind, EngineError::Kind::Disk);
}

// The names in a folder.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  // A set gives the comparison a fixed order, which directory iteration does not promise.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(ResumeState, SaveDetails) {
  TempDir dir;
  const auto path = dir / "x.part.json";
  // Whatever lies under the name earlier versions gave the temporary copy
  // (a leftover, a link, a FIFO) is neither used nor needed.
  write_file(dir / "victim", "keep");
  // A save that wrote through this link would overwrite "keep" in the victim file.
  std::filesystem::create_symlink(dir / "victim", state_temp_path(path));
  ASSERT_TRUE(save_state(path, sample()).ok());
  EXPECT_EQ(read_file(path), state_to_json(sample()));
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(state_temp_path(path)));
  std::filesystem::remove(state_temp_path(path));
  // Opening a FIFO for writing normally blocks until a reader comes, so a save that used this name
  // could hang here.
  ASSERT_EQ(::mkfifo(state_temp_path(path).c_str(), 0666), 0);
  ASSERT_TRUE(save_state(path, sample()).ok());
  std::filesystem::remove(state_temp_path(path));
  // Each save leaves the record alone beside what was there.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_state(path, sample()).ok());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"victim", "x.part.json"}));

  // The hook runs before anything is written; its failure ends the save.
  bool ran = false;
  // The new size makes the two texts differ, so the file's content shows whether the old or the
  // new record is in place.
  State changed = sample();
  changed.size = 7;
  auto hooked = save_state(path, changed, [&]() -> VoidResult<EngineError> {
    ran = true;
    EXPECT_EQ(read_file(path), state_to_json(sample())) << "nothing written yet";
    return fail(EngineError::disk(EIO));
  });
  // Without this check, a hook that was never called would also skip the expectation inside it
  // unnoticed.
  EXPECT_TRUE(ran);
  ASSERT_FALSE(hooked.ok());
  EXPECT_EQ(read_file(path), state_to_json(sample()));
  ASSERT_TRUE(save_state(path, changed, [] { return VoidResult<EngineError>(Ok{}); }).ok());
  EXPECT_EQ(read_file(path), state_to_json(changed));
}

// A save that fails once its temporary copy exists (a full disk, a name
// that cannot be replaced) leaves no copy behind, and the last good record
// stays as it was.
TEST(ResumeState, FailedSaveRemovesItsTemporaryCopy) {
  struct Case {
    const char* name;
    // Presence is what counts: 0 is a real limit under which no byte fits, while nullopt sets
    // none.
    std::optional<std::uint64_t> file_size_limit;
    bool folder_at_record;
    int error;
  };
  // The record's text is longer than 40 bytes, so the second case fails with some of it already
  // written. In the third the copy is written in full, and renaming a file over a folder gives
  // EISDIR.
  const Case cases[] = {
      {"nothing can be written", 0, false, EFBIG},
      {"part of it is written", 40, false, EFBIG},
      {"the rename fails", std::nullopt, true, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "x.part.json";
    if (c.folder_at_record) {
      std::filesystem::create_directory(path);
      write_file(path / "inside", "keep");
    } else {
      ASSERT_TRUE(save_state(path, sample()).ok());
    }
    State next = sample();
    // Changes 120 to 499, so a record replaced in spite of the failure would not match sample()
    // below.
    next.segments[1].done = 499;
    VoidResult<EngineError> r = Ok{};
    {
      // Lives only as long as this block, so the limit object is gone before the checks run; that
      // is why the result is declared outside.
      std::optional<test::FileSizeLimit> limit;
      if (c.file_size_limit) limit.emplace(*c.file_size_limit);
      r = save_state(path, next);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineError::Kind::Disk);
    EXPECT_EQ(r.error().os_errno, c.error) << engine_error_text(r.error());
    // Lists the whole folder, so a leftover copy is caught whatever its name.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"x.part.json"});
    if (c.folder_at_record) EXPECT_EQ(read_file(path / "inside"), "keep");
    else EXPECT_EQ(read_file(path), state_to_json(sample()));
  }
}

// Another user's empty file under the name earlier versions gave the
// temporary copy (made first in a folder like /tmp) stops no save.
TEST(ResumeState, AnotherUsersFileAtTheOldTemporaryName) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  // World-writable with the sticky bit. In such a folder Linux can refuse even root an O_CREAT
  // open of a file that belongs to someone else.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));
  const auto path = dir / "x.part.json";
  write_file(state_temp_path(path), "");
  ASSERT_EQ(::chown(state_temp_path(path).c_str(), 65534, 65534), 0);
  auto saved = save_state(path, sample());
  ASSERT_TRUE(saved.ok()) << engine_error_text(saved.error());
  EXPECT_EQ(read_file(path), state_to_json(sample()));
  // The other user's file is still there: the save neither removed it nor renamed it into place.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"x.part.json", "x.part.json.tmp"}));
}

// A record that group or others may write is read only when asked for
// (for a data file that shows the same, as on a FAT disk); a socket under
// the record's name is named as not a regular file.
TEST(ResumeState, RecordsThatOthersMayWrite) {
  TempDir dir;
  const auto path = dir / "x.part.json";
  ASSERT_TRUE(save_state(path, sample()).ok());
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  // An O_PATH descriptor cannot list or read the folder, but it is enough for opening names
  // relative to it.
  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto strict = load_state(folder, "x.part.json", path);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(engine_error_text(strict.error()).find("pode ser alterado por outros usuários"), std::string::npos);
  // Same file and same mode as the refused call; only the last argument differs.
  auto exposed = load_state(folder, "x.part.json", path, true);
  ASSERT_TRUE(exposed.ok() && exposed->has_value());
  EXPECT_EQ(**exposed, sample());

  std::filesystem::remove(path);
  // A fatal failure inside a helper returns from the helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(test::leave_socket(path));
  // Passes true again, so the refusal comes from the file's type and not from its permissions.
  auto socket_at_record = load_state(folder, "x.part.json", path, true);
  ::close(folder);
  ASSERT_FALSE(socket_at_record.ok());
  EXPECT_EQ(engine_error_text(socket_at_record.error()),
            "Erro de disco: " + path.string() + " não é um arquivo comum e não será usado");
}

TEST(ResumeState, ReadOnlyFolderFailsWithDisk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  // Read and search without write: the folder can be entered, but no file can be created in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto r = save_state(dir / "x.part.json", sample());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Disk);
}

}  // namespace
}  // namespace corv
