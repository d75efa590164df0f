// Containment of a torrent's files and the record of what an item created.
// A torrent's names come from a stranger; nothing here trusts them, nor the
// files that other users may have left in a shared destination folder.
#include "torrent_paths.hpp"

#include "corv/file_read.hpp"
#include "corv/folder_trust.hpp"
#include "corv/make_folders.hpp"
#include "corv/paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string_view>

namespace corv {

namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Every part a plain name, the first one the torrent's root.
bool inside_root(std::string_view path, std::string_view root) {
  if (path.find('\0') != std::string_view::npos) return false;
  const auto parts = split(path);
  if (parts.front() != root) return false;
  for (const auto part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string escape_text(std::string_view path) {
  return fmt::format("Torrent recusado: o caminho \"{}\" sairia da pasta de destino.", path);
}

// Ours, and not something another user can change under us: a folder whose
// entries only we can replace, a file whose bytes only we can write.
bool owned_safely(const struct stat& st) {
  const mode_t others = S_ISDIR(st.st_mode) ? (S_IWGRP | S_IWOTH) : S_IWOTH;
  return st.st_uid == ::geteuid() && (st.st_mode & others) == 0;
}

std::string unexaminable(std::string_view path) {
  return fmt::format("Torrent recusado: não foi possível examinar \"{}\".", path);
}

// Whether the link at `at` holds the target the session gives the link
// entry `f`: relative to the link's own folder, as libtorrent writes it.
bool link_made_for(const fs::path& at, const TorrentFilePath& f) {
  const std::string want = fs::path(*f.link_target).lexically_relative(fs::path(f.path).parent_path()).string();
  std::string got(want.size() + 1, '\0');
  const ssize_t n = ::readlink(at.c_str(), got.data(), got.size());
  return n >= 0 && static_cast<std::size_t>(n) == want.size() && got.compare(0, want.size(), want) == 0;
}

fs::path claim_file(const fs::path& dir, std::uint64_t id) { return dir / fmt::format("{}.claim", id); }

std::optional<FileIdentity> identity_of(const fs::path& p, struct stat& st) {
  return identity_at(AT_FDCWD, p.c_str(), st);
}

struct Claim {
  std::string key;
  FileIdentity id;
  std::string root;
};

// "key\ndev\nino\nbirth\nroot": the root last, as it may hold any byte but NUL.
std::optional<Claim> parse_claim(std::string_view text) {
  Claim c;
  const auto field = [&](std::string& out) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    out.assign(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    return true;
  };
  const auto number = [&](std::uint64_t& out) {
    std::string digits;
    if (!field(digits)) return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
  };
  if (!field(c.key) || !number(c.id.dev) || !number(c.id.ino) || !number(c.id.born_ns)) return std::nullopt;
  c.root.assign(text);
  if (c.root.empty()) return std::nullopt;
  return c;
}

}  // namespace

std::optional<FileIdentity> identity_at(int dirfd, const char* path, struct stat& st) {
  const int flags = AT_SYMLINK_NOFOLLOW | (*path == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (::fstatat(dirfd, path, &st, flags) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  if (sx.stx_ino != st.st_ino) return std::nullopt;  // changed between the two looks
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    id.born_ns = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000u + sx.stx_btime.tv_nsec;
  }
  return id;
}

std::optional<std::string> torrent_layout_problem(const std::string& root, const std::vector<TorrentFilePath>& files,
                                                  bool ascii_only) {
  std::set<std::string_view> links;
  for (const auto& f : files) {
    if (ascii_only && !ascii(f.path)) {
      return std::string(
          "Torrent recusado: sem um ambiente UTF-8 os nomes dos seus arquivos não seriam gravados como são.");
    }
    if (!inside_root(f.path, root)) return escape_text(f.path);
    if (f.link_target) {
      if (!inside_root(*f.link_target, root) || (ascii_only && !ascii(*f.link_target))) {
        return fmt::format("Torrent recusado: o link \"{}\" apontaria para fora da pasta do torrent.", f.path);
      }
      links.insert(f.path);
    }
  }
  if (links.empty()) return std::nullopt;
  for (const auto& f : files) {
    const std::string_view path = f.path;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (links.count(path.substr(0, slash)) != 0) {
        return fmt::format("Torrent recusado: o caminho \"{}\" passaria por um link do próprio torrent.", path);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> torrent_folder_problem(const fs::path& dest) {
  auto opened = open_trusted_folder(dest, FolderUse::Shared);
  if (opened) return std::nullopt;
  const FolderRefusal& r = opened.error();
  switch (r.why) {
    case FolderRefusal::Why::LinkOfAnotherUser:
      return fmt::format("Torrent recusado: \"{}\" é um link de outro usuário (uid {}).", r.place,
                         static_cast<unsigned long>(r.owner));
    case FolderRefusal::Why::OtherOwner:
      return fmt::format("Torrent recusado: a pasta \"{}\" pertence a outro usuário (uid {}).", r.place,
                         static_cast<unsigned long>(r.owner));
    case FolderRefusal::Why::OthersMayWrite:
      return fmt::format("Torrent recusado: outros usuários podem escrever na pasta \"{}\" (modo {:o}) e trocar os "
                         "arquivos do torrent.",
                         r.place, static_cast<unsigned>(r.mode));
    case FolderRefusal::Why::Missing:
    case FolderRefusal::Why::Unexaminable:
    case FolderRefusal::Why::NotAFolder: break;
  }
  return unexaminable(r.place);
}

std::optional<std::string> torrent_disk_problem(const fs::path& dest, const std::vector<TorrentFilePath>& files) {
  std::set<std::string> checked_folders;
  for (const auto& f : files) {
    const auto parts = split(f.path);
    fs::path at = dest;
    std::string rel;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) rel += '/';
      rel += parts[k];
      at /= std::string(parts[k]);
      const bool last = k + 1 == parts.size();
      if (!last && checked_folders.count(rel) != 0) continue;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT) break;  // the session creates the rest
        return fmt::format("Torrent recusado: não foi possível examinar \"{}\".", rel);
      }
      bool fits = false;
      if (!last) {
        fits = S_ISDIR(st.st_mode) && owned_safely(st);
      } else if (f.link_target) {
        // One the session made at an earlier start: a link's own mode bits
        // are always 0777 and mean nothing, what it leads to is what counts.
        fits = S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && link_made_for(at, f);
      } else {
        fits = S_ISREG(st.st_mode) && st.st_nlink == 1 && owned_safely(st);
      }
      if (!fits) {
        return fmt::format("Torrent recusado: \"{}\" já existe e não foi criado por este download.", rel);
      }
      if (!last) checked_folders.insert(rel);
    }
  }
  return std::nullopt;
}

void make_torrent_files(const fs::path& dest, const std::vector<TorrentFilePath>& files) {
  std::set<fs::path> made;
  for (const auto& f : files) {
    // An existing folder on the way was checked already.
    const fs::path file = dest / f.path;
    const fs::path folder = file.parent_path();
    if (made.insert(folder).second) make_folders(folder, kSharedFolderMode);
    if (f.link_target) continue;  // the session makes links itself
    // An empty file counts as absent for the session: it still downloads
    // rather than checks, and opens this file, mode and all, to write.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTorrentFileMode);
    if (fd >= 0) ::close(fd);
  }
}

fs::path claims_folder(const fs::path& torrent_dir) { return torrent_dir / "claims"; }

bool claim_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key, const fs::path& root) {
  struct stat st {};
  const auto found = identity_of(root, st);
  return found && claim_root(claims_dir, id, key, root, *found);
}

bool claim_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key, const fs::path& root,
                const FileIdentity& identity) {
  const std::string text =
      fmt::format("{}\n{}\n{}\n{}\n{}", key, identity.dev, identity.ino, identity.born_ns, root.string());
  return atomic_write(claim_file(claims_dir, id).string(), text).ok();
}

