#include "corv/folder_trust.hpp"

#include "corv/make_folders.hpp"
#include "corv/os_error.hpp"
#include "other_writers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace corv {

namespace fs = std::filesystem;

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

FolderRefusal refusal(FolderRefusal::Why why, std::string place, const struct stat* st = nullptr, int errnum = 0) {
  FolderRefusal r;
  r.why = why;
  r.place = std::move(place);
  if (st != nullptr) {
    r.owner = st->st_uid;
    r.mode = st->st_mode & 07777;
  }
  r.errnum = errnum;
  return r;
}

// Why another user could replace an entry of this folder, or nothing.
// `passing` gets the error number of a passing shortage that kept the
// group's members from being known: the folder is then unexaminable, not
// refused.
std::optional<FolderRefusal::Why> judge(int fd, const struct stat& st, FolderUse use, uid_t me, int& passing) {
  passing = 0;
  if (use == FolderUse::Reached) return std::nullopt;
  if (st.st_uid != me && st.st_uid != 0) return FolderRefusal::Why::OtherOwner;
  // In a sticky folder only an entry's owner, the folder's owner and root
  // may rename or remove it; nothing stops a stranger making a new name.
  const bool sticky_helps = use == FolderUse::Shared && (st.st_mode & S_ISVTX) != 0;
  if (sticky_helps) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return FolderRefusal::Why::OthersMayWrite;
  if (group_lets_others_write(fd, st, me, passing)) {
    return passing != 0 ? FolderRefusal::Why::Unexaminable : FolderRefusal::Why::OthersMayWrite;
  }
  return std::nullopt;
}

std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p.relative_path()) parts.push_back(part.native());
  return parts;
}

std::string owner_text(uid_t uid) {
  if (const auto name = account_name(uid)) return fmt::format("uid {}, {}", static_cast<unsigned long>(uid), *name);
  return fmt::format("uid {}", static_cast<unsigned long>(uid));
}

ServiceError unsafe(std::string_view what, const std::string& folder, const FolderRefusal& r) {
  return ServiceError::message(fmt::format("{} insegura ({}): {}", what, folder, folder_refusal_reason(r)));
}

}  // namespace

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderFd::~FolderFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderFd, FolderRefusal> open_trusted_folder(const fs::path& folder, FolderUse use) {
  return open_trusted_folder(folder, use, ::geteuid());
}

