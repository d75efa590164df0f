#pragma once
// The torrent data files the session keeps open, for all torrents together.
// However many torrents and files there are, at most `capacity` of them stay
// open; the least recently used is closed first. A descriptor handed out is
// pinned until its lease ends, so a read or write on one worker never finds
// it closed by another worker making room. When every open file is pinned
// the pool opens one more for a while rather than failing the torrent: it
// then holds at most `capacity` plus one per running job. No libtorrent here.
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace corv {

class FilePool {
  struct Entry {
    const void* owner;
    int file;
    int fd;
    int write_error;  // why it is open for reading alone; 0 when writable
    int pins = 0;
    bool dropped = false;  // its owner closed its files while it was pinned
  };
  using Entries = std::list<Entry>;

 public:
  explicit FilePool(std::size_t capacity);
  ~FilePool();
  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;

  // A pinned descriptor; empty when the pool did not hold the file.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    explicit operator bool() const { return pool_ != nullptr; }
    int fd() const { return entry_->fd; }
    // Why the file is open for reading alone, or 0 when it is writable.
    int write_error() const { return entry_->write_error; }

   private:
    friend class FilePool;
    Lease(FilePool* pool, Entries::iterator entry) : pool_(pool), entry_(entry) {}
    FilePool* pool_ = nullptr;
    Entries::iterator entry_{};
  };

  // The descriptor of file `file` of `owner` when the pool holds it.
  Lease find(const void* owner, int file);
  // Takes over `fd`, just opened for that file, and pins it; closes the
  // least recently used unpinned files beyond the capacity. `write_error`:
  // why it could be opened for reading alone (0: writable).
  Lease add(const void* owner, int file, int fd, int write_error = 0);
  // Closes every file of `owner` (one still pinned once its lease ends).
  void close_owner(const void* owner);

  // Descriptors the pool holds now.
  std::size_t open_count() const;

 private:
  struct Key {
    const void* owner;
    int file;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };

  void release(Entries::iterator entry);
  // Unpinned entries beyond the capacity, least recently used first, taken
  // out of the pool; their descriptors are closed by the caller, outside
  // the lock.
  void trim(std::vector<int>& closing);

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards what follows
  Entries lru_;               // least recently used first
  Entries dropped_;           // pinned while their owner closed its files
  std::unordered_map<Key, Entries::iterator, KeyHash> index_;
};

}  // namespace corv
