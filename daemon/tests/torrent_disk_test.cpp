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
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// A worker held inside a job until the test lets it go, as a slow disk
// holds it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

// Stands for the torrent or peer connection a completion handler keeps
// alive: tells the thread it dies on.
class DiesOn {
 public:
  ~DiesOn() { where_.set_value(std::this_thread::get_id()); }
  std::future<std::thread::id> thread() { return where_.get_future(); }

 private:
  std::promise<std::thread::id> where_;
};

// Where each of these handler's objects died, once the network thread
// ended: they must have died on it.
void expect_died_on(std::vector<std::future<std::thread::id>>& died, std::thread::id network) {
  for (auto& where : died) {
    ASSERT_EQ(where.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(where.get(), network);
  }
}

// The disk I/O as a session runs it: answers on a network thread of its
// own, shut down as libtorrent does it (abort(false) on the network thread,
// then its own hold of the io_context let go). The torrent's one file is
// gone from beneath its root, so that every job meets the root's refusal
// hook, which the test makes slow or throwing.
class TorrentDiskThreads : public ::testing::Test {
 protected:
  static constexpr int kBlock = 16 * 1024;

  void SetUp() override {
    fs::create_directories(dir_.path() / "T");
    auto held = HeldRoot::open(dir_.path() / "T");
    ASSERT_TRUE(held);
    root_ = std::move(held).value();
    ASSERT_EQ(root_->lay_out({TorrentFilePath{"T/data.bin", std::nullopt}}, nullptr), std::nullopt);
    fs::remove(dir_.path() / "T" / "data.bin");
    files_.add_file("T/data.bin", std::int64_t{kBlock} * 4);
    files_.set_piece_length(4 * kBlock);
    files_.set_num_pieces(1);
    roots_->hand_over(lt::info_hash_t(hash_), root_);
    settings_.set_int(lt::settings_pack::aio_threads, 1);
    disk_ = rooted_disk_io(roots_)(ioc_, settings_, counters_);
    storage_ = disk_->new_torrent(lt::storage_params(files_, nullptr, dir_.path().string(), lt::storage_mode_sparse,
                                                     priorities_, hash_),
                                  nullptr);
    network_ = std::thread([this] { ioc_.run(); });
    network_id_ = network_.get_id();
  }

  void TearDown() override {
    if (keep_) shut_down();
    if (network_.joinable()) network_.join();
    storage_.reset();
    disk_.reset();
  }

  // libtorrent's last steps on the network thread; returns once they ran.
  void shut_down() {
    std::promise<void> done;
    lt::post(ioc_, [&] {
      disk_->abort(false);
      keep_.reset();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Shuts down while a worker is held inside a job, then lets it go;
  // whether the network thread then ended.
  bool shut_down_while_held(Gate& held) {
    held.wait_entered();
    shut_down();
    held.open();
    return network_ends();
  }

  // Whether the network thread ended within a while: it ends once nothing
  // is left for it to run. One that would not is stopped, so that a failed
  // test still ends.
  bool network_ends() {
    auto ended = std::async(std::launch::async, [this] { network_.join(); });
    if (ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    ioc_.stop();
    return false;
  }

  test::TempDir dir_;
  std::shared_ptr<HeldRoot> root_;
  lt::file_storage files_;
  const lt::sha1_hash hash_{"0123456789abcdefghij"};
  const lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities_;
  std::shared_ptr<TorrentRoots> roots_ = std::make_shared<TorrentRoots>();
  lt::io_context ioc_;
  std::optional<lt::executor_work_guard<lt::io_context::executor_type>> keep_{lt::make_work_guard(ioc_)};
  lt::settings_pack settings_;
  lt::counters counters_;
  std::unique_ptr<lt::disk_interface> disk_;
  lt::storage_holder storage_;
  std::thread network_;
  std::thread::id network_id_;
};

// A write still on the disk when the session shuts down, and the stop of
// its torrent behind it: both answer, on the network thread, before that
// thread ends (and libtorrent destroys the disk I/O).
TEST_F(TorrentDiskThreads, ShutDownWaitsForASlowWrite) {
  Gate slow;
  root_->on_refusal([&] { slow.pass(); });
  auto written = std::make_shared<std::atomic<int>>(0);
  auto stopped = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<std::thread::id>> died;
  auto torrent = std::make_shared<DiesOn>();
  died.push_back(torrent->thread());
  const std::string block(kBlock, 'x');
  disk_->async_write(storage_, lt::peer_request{lt::piece_index_t(0), 0, kBlock}, block.data(), nullptr,
                     [written, torrent](const lt::storage_error&) { ++*written; }, {});
  torrent = std::make_shared<DiesOn>();
  died.push_back(torrent->thread());
  disk_->async_stop_torrent(storage_, [stopped, torrent] { ++*stopped; });
  torrent.reset();
  ASSERT_TRUE(shut_down_while_held(slow));
  EXPECT_EQ(written->load(), 1);
  EXPECT_EQ(stopped->load(), 1);
  expect_died_on(died, network_id_);
}

// The id of the calling thread as the system knows it.
pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits until the thread `tid` of this process has ended.
bool thread_ended(pid_t tid) {
  const fs::path task = fs::path("/proc/self/task") / std::to_string(tid);
  return torrent_test::eventually([&] { return !fs::exists(task); }, std::chrono::seconds(30));
}

// A write that fails while the session shuts down makes libtorrent stop
// its torrent from the write's handler: that stop comes after the disk
// workers have left, and is answered all the same, so that the network
// thread (and with it the service) still ends.
TEST_F(TorrentDiskThreads, StopSentAfterTheWorkersLeftIsAnswered) {
  Gate slow;
  std::atomic<pid_t> worker{0};
  root_->on_refusal([&] {
    worker = own_tid();
    slow.pass();
  });
  auto stopped = std::make_shared<std::atomic<int>>(0);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::future<std::thread::id>> died;
  auto torrent = std::make_shared<DiesOn>();
  died.push_back(torrent->thread());
  const std::string block(kBlock, 'x');
  disk_->async_write(storage_, lt::peer_request{lt::piece_index_t(0), 0, kBlock}, block.data(), nullptr,
                     [this, stopped, failed, torrent, &worker](const lt::storage_error& err) {
                       *failed = bool(err);
                       // As a torrent's disk error handling pauses it, once
                       // the only worker has gone.
                       EXPECT_TRUE(thread_ended(worker.load()));
                       disk_->async_stop_torrent(storage_, [stopped, torrent] { ++*stopped; });
                     },
                     {});
  torrent.reset();
  ASSERT_TRUE(shut_down_while_held(slow));
  EXPECT_TRUE(failed->load());
  EXPECT_EQ(stopped->load(), 1);
  expect_died_on(died, network_id_);
}

// Reads and hashes still queued at shut-down go unanswered; what their
// handlers hold dies on the network thread, not on the worker.
TEST_F(TorrentDiskThreads, DroppedJobsHandlersDieOnTheNetworkThread) {
  Gate slow;
  root_->on_refusal([&] { slow.pass(); });
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<std::thread::id>> died;
  const std::string block(kBlock, 'x');
  disk_->async_write(storage_, lt::peer_request{lt::piece_index_t(0), 0, kBlock}, block.data(), nullptr,
                     [](const lt::storage_error&) {}, {});
  auto peer = std::make_shared<DiesOn>();
  died.push_back(peer->thread());
  disk_->async_read(storage_, lt::peer_request{lt::piece_index_t(0), 0, kBlock},
                    [answered, peer](lt::disk_buffer_holder, const lt::storage_error&) { ++*answered; }, {});
  peer.reset();
  auto torrent = std::make_shared<DiesOn>();
  died.push_back(torrent->thread());
  disk_->async_hash(storage_, lt::piece_index_t(0), {}, lt::disk_interface::v1_hash,
                    [answered, torrent](lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&) {
                      ++*answered;
                    });
  torrent.reset();
  ASSERT_TRUE(shut_down_while_held(slow));
  EXPECT_EQ(answered->load(), 0);
  expect_died_on(died, network_id_);
}

// Whatever a job throws becomes its storage error: the torrent hears of
// it, the service goes on.
TEST_F(TorrentDiskThreads, ThrowingJobAnswersWithAStorageError) {
  root_->on_refusal([] { throw std::runtime_error("thrown inside a job"); });
  std::promise<lt::storage_error> answer;
  disk_->async_read(storage_, lt::peer_request{lt::piece_index_t(0), 0, kBlock},
                    [&](lt::disk_buffer_holder, const lt::storage_error& err) { answer.set_value(err); }, {});
  auto got = answer.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const lt::storage_error err = got.get();
  EXPECT_TRUE(err.ec);
  EXPECT_EQ(err.operation, lt::operation_t::exception);
  // The worker is still there for the next job.
  std::promise<void> released;
  disk_->async_release_files(storage_, [&] { released.set_value(); });
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace corv
