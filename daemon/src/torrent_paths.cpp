// Containment of a torrent's files and the record of what an item created.
// A torrent's names come from a stranger; nothing here trusts them, nor the
// files that other users may have left in a shared destination folder.
#include "torrent_paths.hpp"

#include "corv/file_read.hpp"
#include "corv/folder_trust.hpp"
#include "corv/os_error.hpp"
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

// Judges a torrent's paths and destination folder, and writes and reads back the claim records
// that tie an item to what it created. The layout check works on text alone, splitting paths with
// path_parts; the folder check turns the outcome of open_trusted_folder into a message. claim_root
// stores a key, a root and identities from identity_at, and claimed_root accepts the record only
// if the disk still matches it. parse_claim must read exactly the layout that both claim_root
// forms write.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    // "root//a" gives "root", "" and "a", and an empty path gives one empty part, so callers may
    // use front() and back() without a check.
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

namespace {

// Every part a plain name, the first one the torrent's root.
bool inside_root(std::string_view path, std::string_view root) {
  // System calls take C strings and would stop at the NUL, opening another path than the one
  // checked.
  if (path.find('\0') != std::string_view::npos) return false;
  const auto parts = path_parts(path);
  // Whole parts are compared, so "rootx/a" does not pass for root "root".
  if (parts.front() != root) return false;
  for (const auto part : parts) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::string escape_text(std::string_view path) {
  return fmt::format("Torrent recusado: o caminho \"{}\" sairia da pasta de destino.", path);
}

fs::path claim_file(const fs::path& dir, std::uint64_t id) { return dir / fmt::format("{}.claim", id); }

std::optional<FileIdentity> identity_of(const fs::path& p, struct stat& st) {
  return identity_at(AT_FDCWD, p.c_str(), st);
}

struct Claim {
  std::string key;
  FileIdentity id;
  std::string root;
  // Unset means the record lists no files at all, which differs from a list that is empty.
  std::optional<KnownFiles> files;
};

// "key\ndev\nino\nbirth\nroot", then for a record that lists the files a NUL
// and "dev\nino\nbirth\npath\0" for each: a path may hold any byte but NUL.
std::optional<Claim> parse_claim(std::string_view text) {
  Claim c;
  // Takes the text up to the next newline and moves past it; without a newline it fails and leaves
  // the text as it was.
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
    // The whole field must be digits: "12x" stops early, and an empty field or a value above 64
    // bits sets an error.
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
  };
  const auto identity = [&](FileIdentity& out) { return number(out.dev) && number(out.ino) && number(out.born_ns); };
  if (!field(c.key) || !identity(c.id)) return std::nullopt;
  const auto end = text.find('\0');
  // The root runs to the NUL or the end of the text, not to a newline, so a root with a newline in
  // its name reads back whole.
  c.root.assign(text.substr(0, end));
  if (c.root.empty()) return std::nullopt;
  if (end == std::string_view::npos) return c;
  text.remove_prefix(end + 1);
  KnownFiles files;
  while (!text.empty()) {
    FileIdentity id;
    if (!identity(id)) return std::nullopt;
    const auto nul = text.find('\0');
    // A path that is empty or lacks its closing NUL voids the whole record, so a cut-off list is
    // not taken for a shorter one.
    if (nul == std::string_view::npos || nul == 0) return std::nullopt;
    files[std::string(text.substr(0, nul))] = id;
    text.remove_prefix(nul + 1);
  }
  c.files = std::move(files);
  return c;
}

}  // namespace