Result<FolderFd, FolderRefusal> open_trusted_folder(const fs::path& folder, FolderUse use, uid_t me) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  if (ec) return fail(refusal(FolderRefusal::Why::Unexaminable, folder.string(), nullptr, ec.value()));

  // The folders from "/" down to where the walk is, each opened from the one
  // before without following links, so that each judged folder is the one
  // the next step starts from. A link is read and its target's parts put in
  // front of what is left, as the kernel's own lookup does.
  struct Step {
    FolderFd fd;
    std::string shown;
  };
  std::vector<Step> way;
  way.push_back(Step{FolderFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"});
  if (way.back().fd.get() < 0) return fail(refusal(FolderRefusal::Why::Unexaminable, "/", nullptr, errno));

  std::vector<std::string> todo;  // next part last
  const auto push = [&todo](const fs::path& p) {
    const auto parts = parts_of(p);
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(absolute);
  int links = 0;
  struct stat st {};
  const auto judge_step = [&](const Step& step, FolderUse as, bool at_end) -> std::optional<FolderRefusal> {
    if (::fstat(step.fd.get(), &st) != 0) {
      return refusal(FolderRefusal::Why::Unexaminable, step.shown, nullptr, errno);
    }
    int passing = 0;
    if (const auto why = judge(step.fd.get(), st, as, me, passing)) {
      auto r = refusal(*why, step.shown, &st, passing);
      r.at_end = at_end;
      return r;
    }
    return std::nullopt;
  };
  // Whether someone else could have put the link `shown`, found in the
  // last folder of the way, where it is: that folder lets another user make
  // or rename entries, or one above it lets her rename its entries (and so
  // move a folder holding a link of ours into the way).
  const auto placed_by_others = [&](const std::string& shown, bool at_end) -> std::optional<FolderRefusal> {
    for (std::size_t i = 0; i < way.size(); ++i) {
      const FolderUse as = i + 1 == way.size() ? FolderUse::Own : FolderUse::Shared;
      if (auto open = judge_step(way[i], as, false)) {
        if (open->why != FolderRefusal::Why::Unexaminable) {
          open->why = FolderRefusal::Why::LinkInOpenFolder;
          open->through = std::move(open->place);
          open->place = shown;
        }
        open->at_end = at_end;
        return open;
      }
    }
    return std::nullopt;
  };
  // Folders on the way are judged as shared ones, unless only links count.
  const FolderUse way_use = use == FolderUse::Reached ? use : FolderUse::Shared;
  if (auto refused = judge_step(way.back(), way_use, false)) return fail(std::move(*refused));

  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const std::string shown = join(way.back().shown, part);
    FolderFd next(::openat(way.back().fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int e = errno;
      auto r = refusal(e == ENOENT ? FolderRefusal::Why::Missing : FolderRefusal::Why::Unexaminable, shown, nullptr, e);
      r.at_end = todo.empty();
      return fail(std::move(r));
    }
    if (::fstat(next.get(), &st) != 0) return fail(refusal(FolderRefusal::Why::Unexaminable, shown, nullptr, errno));
    if (S_ISLNK(st.st_mode)) {
      // A link cannot be changed, only replaced, which its folder's check
      // covers; but its owner may re-point it at any time, even in a sticky
      // folder (the kernel's protected_symlinks rule).
      if (st.st_uid != me && st.st_uid != 0) {
        auto r = refusal(FolderRefusal::Why::LinkOfAnotherUser, shown, &st);
        r.at_end = todo.empty();
        return fail(std::move(r));
      }
      if (use == FolderUse::Reached) {
        if (auto placed = placed_by_others(shown, todo.empty())) return fail(std::move(*placed));
      }
      if (++links > kMaxLinks) return fail(refusal(FolderRefusal::Why::Unexaminable, shown, nullptr, ELOOP));
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) return fail(refusal(FolderRefusal::Why::Unexaminable, shown, nullptr, errno));
      if (static_cast<std::size_t>(n) >= target.size()) {
        return fail(refusal(FolderRefusal::Why::Unexaminable, shown, nullptr, ENAMETOOLONG));
      }
      target.resize(static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') way.erase(way.begin() + 1, way.end());
      push(target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      auto r = refusal(FolderRefusal::Why::NotAFolder, shown, &st);
      r.at_end = todo.empty();
      return fail(std::move(r));
    }
    way.push_back(Step{std::move(next), shown});
    // The last folder is judged below, for its use.
    if (!todo.empty()) {
      if (auto refused = judge_step(way.back(), way_use, false)) return fail(std::move(*refused));
    }
  }
  if (auto refused = judge_step(way.back(), use, true)) return fail(std::move(*refused));
  return std::move(way.back().fd);
}

std::string folder_refusal_reason(const FolderRefusal& r) {
  using Why = FolderRefusal::Why;
  const auto mode = static_cast<unsigned>(r.mode);
  if (r.at_end) {
    switch (r.why) {
      case Why::Missing:
      case Why::Unexaminable: return fmt::format("{}.", os_error_text(r.errnum));
      case Why::NotAFolder: return "não é uma pasta.";
      case Why::LinkOfAnotherUser: return fmt::format("é um link de outro usuário ({}).", owner_text(r.owner));
      case Why::OtherOwner: return fmt::format("pertence a outro usuário ({}).", owner_text(r.owner));
      case Why::OthersMayWrite: return fmt::format("outros usuários podem escrever nela (modo {:o}).", mode);
      case Why::LinkInOpenFolder:
        return fmt::format("é um link dentro de {}, onde outros usuários podem criar ou renomear entradas.", r.through);
    }
  }
  switch (r.why) {
    case Why::Missing:
    case Why::Unexaminable:
      return fmt::format("não foi possível examinar {} no caminho até ela: {}.", r.place, os_error_text(r.errnum));
    case Why::NotAFolder: return fmt::format("{}, no caminho até ela, não é uma pasta.", r.place);
    case Why::LinkOfAnotherUser:
      return fmt::format("{}, no caminho até ela, é um link de outro usuário ({}).", r.place, owner_text(r.owner));
    case Why::OtherOwner:
      return fmt::format("a pasta {}, no caminho até ela, pertence a outro usuário ({}).", r.place, owner_text(r.owner));
    case Why::OthersMayWrite:
      return fmt::format("outros usuários podem escrever na pasta {}, no caminho até ela (modo {:o}).", r.place, mode);
    case Why::LinkInOpenFolder:
      return fmt::format("{}, no caminho até ela, é um link dentro de {}, onde outros usuários podem criar ou "
                         "renomear entradas.",
                         r.place, r.through);
  }
  return {};
}

Result<FolderFd, ServiceError> open_own_folder(const std::string& folder, std::string_view what) {
  auto opened = open_trusted_folder(folder, FolderUse::Own);
  if (opened) return std::move(opened).value();
  const FolderRefusal& r = opened.error();
  if (r.why == FolderRefusal::Why::Missing || (r.why == FolderRefusal::Why::Unexaminable && r.at_end)) {
    return fail(ServiceError::io_errno(r.errnum));
  }
  return fail(unsafe(what, folder, r));
}

Result<FolderFd, ServiceError> make_own_folder(const std::string& folder, std::string_view what) {
  auto opened = open_own_folder(folder, what);
  if (opened || !no_such_folder(opened.error())) return opened;
  if (const int e = make_folders(folder, kOwnFolderMode); e != 0) return fail(ServiceError::io_errno(e));
  return open_own_folder(folder, what);
}

bool no_such_folder(const ServiceError& e) {
  return e.kind == ServiceError::Kind::Io && e.io.custom.empty() && e.io.errnum == ENOENT;
}

VoidResult<ServiceError> check_own_folder(const std::string& folder, std::string_view what) {
  auto opened = open_own_folder(folder, what);
  if (!opened) return fail(std::move(opened).error());
  return Ok{};
}

std::string data_folder(const Paths& paths) { return fs::path(paths.queue_file).parent_path().string(); }

std::string config_folder(const Paths& paths) { return fs::path(paths.config_file).parent_path().string(); }

namespace {

VoidResult<ServiceError> check_if_there(const std::string& folder, std::string_view what) {
  auto checked = check_own_folder(folder, what);
  if (!checked && no_such_folder(checked.error())) return Ok{};
  return checked;
}

}  // namespace

VoidResult<ServiceError> check_data_folder(const Paths& paths) {
  return check_if_there(data_folder(paths), "Pasta de dados");
}

VoidResult<ServiceError> check_config_folder(const Paths& paths) {
  return check_if_there(config_folder(paths), "Pasta de configuração");
}

namespace {

constexpr std::string_view kThroughPrefix = "/proc/self/fd/";

// The name each folder reached by path_through was known by, under its
// descriptor's number, with the folder's identity: a number closed and
// taken again for something else no longer translates.
struct KnownFolder {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
};

std::mutex& known_folders_mutex() {
  static std::mutex m;
  return m;
}

std::map<int, KnownFolder>& known_folders() {
  static std::map<int, KnownFolder> folders;
  return folders;
}

}  // namespace

std::string path_through(const FolderFd& folder, std::string_view name, const std::string& known) {
  const std::string through = fmt::format("{}{}", kThroughPrefix, folder.get());
  struct stat seen {};
  struct stat held {};
  if (::stat(through.c_str(), &seen) != 0 || ::fstat(folder.get(), &held) != 0 || seen.st_dev != held.st_dev ||
      seen.st_ino != held.st_ino) {
    return known;
  }
  const std::string suffix = fmt::format("/{}", name);
  if (known.ends_with(suffix)) {
    std::lock_guard lock(known_folders_mutex());
    known_folders()[folder.get()] =
        KnownFolder{held.st_dev, held.st_ino, known.substr(0, known.size() - suffix.size())};
  }
  return fmt::format("{}/{}", through, name);
}

std::string shown_path(const std::string& path) {
  if (!path.starts_with(kThroughPrefix)) return path;
  const char* digits = path.data() + kThroughPrefix.size();
  const char* end = path.data() + path.size();
  int fd = -1;
  const auto [rest, ec] = std::from_chars(digits, end, fd);
  if (ec != std::errc{} || rest == digits || (rest != end && *rest != '/')) return path;
  KnownFolder known;
  {
    std::lock_guard lock(known_folders_mutex());
    const auto found = known_folders().find(fd);
    if (found == known_folders().end()) return path;
    known = found->second;
  }
  struct stat held {};
  if (::fstat(fd, &held) != 0 || held.st_dev != known.dev || held.st_ino != known.ino) return path;
  // Dots of a relative link's target are left out, as the user would write
  // the path (the descriptor, not this text, is what was followed).
  return fs::path(known.name + std::string(rest, end)).lexically_normal().string();
}

}  // namespace corv
