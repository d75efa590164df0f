// The session's disk I/O: the item's own files, through its held root.
//
// Jobs of one torrent run one after another, in the order libtorrent gave
// them, on a small pool of threads shared by all torrents: libtorrent asks
// for a piece's hash as soon as the piece's last block is handed over for
// writing, and the order alone makes the hash see every block, without a
// store of blocks still on their way. Reads for peers and hashing thereby
// stay off the network thread, as with libtorrent's own storage.
#include "torrent_disk.hpp"

#include "corv/os_error.hpp"
#include "open_files.hpp"
#include "torrent_file_pool.hpp"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/storage_defs.hpp>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace corv {

void TorrentRoots::hand_over(const lt::info_hash_t& hashes, const std::shared_ptr<HeldRoot>& root) {
  std::lock_guard lock(mutex_);
  // libtorrent names a storage by the v1 hash, or by the truncated v2 one;
  // a hybrid torrent may come by either.
  if (hashes.has_v1()) roots_[hashes.v1] = root;
  if (hashes.has_v2()) roots_[lt::sha1_hash(hashes.v2.data())] = root;
}

void TorrentRoots::take_back(const lt::info_hash_t& hashes, const HeldRoot& root) {
  std::lock_guard lock(mutex_);
  const auto forget = [&](const lt::sha1_hash& h) {
    const auto it = roots_.find(h);
    if (it == roots_.end()) return;
    const auto held = it->second.lock();
    if (!held || held.get() == &root) roots_.erase(it);
  };
  if (hashes.has_v1()) forget(hashes.v1);
  if (hashes.has_v2()) forget(lt::sha1_hash(hashes.v2.data()));
}

std::shared_ptr<HeldRoot> TorrentRoots::find(const lt::sha1_hash& hash) const {
  std::lock_guard lock(mutex_);
  const auto it = roots_.find(hash);
  return it == roots_.end() ? nullptr : it->second.lock();
}

bool is_shortage(const lt::error_code& ec) {
  const auto& c = ec.category();
  return (c == lt::system_category() || c == lt::generic_category()) && is_passing_error(ec.value());
}

namespace {

constexpr int kBlock = lt::default_block_size;

lt::storage_error failure(int err, lt::operation_t op, lt::file_index_t file = lt::file_index_t{-1}) {
  return lt::storage_error(lt::error_code(err, lt::generic_category()), file, op);
}

// What a job's disk work throws (an allocation, a text being formatted)
// ends its torrent with a storage error, as libtorrent's own disk I/O has
// it, never the service.
template <class Work>
void guarded(lt::storage_error& err, Work&& work) noexcept {
  try {
    work();
  } catch (const std::bad_alloc&) {
    err = failure(ENOMEM, lt::operation_t::exception);
  } catch (const lt::system_error& e) {
    err = lt::storage_error(e.code(), lt::operation_t::exception);
  } catch (const std::system_error& e) {
    err = failure(e.code().value() != 0 ? e.code().value() : EIO, lt::operation_t::exception);
  } catch (...) {
    err = failure(EIO, lt::operation_t::exception);
  }
}

// The way back to the network thread for one job. It keeps the network
// thread's io_context running from the job's submission until its answer
// has run there: at shut-down libtorrent lets its own hold of the
// io_context go right after abort(false) and destroys this disk I/O once
// the io_context runs out of work, so an answer posted after that would
// never run, and the torrent it keeps alive would outlive the disk I/O.
class Reply {
 public:
  explicit Reply(lt::io_context& ioc) : busy_(lt::make_work_guard(ioc)) {}

  // Posts `answer`; the handler it holds (a torrent's, a peer's) runs and
  // dies on the network thread, never on a worker.
  template <class Answer>
  void operator()(Answer&& answer) {
    auto executor = busy_.get_executor();
    lt::post(executor, [answer = std::forward<Answer>(answer), busy = std::move(busy_)]() mutable { answer(); });
  }

