#include "corv/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace corv {
namespace {

// A passing shortage is waited out; anything else is a verdict told with its
// reason, a failing device among them.
TEST(OsError, PassingShortagesAreOnlyTheSystemsOwn) {
  const struct {
    int errnum;
    bool passing;
  } cases[] = {
      {EMFILE, true}, {ENFILE, true},  {ENOMEM, true},  {ENOBUFS, true}, {EAGAIN, true},  {EWOULDBLOCK, true},
      {EINTR, true},  {EIO, false},    {ENOSPC, false}, {EDQUOT, false}, {EROFS, false},  {EACCES, false},
      {EPERM, false}, {ENOENT, false}, {ENOTDIR, false}, {ELOOP, false}, {EEXIST, false}, {ENXIO, false},
      {ENODEV, false}, {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_passing_error(c.errnum), c.passing) << os_error_text(c.errnum);
}

TEST(OsError, TextNamesTheReasonAndItsNumber) {
  EXPECT_EQ(os_error_text(EIO), "Input/output error (os error 5)");
  EXPECT_EQ(os_error_text(EMFILE), "Too many open files (os error 24)");
}

}  // namespace
}  // namespace corv
