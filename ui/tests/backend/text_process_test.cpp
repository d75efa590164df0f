#include "picker/child_process.hpp"
#include "picker/text_trim.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "../stub_programs.hpp"

namespace corv {
namespace {

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xE2\x80\x80\xE2\x80\xA8\xE2\x80\xAF\xE3\x80\x80", "x"},
      {"\xE1\x9A\x80y\xE2\x81\x9F", "y"},
      // Not white space: zero-width space, and letters that share bytes with
      // white-space sequences.
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(RunChild, CollectsBothStreamsAndTheExitStatus) {
  test::TempDir dir;
  // Both streams well past a pipe's capacity, interleaved.
  auto prog = test::write_script(dir.path(), "both",
                                 "i=0; while [ $i -lt 10000 ]; do printf 'out-line\\n'; printf 'err-line\\n' >&2; "
                                 "i=$((i+1)); done; exit 3");
  auto run = run_child(ChildRun{prog.string(), {}, false, true});
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(run->success);
  EXPECT_EQ(run->out.size(), 90000u);
  EXPECT_EQ(run->err.size(), 90000u);
}

TEST(RunChild, StartFailuresCarryTheErrorNumber) {
  test::TempDir dir;
  auto run = run_child(ChildRun{(dir.path() / "absent").string(), {}, false, true});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), ENOENT);

  test::EnvGuard path("PATH", dir.str());
  auto by_name = run_child(ChildRun{"absent", {}, true, false});
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), ENOENT);
}

TEST(RunChild, StandardInputIsEmpty) {
  test::TempDir dir;
  auto prog = test::write_script(dir.path(), "reader", "if read line; then exit 1; fi; printf ok");
  auto run = run_child(ChildRun{prog.string(), {}, false, false});
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->success);
  EXPECT_EQ(run->out, "ok");
}

}  // namespace
}  // namespace corv
