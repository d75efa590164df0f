#pragma once
// Where a torrent may write: the checks that keep its files inside the
// item's folder, and the record that tells the item's own data from files it
// did not create. No libtorrent or asio here.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

// What tells one file from another: device and inode, and the birth time
// where the file system keeps one, since a freed inode number is soon given
// to the next new file.
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t born_ns = 0;  // 0 where unknown
  bool operator==(const FileIdentity&) const = default;
};

// The identity of `path` below `dirfd` (AT_FDCWD, or a descriptor with an
// empty path for the descriptor's own file), no link followed, with its
// stat; nothing for a link or what cannot be examined.
std::optional<FileIdentity> identity_at(int dirfd, const char* path, struct stat& st);

// One file of a torrent as the session will place it: its path relative to
// the destination folder ("root/sub/file" or just "root"), and for a
// symbolic-link entry the path it points to, relative to the same folder.
struct TorrentFilePath {
  std::string path;
  std::optional<std::string> link_target;
};

// The identity of each file a torrent item made, by its path relative to
// the destination folder ("root/sub/file", or just "root").
using KnownFiles = std::map<std::string, FileIdentity>;

// The parts of a torrent path between its "/" separators, empty ones kept.
std::vector<std::string_view> path_parts(std::string_view path);

// Checks the layout alone: every path starts with `root`, has no empty, "."
// or ".." part and no NUL, and no two files share a path. A link must point
// inside `root`, and no file may lie below a link. The refusal text for the
// item, or nothing when the layout is sound.
std::optional<std::string> torrent_layout_problem(const std::string& root, const std::vector<TorrentFilePath>& files);

// Checks the way to `dest` and `dest` itself under the folder rule of
// corv/folder_trust.hpp (sticky folders such as /tmp are fine), before a
// start puts anything there. The refusal text, or nothing.
std::optional<std::string> torrent_folder_problem(const std::filesystem::path& dest);

// What torrent_folder_check found: the item's text, and whether a folder
// could only not be examined for a passing shortage (the open-files limit,
// memory), which says nothing about the folder: a later try may pass.
struct FolderProblem {
  std::string text;
  bool passing = false;
};
std::optional<FolderProblem> torrent_folder_check(const std::filesystem::path& dest);

// The modes of the files and folders made for a torrent, before the umask:
// never writable by group or others, whatever the umask.
inline constexpr mode_t kTorrentFileMode = 0644;
inline constexpr mode_t kTorrentFolderMode = 0755;

// Where the records below are kept: "claims" in the torrent folder.
std::filesystem::path claims_folder(const std::filesystem::path& torrent_dir);

// The record of a top-level file or folder that a torrent item created, kept
// in `claims_dir` under the item's id: the torrent's key, the identity of
// what was created and of every file made beneath it, so that a later start
// of the same item reuses them and nothing else.
bool claim_root(const std::filesystem::path& claims_dir, std::uint64_t id, const std::string& key,
                const std::filesystem::path& root, const FileIdentity& identity, const KnownFiles& files);
// The same for a root alone, its identity taken from the disk.
bool claim_root(const std::filesystem::path& claims_dir, std::uint64_t id, const std::string& key,
                const std::filesystem::path& root);

// What claimed_root finds: the root, its recorded identity, and the files
// recorded beneath it (none known for a record written before files were
// recorded).
struct RootClaim {
  std::filesystem::path root;
  FileIdentity identity;
  std::optional<KnownFiles> files;
};
// The root recorded for this item and torrent when it is still the same
// file or folder, directly in `dest`, owned by this user and not a link.
// `shortage`, when given, gets the error number when the record could only
// not be read for a passing shortage (nothing is known then, not even that
// the item made nothing), else 0.
std::optional<RootClaim> claimed_root(const std::filesystem::path& claims_dir, std::uint64_t id,
                                      const std::string& key, const std::filesystem::path& dest,
                                      int* shortage = nullptr);
void drop_claim(const std::filesystem::path& claims_dir, std::uint64_t id);
// Gives item `to` a copy of the record of item `from` when that record names
// `root`: an item that got a fresh id in place of a repeated one keeps what
// it created (the first item of the old id keeps its record too).
void share_claim(const std::filesystem::path& claims_dir, std::uint64_t from, std::uint64_t to,
                 const std::filesystem::path& root);

}  // namespace corv
