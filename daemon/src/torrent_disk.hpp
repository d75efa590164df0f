#pragma once
// The session's disk I/O. libtorrent's own storage opens every file by its
// name below the save path, whenever a piece is read or written; a name
// that someone swapped for a link would lead it into any file of the user.
// This one reaches the data only through the item's HeldRoot: every file is
// opened beneath the item's own root, no link followed, and used only when it is
// the very file the item made. A torrent whose root was not handed over
// (a magnet's metadata lookup) gets no file at all. Part of the torrent
// bridge: libtorrent (Boost.Asio) here, never standalone asio.
#include "torrent_root.hpp"

#include <libtorrent/error_code.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/session_params.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace corv {

// Which root each torrent's data lies in, by info hash: filled by the
// bridge before it adds a torrent for download, read by the disk I/O when
// libtorrent makes the torrent's storage.
class TorrentRoots {
 public:
  void hand_over(const lt::info_hash_t& hashes, const std::shared_ptr<HeldRoot>& root);
  // Forgets the hand-over of `root`, not a newer one of the same torrent.
  void take_back(const lt::info_hash_t& hashes, const HeldRoot& root);
  // The root for the hash libtorrent names a storage by (v1, or the
  // truncated v2 of a v2 torrent); null when none was handed over.
  std::shared_ptr<HeldRoot> find(const lt::sha1_hash& hash) const;

 private:
  mutable std::mutex mutex_;
  std::map<lt::sha1_hash, std::weak_ptr<HeldRoot>> roots_;
};

// Whether the engine's error is a system error of a passing shortage (the
// open-files limit reached, memory short): waited out, never a verdict.
bool is_shortage(const lt::error_code& ec);

// The constructor to put into lt::session_params::disk_io_constructor.
lt::disk_io_constructor_type rooted_disk_io(std::shared_ptr<TorrentRoots> roots);

}  // namespace corv
