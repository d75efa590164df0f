// A folder on a device that fails every request: the failure is told with
// its reason at once, never waited out as a shortage.
#include "torrent_paths.hpp"
#include "failing_device.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

TEST(FailingDevice, TorrentFolderOnItFailsWithItsReason) {
  FailingDevice device;
  if (!device.mounted()) GTEST_SKIP() << "a user-space file system cannot be mounted here";
  for (const auto& dest : {device.path(), device / "dl"}) {
    SCOPED_TRACE(dest.string());
    const auto problem = torrent_folder_check(dest);
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->passing) << problem->text;
    EXPECT_EQ(problem->text, "Torrent recusado: não foi possível examinar \"" + device.path().string() +
                                 "\": Input/output error (os error 5).");
  }
}

}  // namespace
}  // namespace corv::test