 private:
  lt::executor_work_guard<lt::io_context::executor_type> busy_;
};

// A job of a torrent's queue: `run(false)` does its work on a worker and
// posts the answer through the Reply it holds; `run(true)` does none of it
// and answers at once with operation_aborted, for a job that comes after
// the shut-down began. `flush` marks what must still run when the session
// shuts down (the data handed over for writing, the release of the files).
struct Job {
  std::function<void(bool aborted)> run;
  bool flush = false;
};

// The work of a job, or, for a job that came after the shut-down began,
// the answer libtorrent's own disk I/O gives such a job.
template <class Work>
void unless_aborted(bool aborted, lt::storage_error& err, Work&& work) noexcept {
  if (aborted) {
    err = lt::storage_error(lt::error_code(boost::asio::error::operation_aborted), lt::operation_t::unknown);
    return;
  }
  guarded(err, std::forward<Work>(work));
}

// One torrent's files and its queue of jobs. A storage without a root (a
// magnet's metadata lookup) has no files: it reads zeros, writes nowhere and
// finds no data, all without an error, so nothing names a file it never had.
class Storage {
 public:
  Storage(const lt::storage_params& p, std::shared_ptr<HeldRoot> root, std::shared_ptr<FilePool> pool)
      : files_(p.mapped_files != nullptr ? *p.mapped_files : p.files), root_(std::move(root)), pool_(std::move(pool)) {}
  ~Storage() { close_all(); }

  const lt::file_storage& files() const { return files_; }

  // Bytes read from (piece, offset); short where a file ends early, with
  // file_too_short as libtorrent's own storage says it.
  int read(lt::piece_index_t piece, int offset, char* buf, int len, lt::storage_error& err) {
    return transfer(piece, offset, buf, len, false, err);
  }
  void write(lt::piece_index_t piece, int offset, char* buf, int len, lt::storage_error& err) {
    transfer(piece, offset, buf, len, true, err);
  }

  // Whether any file already holds data: a start over earlier data checks
  // it piece by piece.
  bool any_data(lt::storage_error& err) {
    if (!root_) return false;
    for (const lt::file_index_t i : files_.file_range()) {
      if (files_.pad_file_at(i) || files_.file_size(i) == 0) continue;
      const FilePool::Lease file = open(i, err);
      if (!file) return false;
      struct stat st {};
      if (::fstat(file.fd(), &st) == 0 && st.st_size > 0) return true;
    }
    return false;
  }

  // A write the disk refused (no space, a read-only disk, no permission, a
  // file too large) leaves libtorrent seeding on in upload mode with no
  // error to show, and the hash of the piece then reads past the end of a
  // file left short. The torrent stops with the system's reason instead;
  // the first reason found stays, a swap included.
  // A shortage (the open-files limit reached) says nothing of the disk:
  // the torrent waits it out instead.
  void write_failed(const lt::storage_error& err) {
    if (root_ && !is_shortage(err.ec)) root_->refuse(fmt::format("Erro no torrent: {}", err.ec.message()));
  }

  void close_all() { pool_->close_owner(this); }

  // The queue: jobs run one at a time, in order.
  std::mutex mutex;
  std::deque<Job> jobs;
  bool scheduled = false;

 private:
  int transfer(lt::piece_index_t piece, int offset, char* buf, int len, bool writing, lt::storage_error& err) {
    if (!root_) {
      if (!writing) std::memset(buf, 0, static_cast<std::size_t>(len));
      return len;
    }
    int done = 0;
    for (const lt::file_slice& slice : files_.map_block(piece, offset, len)) {
      char* at = buf + done;
      const auto size = static_cast<std::size_t>(slice.size);
      if (files_.pad_file_at(slice.file_index)) {  // zeros, never on disk
        if (!writing) std::memset(at, 0, size);
        done += static_cast<int>(size);
        continue;
      }
      // Pinned until the slice is moved: no other worker closes it meanwhile.
      const FilePool::Lease file = open(slice.file_index, err);
      if (!file) return done;
      if (writing && file.write_error() != 0) {
        // Open for reading alone (a read-only disk, no permission): the
        // write fails with the reason the file could not be opened for it.
        err = failure(file.write_error(), lt::operation_t::file_write, slice.file_index);
        return done;
      }
      const int fd = file.fd();
      std::size_t moved = 0;
      while (moved < size) {
        const off_t pos = static_cast<off_t>(slice.offset) + static_cast<off_t>(moved);
        const ssize_t n = writing ? ::pwrite(fd, at + moved, size - moved, pos) : ::pread(fd, at + moved, size - moved, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          err = n < 0 ? failure(errno, writing ? lt::operation_t::file_write : lt::operation_t::file_read,
                                slice.file_index)
                      : lt::storage_error(lt::errors::file_too_short, slice.file_index,
                                          writing ? lt::operation_t::file_write : lt::operation_t::file_read);
          return done + static_cast<int>(moved);
        }
        moved += static_cast<std::size_t>(n);
      }
      done += static_cast<int>(size);
    }
    return done;
  }

