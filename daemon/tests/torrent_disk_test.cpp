// The session's disk I/O and its pool of open data files, driven directly
// as libtorrent drives them.
#include "torrent_disk.hpp"
#include "torrent_file_pool.hpp"
#include "torrent_root.hpp"
#include "temp_dir.hpp"
#include "torrent_peers.hpp"

#include <gtest/gtest.h>
#include <libtorrent/aux_/vector.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/storage_defs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace corv {
namespace {

namespace fs = std::filesystem;

int fresh_fd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(TorrentFilePool, BoundedAndNeverClosesAFileInUse) {
  FilePool pool(2);
  const int a = 0, b = 0;  // two owners
  {
    FilePool::Lease busy = pool.add(&a, 0, fresh_fd());
    const int busy_fd = busy.fd();
    // The others make room for each other; the busy one stays.
    for (int f = 1; f < 6; ++f) {
      pool.add(&a, f, fresh_fd());
      EXPECT_LE(pool.open_count(), 2u);
    }
    EXPECT_TRUE(is_open(busy_fd));
    EXPECT_FALSE(pool.find(&a, 1));  // the least recently used went first
    EXPECT_TRUE(pool.find(&a, 5));
    // All pinned: one more opens for a while, and goes when unpinned.
    {
      FilePool::Lease second = pool.find(&a, 5);
      FilePool::Lease third = pool.add(&b, 0, fresh_fd());
      EXPECT_EQ(pool.open_count(), 3u);
    }
    EXPECT_EQ(pool.open_count(), 2u);
    // An owner's files are closed at once, the busy one once it is done.
    pool.close_owner(&a);
    EXPECT_TRUE(is_open(busy_fd));
    EXPECT_FALSE(pool.find(&a, 0));
    EXPECT_EQ(pool.open_count(), 1u);
  }
  EXPECT_EQ(pool.open_count(), 0u);
}

// Writes still queued when the session shuts down reach the file, and
// nothing keeps the torrent's storage (and with it its root) alive after.
TEST(TorrentDiskIo, WritesQueuedAtShutdownReachTheFile) {
  test::TempDir dir;
  constexpr int kBlock = 16 * 1024;
  constexpr int kBlocks = 256;
  fs::create_directories(dir.path() / "T");
  auto held = HeldRoot::open(dir.path() / "T");
  ASSERT_TRUE(held);
  std::shared_ptr<HeldRoot> root = std::move(held).value();
  ASSERT_EQ(root->lay_out({TorrentFilePath{"T/data.bin", std::nullopt}}, nullptr), std::nullopt);

  lt::file_storage files;
  files.add_file("T/data.bin", std::int64_t{kBlock} * kBlocks);
  files.set_piece_length(4 * kBlock);
  files.set_num_pieces(kBlocks / 4);
  const lt::sha1_hash hash("0123456789abcdefghij");
  auto roots = std::make_shared<TorrentRoots>();
  roots->hand_over(lt::info_hash_t(hash), root);

  const std::string data = torrent_test::random_bytes(std::size_t{kBlock} * kBlocks, 7);
  lt::io_context ioc;
  lt::settings_pack settings;
  settings.set_int(lt::settings_pack::aio_threads, 1);
  lt::counters counters;
  std::unique_ptr<lt::disk_interface> disk = rooted_disk_io(roots)(ioc, settings, counters);
  {
    const std::string save_path = dir.path().string();
    const lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
    lt::storage_holder storage = disk->new_torrent(
        lt::storage_params(files, nullptr, save_path, lt::storage_mode_sparse, priorities, hash), nullptr);
    for (int i = 0; i < kBlocks; ++i) {
      const lt::peer_request r{lt::piece_index_t(i / 4), (i % 4) * kBlock, kBlock};
      disk->async_write(storage, r, data.data() + std::size_t{kBlock} * static_cast<std::size_t>(i), nullptr,
                        [](const lt::storage_error&) {}, {});
    }
    disk->abort(true);
  }
  EXPECT_EQ(root.use_count(), 1);
  disk.reset();
  std::ifstream in(dir.path() / "T" / "data.bin", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), data.size());
  EXPECT_TRUE(written == data);
}

}  // namespace
}  // namespace corv
