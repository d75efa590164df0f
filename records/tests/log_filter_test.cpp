/*
 * Checks how a comma-separated filter text decides the log level for a target, and which parts of
 * the text are reported as unreadable. Two tables drive the same parse_log_filter call: one asks
 * the result for a target's level, the other compares its skipped list. A bad part does not spoil
 * the rest, so the good directives around it still apply.
 */
#include "corv/log_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corv {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

struct FilterCase {
  const char* spec;
  const char* target;
  level_enum expected;
};

class LogFilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTable, LevelForTarget) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_log_filter(c.spec).level_for(c.target), c.expected) << c.spec << " / " << c.target;
}

// With "corv_daemon=info,corv_daemon::ipc=warn" both targets are prefixes of corv_daemon::ipc, and
// the longer one gives warn; corv_daemon::queue matches only the shorter and gets info. Position
// matters only between equal targets. "nonsense words" is not taken as a bare target, so the err
// default stays.
INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilterTable,
    testing::Values(
        FilterCase{"", "corv_daemon", lv::err},                        // errors only by default
        FilterCase{"info", "corv_daemon::ipc", lv::info},              // bare level is the default
        FilterCase{"INFO", "corv_daemon", lv::info},                   // level words ignore case
        FilterCase{"corv_daemon=debug", "corv_daemon::queue", lv::debug},  // prefix match
        FilterCase{"corv_daemon=debug", "corv_core::engine", lv::err},
        FilterCase{"corv_daemon=info,corv_daemon::ipc=warn", "corv_daemon::ipc", lv::warn},  // longest wins
        FilterCase{"corv_daemon::ipc=warn,corv_daemon=info", "corv_daemon::ipc", lv::warn},  // order irrelevant
        FilterCase{"corv_daemon::ipc=warn,corv_daemon=info", "corv_daemon::queue", lv::info},
        FilterCase{"warn,corv_core=off", "corv_core::engine", lv::off},
        FilterCase{"corv_daemon=loud,info", "corv_daemon", lv::info},  // bad directive skipped
        FilterCase{"=info,debug", "corv_daemon", lv::debug},           // empty target skipped
        FilterCase{" corv_daemon = warn , , trace ", "corv_daemon", lv::warn},
        FilterCase{" corv_daemon = warn , , trace ", "other", lv::trace},
        FilterCase{"corv_daemon", "corv_daemon::ipc", lv::trace},      // bare target: everything
        FilterCase{"nonsense words", "corv_daemon", lv::err},
        FilterCase{"corv_daemon=info,corv_daemon=error", "corv_daemon", lv::err}));  // last repeat wins

struct SkipCase {
  const char* spec;
  std::vector<std::string> skipped;
};

class LogFilterSkipped : public testing::TestWithParam<SkipCase> {};

TEST_P(LogFilterSkipped, NamesEveryUnreadablePart) {
  EXPECT_EQ(parse_log_filter(GetParam().spec).skipped, GetParam().skipped) << GetParam().spec;
}

// Skipped parts are listed in input order, trimmed at the ends but with inner spaces kept, as in
// "corv_daemon = loud". An empty target, an empty level and a target with a slash each make a part
// unreadable.
INSTANTIATE_TEST_SUITE_P(
    Parts, LogFilterSkipped,
    testing::Values(SkipCase{"", {}}, SkipCase{"info, ,corv_daemon=warn,", {}},  // empty parts are not directives
                    SkipCase{"corv_daemon", {}},
                    SkipCase{"foo=notalevel", {"foo=notalevel"}},
                    SkipCase{" corv_daemon = loud , info, =warn, nonsense words ,x=",
                             {"corv_daemon = loud", "=warn", "nonsense words", "x="}},
                    SkipCase{"a/b=info,debug", {"a/b=info"}}));

}  // namespace
}  // namespace corv
