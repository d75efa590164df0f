#pragma once
// The file or folder that holds one torrent's data, held by its identity
// from the moment the item places it, with the identity of every file the
// item made beneath it. The session's disk I/O reaches the data only
// through this: each use finds the root by its name and takes it only when
// it is the very file or folder placed, each file is opened beneath it, no
// link followed, and used only when it is the very file the item made,
// whatever has since happened to the names or modes inside the item's
// folder. No descriptor is kept between uses, so a torrent costs none of
// its own however many seed at once. No libtorrent or asio here.
#include "corv/result.hpp"
#include "torrent_paths.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corv {

class HeldRoot {
 public:
  // Opens `root` without following a link. It must be a folder, or a
  // regular file with a single link, of this user's. Error: the refusal
  // text for the item; `shortage`, when given, is told whether it failed
  // only for a passing shortage (the open-files limit, memory), which a
  // later try may not meet.
  static Result<std::shared_ptr<HeldRoot>, std::string> open(const std::filesystem::path& root,
                                                             bool* shortage = nullptr);
  ~HeldRoot();
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

  // Where the item placed it: the destination folder joined with its name.
  const std::filesystem::path& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }
  bool is_folder() const { return folder_; }

  // Makes what the torrent needs beneath a folder root: its folders (real
  // folders of ours, made where missing), its files (made empty, with
  // O_EXCL) and its link entries. A file that is already there is taken
  // only when it is the one `known` records for its path (paths as in
  // `files`, relative to the destination folder); with `known` absent (a
  // record written before files were recorded) a plain file of ours that
  // nobody else may write is taken as the item's. Nothing to make for a
  // one-file root, which is the file. Only the folders on the way to the
  // file at hand are held open. The refusal text, or nothing; the
  // identities are then in files(). A lay-out that fails takes back what it
  // made: its empty files, its links and its folders once empty.
  // `shortage`, when given, is told whether it failed only for a passing
  // shortage.
  std::optional<std::string> lay_out(const std::vector<TorrentFilePath>& files, const KnownFiles* known,
                                     bool* shortage = nullptr);
  // Takes back what the last lay-out made, as a failed one does: for a
  // start that gives the root up before any torrent used it.
  void take_back_lay_out();
  // Removes the root from its destination folder while it is still the one
  // held and holds nothing (an empty folder, an empty file): the fresh name
  // a start reserved and could not use, which a retry would otherwise pass
  // over for the next free variant.
  void discard();
  // Every file of the item by its path relative to the destination folder.
  KnownFiles files() const;

  // What the disk I/O gets for one file of the item: a descriptor of the
  // very file laid out under `path` (read-write where the file allows it,
  // else read-only), or the error number; a file that is no longer there
  // under that name, or not the one made, is refused (refuse() is called
  // with the reason).
  struct Opened {
    int fd = -1;
    int error = 0;
    // Why the file is open for reading alone (EROFS, EACCES...), or 0
    // when it is open for writing too.
    int write_error = 0;
  };
  Opened open_file(const std::string& path);

  // The first reason the torrent must stop that the disk I/O found; the
  // hook is told of it at once, on the disk I/O's thread.
  void refuse(const std::string& reason);
  std::optional<std::string> refusal() const;
  // Forgets the refusal: a new start that takes the root over lays it out
  // again, which looks anew at what the refusal was about.
  void clear_refusal();
  void on_refusal(std::function<void()> hook);

  // Why a torrent on this root must stop now: a refusal of the disk I/O, or
  // the root's name in its destination folder no longer leading to it
  // (moved, deleted or swapped), which the item's status shows. Nothing
  // while both hold. The text is the item's error.
  std::optional<std::string> problem() const;
  // The first file of the item that its name no longer leads to, as the
  // item's error; looked at once, when the torrent finishes, so that a
  // download never ends as done while its data lies elsewhere.
  std::optional<std::string> moved_file() const;

 private:
  HeldRoot() = default;
  static Result<std::shared_ptr<HeldRoot>, std::string> open_held(const std::filesystem::path& root, bool& shortage);
  std::string moved_text(const std::string& rel, bool folder) const;
  // An O_PATH descriptor of the root when its name still leads to it;
  // else -1 with errno set (EXDEV: something else goes by its name).
  int reach() const;
  // A one-file root's data, opened by its name and taken only when it is
  // the very file placed.
  Opened open_data_file() const;

  std::filesystem::path path_;
  FileIdentity identity_;
  bool folder_ = false;
  struct LaidOut;  // what the last lay-out made

  mutable std::mutex mutex_;  // guards what follows
  KnownFiles files_;
  std::unique_ptr<LaidOut> laid_out_;
  std::optional<std::string> refusal_;
  std::function<void()> hook_;
};

}  // namespace corv
