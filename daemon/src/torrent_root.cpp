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
#include <string_view>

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

int open_beneath(int dir, const std::string& rel, int flags) {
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

// A data file opened for reading and writing, else for reading alone: a
// finished file the user made read-only still seeds.
int open_data(int dir, const std::string& rel) {
  constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int fd = open_beneath(dir, rel, O_RDWR | kFlags);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != ETXTBSY)) return fd;
  return open_beneath(dir, rel, O_RDONLY | kFlags);
}

int reopen_data(const fs::path& path) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int fd = ::open(path.c_str(), O_RDWR | kFlags);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != ETXTBSY)) return fd;
  return ::open(path.c_str(), O_RDONLY | kFlags);
}

std::string refused(std::string_view rel) {
  return fmt::format("Torrent recusado: \"{}\" já existe e não foi criado por este download.", rel);
}

std::string unexaminable(std::string_view rel) {
  return fmt::format("Torrent recusado: não foi possível examinar \"{}\".", rel);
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

}  // namespace

Result<std::shared_ptr<HeldRoot>, std::string> HeldRoot::open(const fs::path& root) {
  std::shared_ptr<HeldRoot> held(new HeldRoot());
  held->path_ = root;
  // O_PATH with O_NOFOLLOW holds a link as the link, which then fails the
  // checks below.
  held->fd_ = ::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held->fd_ < 0) return fail(fmt::format("Torrent recusado: não foi possível examinar \"{}\".", root.string()));
  struct stat st {};
  const auto identity = identity_at(held->fd_, "", st);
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
    // An O_PATH descriptor neither reads nor writes: the data is opened by
    // name once more and taken only when it is the very file held.
    Fd data(reopen_data(root));
    struct stat again {};
    if (data.get() < 0 || identity_at(data.get(), "", again) != held->identity_) return fail(not_ours());
    held->data_fd_ = data.release();
    held->files_[root.filename().string()] = held->identity_;
  }
  return held;
}

HeldRoot::~HeldRoot() {
  if (data_fd_ >= 0) ::close(data_fd_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> HeldRoot::lay_out(const std::vector<TorrentFilePath>& files, const KnownFiles* known) {
  if (!folder_) {  // the root is the file
    if (files.size() == 1 && files.front().path == path_.filename().string() && !files.front().link_target) {
      return std::nullopt;
    }
    return refused(path_.filename().string());
  }
  const uid_t me = ::geteuid();
  std::map<std::string, Fd> folders;  // opened below the root, by path
  KnownFiles made;
  for (const auto& f : files) {
    const auto parts = path_parts(f.path);
    if (parts.size() < 2) return refused(f.path);  // a folder root holds its files
    int at = fd_;
    std::string rel(parts[0]);
    for (std::size_t k = 1; k + 1 < parts.size(); ++k) {
      const std::string name(parts[k]);
      rel += '/';
      rel += name;
      if (auto it = folders.find(rel); it != folders.end()) {
        at = it->second.get();
        continue;
      }
      Fd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0 && errno == ENOENT) {
        if (::mkdirat(at, name.c_str(), kTorrentFolderMode) != 0 && errno != EEXIST) {
          return fmt::format("Não foi possível criar a pasta \"{}\": {}", rel, os_error_text(errno));
        }
        next = Fd(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      if (next.get() < 0) return errno == ENOTDIR || errno == ELOOP ? refused(rel) : unexaminable(rel);
      struct stat st {};
      if (::fstat(next.get(), &st) != 0) return unexaminable(rel);
      // Another user's folder swapped in here would get our files.
      if (!S_ISDIR(st.st_mode) || st.st_uid != me) return refused(rel);
      at = next.get();
      folders.emplace(rel, std::move(next));
    }
    const std::string name(parts.back());
    if (f.link_target) {
      const std::string target =
          fs::path(*f.link_target).lexically_relative(fs::path(f.path).parent_path()).string();
      if (::symlinkat(target.c_str(), at, name.c_str()) != 0) {
        if (errno != EEXIST) return fmt::format("Não foi possível criar \"{}\": {}", f.path, os_error_text(errno));
        if (!link_made_for(at, name, f)) return refused(f.path);
      }
      continue;
    }
    struct stat st {};
    Fd file(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTorrentFileMode));
    if (file.get() >= 0) {
      const auto id = identity_at(file.get(), "", st);
      if (!id) return unexaminable(f.path);
      made[f.path] = *id;
      continue;
    }
    if (errno != EEXIST) return fmt::format("Não foi possível criar \"{}\": {}", f.path, os_error_text(errno));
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
    made[f.path] = *id;
  }
  std::lock_guard lock(mutex_);
  files_ = std::move(made);
  return std::nullopt;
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
  if (!folder_) {
    const int fd = data_fd_ < 0 ? -1 : ::fcntl(data_fd_, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? Opened{fd, 0} : Opened{-1, data_fd_ < 0 ? EBADF : errno};
  }
  const auto slash = path.find('/');
  Fd fd(open_data(fd_, path.substr(slash + 1)));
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
  return {fd.release(), 0};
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
  for (const auto& [path, id] : files()) {
    Fd fd(open_beneath(fd_, path.substr(path.find('/') + 1), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || identity_at(fd.get(), "", st) != id) return moved_text(path, false);
  }
  return std::nullopt;
}

}  // namespace corv
