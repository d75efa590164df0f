// A torrent's root held by its handle, and the item's files beneath it.
#include "torrent_root.hpp"

#include "corv/os_error.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

namespace corv {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The kernel's own walk beneath a folder when it has one (Linux 5.6): no
// link, no "..", no step out of `dir` on the way, all in one call.
int openat2_beneath(int dir, const char* rel, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, rel, &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);  // a rename raced the lookup
  return fd;
#else
  (void)dir;
  (void)rel;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// The same walk done by hand, one part at a time, for older kernels (and
// sandboxes that refuse the new call). The paths have no "." or ".." part.
int walk_beneath(int dir, std::string_view rel, int flags) {
  const auto parts = path_parts(rel);
  Fd cur;
  int at = dir;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    Fd next(::openat(at, std::string(parts[k]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    cur = std::move(next);
    at = cur.get();
  }
  return ::openat(at, std::string(parts.back()).c_str(), flags | O_NOFOLLOW);
}

int open_beneath_once(int dir, const std::string& rel, int flags) {
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    const int fd = openat2_beneath(dir, rel.c_str(), flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // EPERM is what a seccomp filter answers for a call it does not know;
    // a real EPERM comes again from the walk.
    if (errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  }
  return walk_beneath(dir, rel, flags);
}

// A path longer than the kernel takes in one call (PATH_MAX) is walked in
// pieces, each beneath the folder the one before it reached.
int open_beneath(int dir, std::string_view rel, int flags) {
  Fd step;
  int at = dir;
  while (rel.size() >= PATH_MAX) {
    const auto cut = rel.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) {
      errno = ENAMETOOLONG;
      return -1;
    }
    Fd next(open_beneath_once(at, std::string(rel.substr(0, cut)), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) return -1;
    step = std::move(next);
    at = step.get();
    rel.remove_prefix(cut + 1);
  }
  return open_beneath_once(at, std::string(rel), flags);
}

// A data file opened for reading and writing, else for reading alone: a
// finished file the user made read-only, or one on a disk mounted
// read-only, still seeds. `write_error` keeps why it could not be opened
// for writing (0 when it could), so that a write to it names that reason
// instead of the read-only descriptor's EBADF.
int open_data(int dir, const std::string& rel, int& write_error) {
  constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  write_error = 0;
  const int fd = open_beneath(dir, rel, O_RDWR | kFlags);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != ETXTBSY)) return fd;
  write_error = errno;
  return open_beneath(dir, rel, O_RDONLY | kFlags);
}

int reopen_data(const fs::path& path, int& write_error) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  write_error = 0;
  const int fd = ::open(path.c_str(), O_RDWR | kFlags);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != ETXTBSY)) return fd;
  write_error = errno;
  return ::open(path.c_str(), O_RDONLY | kFlags);
}

std::string refused(std::string_view rel) {
  return fmt::format("Torrent recusado: \"{}\" já existe e não foi criado por este download.", rel);
}

// Out of descriptors or memory nothing is known of the file: it is named
// with the system's reason, not refused, and `shortage` tells the caller
// that a later try may well succeed.
std::string unexaminable(std::string_view rel, int err, bool& shortage) {
  if (is_passing_error(err)) {
    shortage = true;
    return fmt::format("Não foi possível examinar \"{}\": {}", rel, os_error_text(err));
  }
  return fmt::format("Torrent recusado: não foi possível examinar \"{}\": {}.", rel, os_error_text(err));
}

// A file or folder that could not be made, with the system's reason.
std::string not_made(std::string_view what, std::string_view rel, int err, bool& shortage) {
  if (is_passing_error(err)) shortage = true;
  return fmt::format("Não foi possível criar {}\"{}\": {}", what, rel, os_error_text(err));
}

// Whether the link `name` in `dir` holds the target the session gives the
// link entry `f`: relative to the link's own folder.
bool link_made_for(int dir, const std::string& name, const TorrentFilePath& f) {
  const std::string want = fs::path(*f.link_target).lexically_relative(fs::path(f.path).parent_path()).string();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return false;
  }
  std::string got(want.size() + 1, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), got.data(), got.size());
  return n >= 0 && static_cast<std::size_t>(n) == want.size() && got.compare(0, want.size(), want) == 0;
}

// What one lay-out made beneath the root, in the order it made it (by its
// path below the root, without the root's own name).
struct Made {
  enum class Kind { File, Folder, Link };
  Kind kind;
  std::string rel;
  dev_t dev;
  ino_t ino;
};