  // The file from the session's pool, or opened anew beneath the root,
  // which checks that it is the very file the item made.
  FilePool::Lease open(lt::file_index_t file, lt::storage_error& err) {
    const int index = static_cast<int>(file);
    if (FilePool::Lease held = pool_->find(this, index)) return held;
    const HeldRoot::Opened opened = root_->open_file(files_.file_path(file));
    if (opened.fd < 0) {
      err = failure(opened.error, lt::operation_t::file_open, file);
      return {};
    }
    return pool_->add(this, index, opened.fd, opened.write_error);
  }

  lt::file_storage files_;  // as renamed for the item
  std::shared_ptr<HeldRoot> root_;
  std::shared_ptr<FilePool> pool_;  // the session's, shared by all torrents
};

class RootedDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface {
 public:
  RootedDiskIo(lt::io_context& ioc, const lt::settings_interface& settings, std::shared_ptr<TorrentRoots> roots)
      : ioc_(ioc),
        settings_(settings),
        roots_(std::move(roots)),
        pool_(std::make_shared<FilePool>(static_cast<std::size_t>(open_files_budget().data_files))) {
    const int threads = std::clamp(settings_.get_int(lt::settings_pack::aio_threads), 1, 4);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  ~RootedDiskIo() override { abort(true); }

  lt::storage_holder new_torrent(const lt::storage_params& p, const std::shared_ptr<void>&) override {
    auto storage = std::make_shared<Storage>(p, roots_->find(p.info_hash), pool_);
    lt::storage_index_t idx{};
    if (free_.empty()) {
      idx = lt::storage_index_t(static_cast<int>(storages_.size()));
      storages_.push_back(std::move(storage));
    } else {
      idx = free_.back();
      free_.pop_back();
      storages_[static_cast<std::size_t>(static_cast<int>(idx))] = std::move(storage);
    }
    return lt::storage_holder(idx, *this);
  }

  // Jobs still queued keep their storage alive until they have run.
  void remove_torrent(lt::storage_index_t idx) override {
    storages_[static_cast<std::size_t>(static_cast<int>(idx))].reset();
    free_.push_back(idx);
  }

  void async_read(lt::storage_index_t idx, const lt::peer_request& r,
                  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                  lt::disk_job_flags_t) override {
    auto s = at(idx);
    submit(s, [this, s, r, handler = std::move(handler), reply = Reply(ioc_)](bool aborted) mutable {
      lt::storage_error err;
      lt::disk_buffer_holder buffer;
      unless_aborted(aborted, err, [&] {
        buffer = lt::disk_buffer_holder(*this, new char[static_cast<std::size_t>(r.length)], r.length);
        const int n = s->read(r.piece, r.start, buffer.data(), r.length, err);
        if (!err && n < r.length) err = lt::storage_error(lt::errors::file_too_short, lt::operation_t::file_read);
      });
      reply([handler = std::move(handler), buffer = std::move(buffer), err]() mutable {
        handler(std::move(buffer), err);
      });
    });
  }

  bool async_write(lt::storage_index_t idx, const lt::peer_request& r, const char* buf,
                   std::shared_ptr<lt::disk_observer> observer,
                   std::function<void(const lt::storage_error&)> handler, lt::disk_job_flags_t) override {
    auto s = at(idx);
    const auto len = static_cast<std::int64_t>(r.length);
    const std::int64_t limit = std::max(settings_.get_int(lt::settings_pack::max_queued_disk_bytes), kBlock);
    const bool exceeded = (queued_ += len) > limit;
    if (exceeded && observer) {
      std::lock_guard lock(observers_mutex_);
      observers_.push_back(std::move(observer));
    }
    submit(s, [this, s, r, limit, data = std::vector<char>(buf, buf + r.length), handler = std::move(handler),
               reply = Reply(ioc_)](bool aborted) mutable {
      lt::storage_error err;
      unless_aborted(aborted, err, [&] { s->write(r.piece, r.start, data.data(), r.length, err); });
      if (err && !aborted) guarded(err, [&] { s->write_failed(err); });
      // Before the answer: once the last answer has run, libtorrent may
      // destroy this disk I/O.
      if ((queued_ -= static_cast<std::int64_t>(data.size())) < limit / 2) wake_observers();
      reply([handler = std::move(handler), err] { handler(err); });
    }, true);
    return exceeded;
  }

  void async_hash(lt::storage_index_t idx, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                  lt::disk_job_flags_t flags,
                  std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> handler) override {
    auto s = at(idx);
    submit(s, [s, piece, v2, flags, handler = std::move(handler), reply = Reply(ioc_)](bool aborted) mutable {
      const bool v1 = bool(flags & lt::disk_interface::v1_hash);
      lt::sha1_hash hash;
      lt::storage_error err;
      unless_aborted(aborted, err, [&] {
        const lt::file_storage& fs = s->files();
        const int size1 = v1 ? fs.piece_size(piece) : 0;
        const int size2 = v2.empty() ? 0 : fs.piece_size2(piece);
        const int blocks1 = (size1 + kBlock - 1) / kBlock;
        const int blocks2 = v2.empty() ? 0 : fs.blocks_in_piece2(piece);
        lt::hasher sha1;
        std::vector<char> buf(kBlock);
        for (int i = 0, offset = 0; i < std::max(blocks1, blocks2) && !err; ++i, offset += kBlock) {
          const int len1 = v1 ? std::min(kBlock, size1 - offset) : 0;
          const int len2 = i < blocks2 ? std::min(kBlock, size2 - offset) : 0;
          const int n = s->read(piece, offset, buf.data(), std::max(len1, len2), err);
          if (len1 > 0) sha1.update(buf.data(), std::min(n, len1));
          if (len2 > 0) v2[static_cast<std::size_t>(i)] = lt::hasher256(buf.data(), std::min(n, len2)).final();
        }
        if (v1) hash = sha1.final();
      });
      reply([handler = std::move(handler), piece, hash, err] { handler(piece, hash, err); });
    });
  }

  void async_hash2(lt::storage_index_t idx, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
                   std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> handler) override {
    auto s = at(idx);
    submit(s, [s, piece, offset, handler = std::move(handler), reply = Reply(ioc_)](bool aborted) mutable {
      lt::sha256_hash hash;
      lt::storage_error err;
      unless_aborted(aborted, err, [&] {
        const int len = std::min(kBlock, s->files().piece_size2(piece) - offset);
        std::vector<char> buf(static_cast<std::size_t>(std::max(len, 0)));
        const int n = len > 0 ? s->read(piece, offset, buf.data(), len, err) : 0;
        hash = lt::hasher256(buf.data(), std::max(n, 0)).final();
      });
      reply([handler = std::move(handler), piece, hash, err] { handler(piece, hash, err); });
    });
  }

  // The data stays where the item placed it: nothing is moved, renamed or
  // deleted through the session.
  void async_move_storage(lt::storage_index_t, std::string path, lt::move_flags_t,
                          std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) override {
    const auto err = failure(ENOTSUP, lt::operation_t::file_rename);
    lt::post(ioc_, [handler = std::move(handler), path = std::move(path), err] {
      handler(lt::status_t::fatal_disk_error, path, err);
    });
  }

  void async_rename_file(lt::storage_index_t, lt::file_index_t index, std::string name,
                         std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) override {
    const auto err = failure(ENOTSUP, lt::operation_t::file_rename, index);
    lt::post(ioc_, [handler = std::move(handler), name = std::move(name), index, err] { handler(name, index, err); });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                          std::function<void(const lt::storage_error&)> handler) override {
    const auto err = failure(ENOTSUP, lt::operation_t::file_remove);
    lt::post(ioc_, [handler = std::move(handler), err] { handler(err); });
  }

  void async_release_files(lt::storage_index_t idx, std::function<void()> handler) override {
    auto s = at(idx);
    submit(s, [s, handler = std::move(handler), reply = Reply(ioc_)](bool aborted) mutable {
      lt::storage_error ignored;
      if (!aborted) guarded(ignored, [&] { s->close_all(); });
      reply([handler = std::move(handler)] {
        if (handler) handler();
      });
    }, true);
  }

  void async_stop_torrent(lt::storage_index_t idx, std::function<void()> handler) override {
    async_release_files(idx, std::move(handler));
  }

  void async_check_files(lt::storage_index_t idx, const lt::add_torrent_params*, lt::aux::vector<std::string, lt::file_index_t>,
                         std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
    auto s = at(idx);
    submit(s, [s, handler = std::move(handler), reply = Reply(ioc_)](bool aborted) mutable {
      lt::storage_error err;
      bool data = false;
      unless_aborted(aborted, err, [&] { data = s->any_data(err); });
      const lt::status_t status =
          err ? lt::status_t::fatal_disk_error : data ? lt::status_t::need_full_check : lt::status_t::no_error;
      reply([handler = std::move(handler), status, err] { handler(status, err); });
    });
  }

  // Every file is written as it comes: there is no part file to move
  // pieces of unwanted files into.
  void async_set_file_priority(lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
                               std::function<void(const lt::storage_error&,
                                                  lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) override {
    lt::post(ioc_, [handler = std::move(handler), prio = std::move(prio)]() mutable {
      handler(lt::storage_error(), std::move(prio));
    });
  }

  void async_clear_piece(lt::storage_index_t, lt::piece_index_t piece,
                         std::function<void(lt::piece_index_t)> handler) override {
    lt::post(ioc_, [handler = std::move(handler), piece] { handler(piece); });
  }

  void update_stats_counters(lt::counters&) const override {}
  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
  void submit_jobs() override {}
  void settings_updated() override {}

  // The writes still queued reach their files before the workers end, as
  // libtorrent asks; reads and hashes nobody waits for any more are dropped.
  // Every job keeps the network thread running until its answer, or its
  // dropped handler, has been there (Reply), so abort(false) need not wait.
  // With `wait`, the queues then go, and with them the storages their
  // jobs held.
  void abort(bool wait) override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_cv_.notify_all();
    {
      // Called on the network thread: the peers still waiting for room in
      // the queue go here, not on a worker.
      std::vector<std::shared_ptr<lt::disk_observer>> waiting;
      std::lock_guard lock(observers_mutex_);
      waiting.swap(observers_);
    }
    if (!wait) return;
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    std::deque<std::shared_ptr<Storage>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(ready_);
    }
    for (const auto& s : storages_) {
      if (!s) continue;
      std::deque<Job> jobs;
      {
        std::lock_guard lock(s->mutex);
        jobs.swap(s->jobs);
        s->scheduled = false;
      }
    }
    for (const auto& s : ready) {
      std::deque<Job> jobs;
      std::lock_guard lock(s->mutex);
      jobs.swap(s->jobs);
    }
  }

