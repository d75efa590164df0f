/*
 * Runs small shell scripts through run_child and checks both outcomes: the collected output with a
 * success flag, or an errno value when nothing could be started.
 */
#include "picker/child_process.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "../stub_programs.hpp"

namespace corv {
namespace {

TEST(RunChild, CollectsBothStreamsAndTheExitStatus) {
  test::TempDir dir;
  // Both streams well past a pipe's capacity, interleaved.
  auto prog = test::write_script(dir.path(), "both",
                                 "i=0; while [ $i -lt 10000 ]; do printf 'out-line\\n'; printf 'err-line\\n' >&2; "
                                 "i=$((i+1)); done; exit 3");
  auto run = run_child(ChildRun{prog.string(), {}, false, true});
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(run->success);
  // 10000 rounds of nine bytes, newline included; reading one pipe to its end before the other
  // would leave the script blocked.
  EXPECT_EQ(run->out.size(), 90000u);
  EXPECT_EQ(run->err.size(), 90000u);
}

TEST(RunChild, StartFailuresCarryTheErrorNumber) {
  test::TempDir dir;
  auto run = run_child(ChildRun{(dir.path() / "absent").string(), {}, false, true});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), ENOENT);

  // With PATH cut down to an empty folder, no program elsewhere can answer to the bare name.
  test::EnvGuard path("PATH", dir.str());
  auto by_name = run_child(ChildRun{"absent", {}, true, false});
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), ENOENT);
}

TEST(RunChild, StandardInputIsEmpty) {
  test::TempDir dir;
  // read fails at end of input, so "ok" is printed only if standard input holds no line.
  auto prog = test::write_script(dir.path(), "reader", "if read line; then exit 1; fi; printf ok");
  auto run = run_child(ChildRun{prog.string(), {}, false, false});
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->success);
  EXPECT_EQ(run->out, "ok");
}

}  // namespace
}  // namespace corv
