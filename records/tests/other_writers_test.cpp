// Who else shares a group, asked while the process is out of descriptors.
#include "other_writers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace corv {
namespace {

// The primary group of some local account other than `me`.
std::optional<gid_t> group_of_another_account(uid_t me) {
  std::optional<gid_t> gid;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    if (pw->pw_uid != me) {
      gid = pw->pw_gid;
      break;
    }
  }
  ::endpwent();
  return gid;
}

// Asked in a child whose every descriptor is taken; it exits with 1 for
// "another account has it" plus 2 when the shortage was named.
void ask_out_of_descriptors(gid_t gid, uid_t me) {
  const rlimit small{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &small) != 0) std::_Exit(100);
  for (;;) {
    if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) break;
  }
  if (errno != EMFILE) std::_Exit(101);
  int passing = 0;
  const bool other = another_account_has_primary_group(gid, me, passing);
  std::_Exit((other ? 1 : 0) | (passing == EMFILE ? 2 : 0));
}

TEST(OtherAccounts, AShortageIsNoVerdictOnAGroup) {
  const uid_t me = ::getuid();
  const auto theirs = group_of_another_account(me);
  if (!theirs) GTEST_SKIP() << "no other local account";
  // Another account's group and one that nobody has: with room to read,
  // the end of the list is a verdict either way.
  constexpr gid_t kNobodysGroup = 3999999;
  for (const gid_t gid : {*theirs, kNobodysGroup}) {
    int passing = 0;
    EXPECT_EQ(another_account_has_primary_group(gid, me, passing), gid == *theirs) << gid;
    EXPECT_EQ(passing, 0) << gid;
    // Out of descriptors the accounts cannot be read: the group counts as
    // shared and the shortage is named, whichever group it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ask_out_of_descriptors(gid, me), ::testing::ExitedWithCode(3), "") << gid;
  }
}

}  // namespace
}  // namespace corv
