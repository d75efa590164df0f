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
    EXPECT_GE(b.http_connections, 2);
    EXPECT_GE(b.http_downloads, 2);
    EXPECT_GE(b.clients, 4);
    // A quarter of a small limit, and at least 32 descriptors, stay with
    // the service's own files and the torrent session's sockets: no share
    // takes them, the clients' share included.
    EXPECT_GE(b.service, std::min<long>(std::max<long>(b.limit / 4, 32), 256));
    const int shares = b.data_files + b.connections + b.http_connections * kDescriptorsPerHttpConnection +
                       b.http_downloads * kDescriptorsPerHttpDownload + b.clients;
    EXPECT_LE(shares, b.limit - b.service);
  }
  // Within libtorrent's own defaults once the limit is generous.
  EXPECT_EQ(open_files_budget(1L << 20).connections, 200);
  EXPECT_EQ(open_files_budget(1L << 20).data_files, 128);
  // Two downloads at the settings' most connections each; at a generous
  // limit, every download the settings allow at its most connections.
  EXPECT_EQ(open_files_budget(1024).http_connections, 64);
  EXPECT_EQ(open_files_budget(1L << 20).http_connections, 32 * 32);
  EXPECT_EQ(open_files_budget(256).http_connections, 16);
  // The files of running HTTP downloads: a few at a small limit, every
  // download the scheduler may run at a generous one.
  EXPECT_EQ(open_files_budget(256).http_downloads, 8);
  EXPECT_EQ(open_files_budget(1L << 20).http_downloads, 32);
}

}  // namespace
}  // namespace corv
