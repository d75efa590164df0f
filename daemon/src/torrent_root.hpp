#pragma once
// The file or folder that holds one torrent's data, held open from the
// moment the item places it, and the check that keeps a running torrent on
// it. libtorrent opens a torrent's files by name whenever it pleases, for
// every piece a peer asks for; given a link of the service's own to this
// handle as the way in, those names lead into the data the item created,
// not into whatever someone may since have put under its name in the
// destination folder. No libtorrent or asio here.
#include "corv/result.hpp"
#include "torrent_paths.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corv {

// The service's folder of those links, "pins" in the torrent folder, held
// open while any root is pinned: made (without what an earlier run left) for
// the first one, removed with the last one.
class PinFolder {
 public:
  explicit PinFolder(std::filesystem::path dir);
  ~PinFolder();
  PinFolder(const PinFolder&) = delete;
  PinFolder& operator=(const PinFolder&) = delete;

 private:
  friend class HeldRoot;
  // A fresh, empty subfolder: its name and the folder's descriptor.
  // Nothing when the folder cannot be made or is not ours alone.
  std::optional<std::pair<std::string, int>> acquire();
  void release(const std::string& sub, const std::string& link);

  std::filesystem::path dir_;
  std::mutex mutex_;
  int fd_ = -1;
  std::size_t users_ = 0;
  std::uint64_t next_ = 0;
  bool cleared_ = false;  // an earlier run's leftovers are gone
};

class HeldRoot {
 public:
  // Opens `root` without following a link. It must be a folder, or a
  // regular file with a single link, of this user's. Error: the refusal
  // text for the item.
  static Result<std::shared_ptr<HeldRoot>, std::string> open(const std::filesystem::path& root);
  ~HeldRoot();  // the link goes first, then the handle
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

  // Where the item placed it: the destination folder joined with its name.
  const std::filesystem::path& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }

  // The folder to give libtorrent as the save path: a subfolder of `pins`
  // holding one link, named as the root, to this handle, so that no name in
  // the destination folder is looked up again. `dest` itself where no such
  // link can be made (no /proc): the data is then reached by name, guarded
  // only by problem(). The same answer on every call.
  std::filesystem::path save_path(const std::shared_ptr<PinFolder>& pins, const std::filesystem::path& dest);

  // Why a torrent on this root must stop now: its name in `dest` no longer
  // leads to it (moved, deleted or swapped), or the way to `dest`, and to
  // the root itself when it is a folder, no longer passes the folder rule
  // (torrent_folder_problem). Nothing while both hold. The text is the
  // item's error.
  std::optional<std::string> problem(const std::filesystem::path& dest) const;

 private:
  HeldRoot() = default;

  std::filesystem::path path_;
  int fd_ = -1;  // O_PATH
  FileIdentity identity_;
  bool folder_ = false;
  std::mutex mutex_;  // guards the pin below
  bool pinned_ = false;
  std::shared_ptr<PinFolder> pins_;
  std::string sub_;  // the pin's subfolder of pins_
  std::filesystem::path save_path_;
};

}  // namespace corv