  void free_disk_buffer(char* b) override { delete[] b; }

 private:
  std::shared_ptr<Storage> at(lt::storage_index_t idx) const {
    return storages_[static_cast<std::size_t>(static_cast<int>(idx))];
  }

  // Queues the job, or, once the shut-down began, answers it at once: the
  // workers leave as soon as their queues are empty, and a job left behind
  // them (a stop that a failed write's error handling sends) would keep
  // the network thread waiting for its answer for ever. The check and the
  // queueing are one step under the lock the workers leave under.
  void submit(const std::shared_ptr<Storage>& s, std::function<void(bool)> job, bool flush = false) {
    bool late = false;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      late = stopping_.load(std::memory_order_relaxed);
      if (!late) {
        std::lock_guard queue(s->mutex);
        s->jobs.push_back(Job{std::move(job), flush});
        if (!s->scheduled) {
          s->scheduled = true;
          ready_.push_back(s);
          wake = true;
        }
      }
    }
    if (late) {
      Job aborted{std::move(job), flush};
      run(aborted, true);
    } else if (wake) {
      ready_cv_.notify_one();
    }
  }

  // Each worker takes a torrent with jobs waiting and runs a few of them in
  // order; a torrent is in the ready list at most once, so no two workers
  // ever run jobs of one torrent at the same time. Once stopping, the
  // workers run only what must be flushed, and end when nothing is left.
  void work() {
    for (;;) {
      std::shared_ptr<Storage> s;
      bool stopping = false;
      {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        if (ready_.empty()) return;
        stopping = stopping_.load(std::memory_order_relaxed);
        s = std::move(ready_.front());
        ready_.pop_front();
      }
      bool more = true;
      for (int n = 0; (n < 16 || stopping) && more; ++n) {
        Job job;
        {
          std::lock_guard lock(s->mutex);
          if (s->jobs.empty()) {
            s->scheduled = false;
            more = false;
            break;
          }
          job = std::move(s->jobs.front());
          s->jobs.pop_front();
        }
        stopping = stopping || stopping_.load(std::memory_order_relaxed);
        if (job.flush || !stopping) {
          run(job, false);
        } else {
          drop(job);
        }
      }
      if (more) {
        {
          std::lock_guard lock(s->mutex);
          if (s->jobs.empty()) {
            s->scheduled = false;
            continue;
          }
        }
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(s));
        ready_cv_.notify_one();
      }
    }
  }

  // Each job posts its own answer; what still escapes it (an answer that
  // could not be posted) is lost with the job, not the service with it.
  static void run(Job& job, bool aborted) noexcept {
    try {
      job.run(aborted);
    } catch (...) {
    }
  }

  // A job nobody waits for any more goes unanswered, but its handler
  // holds libtorrent's objects: it dies on the network thread.
  void drop(Job& job) noexcept {
    try {
      lt::post(ioc_, [unanswered = std::move(job.run)] {});
    } catch (...) {
    }
  }

  // The observers are peer connections: each one goes over to the network
  // thread, none stays behind on a worker.
  void wake_observers() {
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
      std::lock_guard lock(observers_mutex_);
      waiting.swap(observers_);
    }
    for (auto& o : waiting) lt::post(ioc_, [o = std::move(o)] { o->on_disk(); });
  }

  lt::io_context& ioc_;
  const lt::settings_interface& settings_;
  std::shared_ptr<TorrentRoots> roots_;
  std::shared_ptr<FilePool> pool_;

  // Touched on the network thread only, as libtorrent calls in.
  std::vector<std::shared_ptr<Storage>> storages_;
  std::vector<lt::storage_index_t> free_;

  std::atomic<std::int64_t> queued_{0};  // bytes handed over for writing, not yet written
  std::mutex observers_mutex_;
  std::vector<std::shared_ptr<lt::disk_observer>> observers_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable ready_cv_;
  std::deque<std::shared_ptr<Storage>> ready_;
  std::atomic<bool> stopping_{false};  // set under the mutex, for the wait
  std::vector<std::thread> workers_;
};

}  // namespace

lt::disk_io_constructor_type rooted_disk_io(std::shared_ptr<TorrentRoots> roots) {
  return [roots = std::move(roots)](lt::io_context& ioc, const lt::settings_interface& settings, lt::counters&) {
    return std::unique_ptr<lt::disk_interface>(new RootedDiskIo(ioc, settings, roots));
  };
}

}  // namespace corv
