// One pool of open data files for the whole torrent session.
#include "torrent_file_pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace corv {

// Entries live in lru_, with index_ finding them by owner and file number and pins counting the
// leases on each. find and add move an entry to the back, pin it and hand out a Lease, whose end
// calls release. close_owner takes pinned entries out of the index into dropped_, where the last
// release closes them. One mutex guards all of this; outside the destructor, descriptors are
// gathered under the lock and closed after it.
FilePool::Lease::Lease(Lease&& o) noexcept : pool_(o.pool_), entry_(o.entry_) { o.pool_ = nullptr; }

FilePool::Lease& FilePool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The old pin must go before its entry is overwritten, or that file could never be closed by
    // trim.
    if (pool_ != nullptr) pool_->release(entry_);
    pool_ = o.pool_;
    entry_ = o.entry_;
    o.pool_ = nullptr;
  }
  return *this;
}

FilePool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->release(entry_);
}

std::size_t FilePool::KeyHash::operator()(const Key& k) const noexcept {
  return std::hash<const void*>()(k.owner) ^ (std::hash<int>()(k.file) * 0x9E3779B97F4A7C15ULL);
}

FilePool::FilePool(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

// Leases hold a bare pointer to the pool, so they must all have ended by now.
FilePool::~FilePool() {
  for (const Entry& e : lru_) ::close(e.fd);
  for (const Entry& e : dropped_) ::close(e.fd);
}

FilePool::Lease FilePool::find(const void* owner, int file) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(Key{owner, file});
  if (it == index_.end()) return {};
  // splice moves the node itself, so the iterators in index_ and in leases stay valid.
  lru_.splice(lru_.end(), lru_, it->second);
  ++it->second->pins;
  return Lease(this, it->second);
}

FilePool::Lease FilePool::add(const void* owner, int file, int fd, int write_error) {
  std::vector<int> closing;
  Lease lease;
  {
    std::lock_guard lock(mutex_);
    const auto [it, fresh] = index_.try_emplace(Key{owner, file});
    if (fresh) {
      it->second = lru_.insert(lru_.end(), Entry{owner, file, fd, write_error});
    } else {  // opened meanwhile for the same file: one is enough
      closing.push_back(fd);
      lru_.splice(lru_.end(), lru_, it->second);
    }
    // Pinned before trim runs, so the entry just handed out cannot be the one closed.
    ++it->second->pins;
    // lease is still empty here, so the assignment does not call release, which would lock mutex_
    // again.
    lease = Lease(this, it->second);
    trim(closing);
  }
  for (const int c : closing) ::close(c);
  return lease;
}

void FilePool::close_owner(const void* owner) {
  std::vector<int> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto it = lru_.begin(); it != lru_.end();) {
      const auto next = std::next(it);
      if (it->owner == owner) {
        // Out of the index, a pinned entry is no longer found, and a later add for the same key
        // starts a new one.
        index_.erase(Key{it->owner, it->file});
        if (it->pins > 0) {
          it->dropped = true;
          dropped_.splice(dropped_.end(), lru_, it);
        } else {
          closing.push_back(it->fd);
          lru_.erase(it);
        }
      }
      it = next;
    }
  }
  for (const int c : closing) ::close(c);
}

std::size_t FilePool::open_count() const {
  std::lock_guard lock(mutex_);
  return lru_.size() + dropped_.size();
}

void FilePool::release(Entries::iterator entry) {
  std::vector<int> closing;
  {
    std::lock_guard lock(mutex_);
    if (--entry->pins > 0) return;
    if (entry->dropped) {
      closing.push_back(entry->fd);
      dropped_.erase(entry);
    } else if (lru_.size() > capacity_) {  // opened beyond the capacity while all were pinned
      trim(closing);
    }
  }
  for (const int c : closing) ::close(c);
}

void FilePool::trim(std::vector<int>& closing) {
  // With capacity 2 and three entries, the oldest pinned, the second is closed and the loop stops.
  for (auto it = lru_.begin(); lru_.size() > capacity_ && it != lru_.end();) {
    const auto next = std::next(it);
    if (it->pins == 0) {
      closing.push_back(it->fd);
      index_.erase(Key{it->owner, it->file});
      lru_.erase(it);
    }
    it = next;
  }
}

}  // namespace corv