// Takes back, newest first, what a failed lay-out made: each entry only
// while its name beneath the root still leads to the very one made, a file
// only while empty and a folder only once empty, so that nothing put there
// by anyone else goes with it.
void take_back(int root, const std::vector<Made>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const auto slash = it->rel.rfind('/');
    Fd parent;
    if (slash != std::string::npos) {
      parent = Fd(open_beneath(root, std::string_view(it->rel).substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (parent.get() < 0) continue;
    }
    const int at = slash == std::string::npos ? root : parent.get();
    const std::string name = slash == std::string::npos ? it->rel : it->rel.substr(slash + 1);
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != it->dev || st.st_ino != it->ino) {
      continue;
    }
    switch (it->kind) {
      case Made::Kind::Folder: ::unlinkat(at, name.c_str(), AT_REMOVEDIR); break;
      case Made::Kind::File:
        if (S_ISREG(st.st_mode) && st.st_size == 0) ::unlinkat(at, name.c_str(), 0);
        break;
      case Made::Kind::Link:
        if (S_ISLNK(st.st_mode)) ::unlinkat(at, name.c_str(), 0);
        break;
    }
  }
}

// The folders from the root down to the one being laid out, by name and
// identity. Only the deepest is held open: the descriptors a lay-out takes
// stay two, however many folders the torrent has and however deep they go.
class FolderChain {
 public:
  FolderChain(int root, bool& shortage) : root_(root), shortage_(shortage) {}

  int at() const { return names_.empty() ? root_ : cur_.get(); }