std::optional<fs::path> claimed_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key,
                                     const fs::path& dest, FileIdentity* identity) {
  auto text = read_whole_file(claim_file(claims_dir, id).string());
  if (!text.ok() || !text.value()) return std::nullopt;
  const auto claim = parse_claim(**text);
  if (!claim || claim->key != key) return std::nullopt;
  const fs::path root(claim->root);
  if (!root.has_filename() || root.lexically_normal() != (dest / root.filename()).lexically_normal()) {
    return std::nullopt;
  }
  struct stat st {};
  const auto found = identity_of(root, st);
  if (!found || *found != claim->id) return std::nullopt;
  if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || !owned_safely(st)) return std::nullopt;
  if (identity != nullptr) *identity = claim->id;
  return root;
}

void drop_claim(const fs::path& claims_dir, std::uint64_t id) {
  ::unlink(claim_file(claims_dir, id).c_str());
  ::rmdir(claims_dir.c_str());  // only when no other item holds a claim
}

void share_claim(const fs::path& claims_dir, std::uint64_t from, std::uint64_t to, const fs::path& root) {
  auto text = read_whole_file(claim_file(claims_dir, from).string());
  if (!text.ok() || !text.value()) return;
  const auto claim = parse_claim(**text);
  if (!claim || fs::path(claim->root).lexically_normal() != root.lexically_normal()) return;
  // Whose data it is, the start still decides: the record holds for the
  // same torrent in the same folder alone, and only while the root is the
  // very file or folder recorded.
  (void)atomic_write(claim_file(claims_dir, to).string(), **text);
}

}  // namespace corv