std::optional<FileIdentity> identity_at(int dirfd, const char* path, struct stat& st) {
  // An empty path makes both calls below examine dirfd itself.
  const int flags = AT_SYMLINK_NOFOLLOW | (*path == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx {};
  // statx is needed for the birth time, which struct stat lacks; fstatat fills the struct the
  // callers go on to read for owner, mode and size.
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (::fstatat(dirfd, path, &st, flags) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  if (sx.stx_ino != st.st_ino) return std::nullopt;  // changed between the two looks
  // The mask tells whether the file system supplied a birth time; otherwise born_ns stays 0.
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    id.born_ns = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000u + sx.stx_btime.tv_nsec;
  }
  return id;
}

std::optional<std::string> torrent_layout_problem(const std::string& root, const std::vector<TorrentFilePath>& files) {
  // Both sets hold views into the strings of `files`, which outlive them.
  std::set<std::string_view> links;
  std::set<std::string_view> paths;
  for (const auto& f : files) {
    if (!inside_root(f.path, root)) return escape_text(f.path);
    // Two files under one name would write into each other.
    if (!paths.insert(f.path).second) {
      return fmt::format("Torrent recusado: mais de um arquivo do torrent se chamaria \"{}\".", f.path);
    }
    if (f.link_target) {
      if (!inside_root(*f.link_target, root)) {
        return fmt::format("Torrent recusado: o link \"{}\" apontaria para fora da pasta do torrent.", f.path);
      }
      links.insert(f.path);
    }
  }
  if (links.empty()) return std::nullopt;
  // A second pass, because a link may be listed after the files that would lie below it.
  for (const auto& f : files) {
    const std::string_view path = f.path;
    // For "root/a/b" this looks up "root" and then "root/a", never the full path, so a link does
    // not collide with itself.
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (links.count(path.substr(0, slash)) != 0) {
        return fmt::format("Torrent recusado: o caminho \"{}\" passaria por um link do próprio torrent.", path);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> torrent_folder_problem(const fs::path& dest) {
  auto problem = torrent_folder_check(dest);
  // Only the text is passed on; a caller that must tell a passing shortage from a refusal needs
  // torrent_folder_check.
  if (!problem) return std::nullopt;
  return std::move(problem->text);
}

std::optional<FolderProblem> torrent_folder_check(const fs::path& dest) {
  auto opened = open_trusted_folder(dest, FolderUse::Shared);
  if (opened) return std::nullopt;
  const FolderRefusal& r = opened.error();
  const auto refused = [](std::string text) { return FolderProblem{std::move(text), false}; };
  switch (r.why) {
    case FolderRefusal::Why::LinkOfAnotherUser:
      return refused(fmt::format("Torrent recusado: \"{}\" é um link de outro usuário (uid {}).", r.place,
                                 static_cast<unsigned long>(r.owner)));
    case FolderRefusal::Why::OtherOwner:
      return refused(fmt::format("Torrent recusado: a pasta \"{}\" pertence a outro usuário (uid {}).", r.place,
                                 static_cast<unsigned long>(r.owner)));
    case FolderRefusal::Why::OthersMayWrite:
      return refused(fmt::format("Torrent recusado: outros usuários podem escrever na pasta \"{}\" (modo {:o}) e "
                                 "trocar os arquivos do torrent.",
                                 r.place, static_cast<unsigned>(r.mode)));
    case FolderRefusal::Why::NotAFolder:
      return refused(fmt::format("Torrent recusado: não foi possível examinar \"{}\".", r.place));
    case FolderRefusal::Why::Missing:
    case FolderRefusal::Why::Unexaminable:
    // These cases leave the switch and are judged by the error number below.
    case FolderRefusal::Why::LinkInOpenFolder: break;  // not a verdict of this use
  }
  // Out of descriptors or memory the folder is no less safe: it is named
  // with the system's reason, not refused.
  if (is_passing_error(r.errnum)) {
    return FolderProblem{
        fmt::format("Não foi possível examinar a pasta \"{}\": {}", r.place, os_error_text(r.errnum)), true};
  }
  return refused(fmt::format("Torrent recusado: não foi possível examinar \"{}\": {}.", r.place,
                             os_error_text(r.errnum)));
}

fs::path claims_folder(const fs::path& torrent_dir) { return torrent_dir / "claims"; }

bool claim_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key, const fs::path& root) {
  struct stat st {};
  const auto found = identity_of(root, st);
  // Nothing is written for a root that is missing or a link, as it has no identity to record.
  if (!found) return false;
  std::string text =
      fmt::format("{}\n{}\n{}\n{}\n{}", key, found->dev, found->ino, found->born_ns, root.string());
  return atomic_write(claim_file(claims_dir, id).string(), text).ok();
}

bool claim_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key, const fs::path& root,
                const FileIdentity& identity, const KnownFiles& files) {
  std::string text =
      fmt::format("{}\n{}\n{}\n{}\n{}", key, identity.dev, identity.ino, identity.born_ns, root.string());
  // Written even when `files` is empty: this NUL makes parse_claim return an empty list instead of
  // none.
  text += '\0';
  for (const auto& [path, id] : files) {
    fmt::format_to(std::back_inserter(text), "{}\n{}\n{}\n{}", id.dev, id.ino, id.born_ns, path);
    text += '\0';
  }
  return atomic_write(claim_file(claims_dir, id).string(), text).ok();
}

std::optional<RootClaim> claimed_root(const fs::path& claims_dir, std::uint64_t id, const std::string& key,
                                      const fs::path& dest, int* shortage) {
  auto text = read_own_file(claim_file(claims_dir, id).string());
  if (shortage != nullptr) {
    // Set before the early returns, so the caller can tell a record that could not be read for now
    // from one that is absent or does not match.
    const bool passing = !text.ok() && text.error().custom.empty() && is_passing_error(text.error().errnum);
    *shortage = passing ? text.error().errnum : 0;
  }
  if (!text.ok() || !text.value()) return std::nullopt;
  auto claim = parse_claim(**text);
  // An item id alone is not enough: a record made for another torrent key is ignored.
  if (!claim || claim->key != key) return std::nullopt;
  const fs::path root(claim->root);
  // The root must be a direct child of dest: with dest "/d", a recorded "/d/x/r" is compared with
  // "/d/r" and rejected. A recorded path ending in "/" has no filename and fails first.
  if (!root.has_filename() || root.lexically_normal() != (dest / root.filename()).lexically_normal()) {
    return std::nullopt;
  }
  struct stat st {};
  const auto found = identity_of(root, st);
  // Device, inode and birth time must all agree, so a new file under the old name does not count,
  // even if it was given the freed inode number.
  if (!found || *found != claim->id) return std::nullopt;
  const bool ours = st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
  // identity_at has already turned links away; this also leaves out devices, sockets and pipes.
  if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || !ours) return std::nullopt;
  return RootClaim{root, claim->id, std::move(claim->files)};
}

void drop_claim(const fs::path& claims_dir, std::uint64_t id) {
  ::unlink(claim_file(claims_dir, id).c_str());
  ::rmdir(claims_dir.c_str());  // only when no other item holds a claim
}

void share_claim(const fs::path& claims_dir, std::uint64_t from, std::uint64_t to, const fs::path& root) {
  auto text = read_whole_file(claim_file(claims_dir, from).string());
  if (!text.ok() || !text.value()) return;
  const auto claim = parse_claim(**text);
  // Both sides are normalized, so "/d/./r" and "/d/r" count as the same root. The text is then
  // copied unchanged, key and identities included.
  if (!claim || fs::path(claim->root).lexically_normal() != root.lexically_normal()) return;
  // Whose data it is, the start still decides: the record holds for the
  // same torrent in the same folder alone, and only while the root is the
  // very file or folder recorded.
  (void)atomic_write(claim_file(claims_dir, to).string(), **text);
}

}  // namespace corv