  // Walks to the folder of `parts` (root name first, file name last),
  // making what is missing (each folder made goes to `made`). Files in
  // path order share their folders: only the part that differs from the
  // folder before is walked. The refusal text, or nothing.
  std::optional<std::string> enter(const std::vector<std::string_view>& parts, std::vector<Made>& made) {
    const std::size_t depth = parts.size() - 2;  // folders below the root
    std::size_t common = 0;
    while (common < names_.size() && common < depth && names_[common] == parts[common + 1]) ++common;
    if (common < names_.size()) {
      names_.resize(common);
      ids_.resize(common);
      cur_.reset();
      if (common > 0) {
        // Up to a folder walked before: opened again beneath the root, and
        // taken only when it is the very folder it was.
        const std::string rel = joined(common);
        Fd again(open_beneath(root_, rel, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (again.get() < 0 && is_passing_error(errno)) {
          return unexaminable(std::string(parts[0]) + '/' + rel, errno, shortage_);
        }
        struct stat st {};
        if (again.get() < 0 || ::fstat(again.get(), &st) != 0 || st.st_dev != ids_.back().first ||
            st.st_ino != ids_.back().second) {
          return refused(std::string(parts[0]) + '/' + rel);
        }
        cur_ = std::move(again);
      }
    }
    const uid_t me = ::geteuid();
    for (std::size_t k = common; k < depth; ++k) {
      const std::string name(parts[k + 1]);
      const std::string inner = this->inner(name);
      const std::string shown = std::string(parts[0]) + '/' + inner;
      Fd next(::openat(at(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0 && errno == ENOENT) {
        if (::mkdirat(at(), name.c_str(), kTorrentFolderMode) == 0) {
          struct stat st {};
          if (::fstatat(at(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            made.push_back({Made::Kind::Folder, inner, st.st_dev, st.st_ino});
          }
        } else if (errno != EEXIST) {
          return not_made("a pasta ", shown, errno, shortage_);
        }
        next = Fd(::openat(at(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      if (next.get() < 0) return errno == ENOTDIR || errno == ELOOP ? refused(shown) : unexaminable(shown, errno, shortage_);
      struct stat st {};
      if (::fstat(next.get(), &st) != 0) return unexaminable(shown, errno, shortage_);
      // Another user's folder swapped in here would get our files.
      if (!S_ISDIR(st.st_mode) || st.st_uid != me) return refused(shown);
      names_.push_back(name);
      ids_.emplace_back(st.st_dev, st.st_ino);
      cur_ = std::move(next);
    }
    return std::nullopt;
  }

  // The path below the root of `name` in the folder reached.
  std::string inner(const std::string& name) const {
    std::string rel = joined(names_.size());
    if (!rel.empty()) rel += '/';
    return rel + name;
  }

 private:
  std::string joined(std::size_t n) const {
    std::string rel;
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) rel += '/';
      rel += names_[k];
    }
    return rel;
  }

  int root_;
  bool& shortage_;
  std::vector<std::string> names_;
  std::vector<std::pair<dev_t, ino_t>> ids_;
  Fd cur_;
};

// Makes the torrent's folders, files and links beneath the root, taking
// only what `known` (or, without it, the older record's rule) says is the
// item's. What it made goes to `made`, every file of the item to `taken`.
std::optional<std::string> walk_out(int root, const std::vector<TorrentFilePath>& files, const KnownFiles* known,
                                    std::vector<Made>& made, KnownFiles& taken, bool& shortage) {
  const uid_t me = ::geteuid();
  FolderChain chain(root, shortage);
  for (const auto& f : files) {
    const auto parts = path_parts(f.path);
    if (parts.size() < 2) return refused(f.path);  // a folder root holds its files
    if (auto problem = chain.enter(parts, made)) return problem;
    const int at = chain.at();
    const std::string name(parts.back());
    if (f.link_target) {
      const std::string target =
          fs::path(*f.link_target).lexically_relative(fs::path(f.path).parent_path()).string();
      if (::symlinkat(target.c_str(), at, name.c_str()) == 0) {
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          made.push_back({Made::Kind::Link, chain.inner(name), st.st_dev, st.st_ino});
        }
        continue;
      }
      if (errno != EEXIST) return not_made("", f.path, errno, shortage);
      if (!link_made_for(at, name, f)) return refused(f.path);
      continue;
    }
    struct stat st {};
    Fd file(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTorrentFileMode));
    if (file.get() >= 0) {
      if (::fstat(file.get(), &st) == 0) made.push_back({Made::Kind::File, chain.inner(name), st.st_dev, st.st_ino});
      const auto id = identity_at(file.get(), "", st);
      if (!id) return unexaminable(f.path, errno, shortage);
      taken[f.path] = *id;
      continue;
    }
    if (errno != EEXIST) return not_made("", f.path, errno, shortage);
    const auto id = identity_at(at, name.c_str(), st);
    if (!id) return refused(f.path);  // a link, or gone again
    bool ours = false;
    if (known != nullptr) {
      const auto it = known->find(f.path);
      ours = it != known->end() && it->second == *id;
    } else {
      ours = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == me && (st.st_mode & S_IWOTH) == 0;
    }
    if (!ours) return refused(f.path);
    taken[f.path] = *id;
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<HeldRoot>, std::string> HeldRoot::open(const fs::path& root, bool* shortage) {
  bool passing = false;
  auto held = open_held(root, passing);
  if (shortage != nullptr) *shortage = passing;
  return held;
}

Result<std::shared_ptr<HeldRoot>, std::string> HeldRoot::open_held(const fs::path& root, bool& shortage) {
  std::shared_ptr<HeldRoot> held(new HeldRoot());
  held->path_ = root;
  // O_PATH with O_NOFOLLOW holds a link as the link, which then fails the
  // checks below.
  const Fd fd(::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(unexaminable(root.string(), errno, shortage));
  struct stat st {};
  const auto identity = identity_at(fd.get(), "", st);
  const bool fits = identity && st.st_uid == ::geteuid() &&
                    (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1));
  const auto not_ours = [&] {
    return fmt::format("Torrent recusado: \"{}\" já existe e não foi criado por este download.",
                       root.filename().string());
  };
  if (!fits) return fail(not_ours());
  held->identity_ = *identity;
  held->folder_ = S_ISDIR(st.st_mode);
  if (!held->folder_) {
    // An O_PATH descriptor neither reads nor writes: the data must open by
    // name as the very file found.
    const Opened opened = held->open_data_file();
    const Fd data(opened.fd);
    if (data.get() < 0) {
      // A failing disk or a shortage says nothing of whose file it is: it is
      // named with its reason rather than taken for someone else's.
      const bool unknown = opened.error == EIO || is_passing_error(opened.error);
      return fail(unknown ? unexaminable(root.string(), opened.error, shortage) : not_ours());
    }
    held->files_[root.filename().string()] = held->identity_;
  }
  return held;
}

struct HeldRoot::LaidOut {
  std::vector<Made> made;
};

HeldRoot::~HeldRoot() = default;

int HeldRoot::reach() const {
  Fd fd(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (folder_ ? O_DIRECTORY : 0)));
  struct stat st {};
  if (fd.get() < 0 || identity_at(fd.get(), "", st) != identity_ || st.st_uid != ::geteuid()) {
    if (fd.get() >= 0) errno = EXDEV;
    return -1;
  }
  return fd.release();
}

HeldRoot::Opened HeldRoot::open_data_file() const {
  int write_error = 0;
  Fd fd(reopen_data(path_, write_error));
  struct stat st {};
  if (fd.get() < 0) return {-1, errno};
  if (identity_at(fd.get(), "", st) != identity_) return {-1, EXDEV};
  return {fd.release(), 0, write_error};
}

std::optional<std::string> HeldRoot::lay_out(const std::vector<TorrentFilePath>& files, const KnownFiles* known,
                                             bool* shortage) {
  bool passing = false;
  if (shortage == nullptr) shortage = &passing;
  *shortage = false;
  if (!folder_) {  // the root is the file
    if (files.size() == 1 && files.front().path == path_.filename().string() && !files.front().link_target) {
      return std::nullopt;
    }
    return refused(path_.filename().string());
  }
  const Fd root(reach());
  if (root.get() < 0) {
    if (is_passing_error(errno)) return unexaminable(path_.filename().string(), errno, *shortage);
    return moved_text(path_.filename().string(), true);
  }
  std::vector<Made> made;
  KnownFiles taken;
  if (auto problem = walk_out(root.get(), files, known, made, taken, *shortage)) {
    // A retry, or the next start, finds nothing of this attempt.
    take_back(root.get(), made);
    return problem;
  }
  std::lock_guard lock(mutex_);
  files_ = std::move(taken);
  laid_out_ = std::make_unique<LaidOut>(LaidOut{std::move(made)});
  return std::nullopt;
}

void HeldRoot::take_back_lay_out() {
  std::unique_ptr<LaidOut> last;
  {
    std::lock_guard lock(mutex_);
    last = std::move(laid_out_);
  }
  if (!last || !folder_) return;
  const Fd root(reach());
  if (root.get() >= 0) take_back(root.get(), last->made);
}

void HeldRoot::discard() {
  const std::string name = path_.filename().string();
  Fd dest(::open(path_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (dest.get() < 0 || identity_at(dest.get(), name.c_str(), st) != identity_) return;
  if (folder_) {
    ::unlinkat(dest.get(), name.c_str(), AT_REMOVEDIR);  // only while empty
  } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
    ::unlinkat(dest.get(), name.c_str(), 0);
  }
}

KnownFiles HeldRoot::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

HeldRoot::Opened HeldRoot::open_file(const std::string& path) {
  std::optional<FileIdentity> want;
  {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(path); it != files_.end()) want = it->second;
  }
  if (!want) {
    refuse(moved_text(path, false));
    return {-1, EPERM};
  }
  // Only the file or folder the item placed: whatever now goes by its name
  // is not it.
  const auto gone = [&](int err) {
    if (err == ENOENT || err == ELOOP || err == EXDEV || err == ENOTDIR || err == EISDIR || err == ENXIO) {
      refuse(moved_text(path_.filename().string(), folder_));
    }
    return Opened{-1, err};
  };
  if (!folder_) {
    const Opened data = open_data_file();
    return data.fd >= 0 ? data : gone(data.error);
  }
  const Fd root(reach());
  if (root.get() < 0) return gone(errno);
  const auto slash = path.find('/');
  int write_error = 0;
  Fd fd(open_data(root.get(), path.substr(slash + 1), write_error));
  if (fd.get() < 0) {
    const int err = errno;
    // Gone from its name, or a link, a folder or a way out put in its place.
    if (err == ENOENT || err == ELOOP || err == EXDEV || err == ENOTDIR || err == EISDIR || err == ENXIO) {
      refuse(moved_text(path, false));
    }
    return {-1, err};
  }
  struct stat st {};
  if (identity_at(fd.get(), "", st) != want || !S_ISREG(st.st_mode)) {
    refuse(moved_text(path, false));
    return {-1, EPERM};
  }
  return {fd.release(), 0, write_error};
}

void HeldRoot::refuse(const std::string& reason) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (refusal_) return;
    refusal_ = reason;
    hook = hook_;
  }
  if (hook) hook();
}

std::optional<std::string> HeldRoot::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

void HeldRoot::clear_refusal() {
  std::lock_guard lock(mutex_);
  refusal_.reset();
}

void HeldRoot::on_refusal(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::string HeldRoot::moved_text(const std::string& rel, bool folder) const {
  const fs::path where = path_.parent_path() / rel;
  if (folder) {
    return fmt::format(
        "O torrent foi parado: a pasta \"{}\" foi movida, apagada ou trocada depois que este download a criou.",
        where.string());
  }
  return fmt::format(
      "O torrent foi parado: o arquivo \"{}\" foi movido, apagado ou trocado depois que este download o criou.",
      where.string());
}

std::optional<std::string> HeldRoot::problem() const {
  if (auto why = refusal()) return why;
  struct stat st {};
  const auto now = identity_at(AT_FDCWD, path_.c_str(), st);
  if (now && *now == identity_ && st.st_uid == ::geteuid()) return std::nullopt;
  return moved_text(path_.filename().string(), folder_);
}

std::optional<std::string> HeldRoot::moved_file() const {
  if (!folder_) return std::nullopt;
  const Fd root(reach());
  if (root.get() < 0) return moved_text(path_.filename().string(), true);
  for (const auto& [path, id] : files()) {
    Fd fd(open_beneath(root.get(), path.substr(path.find('/') + 1), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || identity_at(fd.get(), "", st) != id) return moved_text(path, false);
  }
  return std::nullopt;
}

}  // namespace corv
