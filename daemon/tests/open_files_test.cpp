// The shares of the open-files limit always leave the service room of its
// own, however low or high the limit.
#include "open_files.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

TEST(OpenFilesBudget, SharesLeaveTheServiceRoom) {
  for (const long limit : {64L, 256L, 1024L, 4096L, 524288L, 1L << 30}) {
    SCOPED_TRACE(limit);
    const OpenFilesBudget b = open_files_budget(limit);
    EXPECT_GE(b.data_files, 2);
    EXPECT_GE(b.connections, 2);
    // At least 16 descriptors, and a quarter of a small limit, stay free of
    // torrent files and peers.
    EXPECT_LE(b.data_files + b.connections, b.limit - std::min<long>(std::max<long>(b.limit / 4, 16), 256));
  }
  // Within libtorrent's own defaults once the limit is generous.
  EXPECT_EQ(open_files_budget(1L << 20).connections, 200);
  EXPECT_EQ(open_files_budget(1L << 20).data_files, 128);
}

}  // namespace
}  // namespace corv
