// A torrent's root held by its handle, and the pin through which libtorrent
// reaches it.
#include "torrent_root.hpp"

#include "corv/logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace corv {

namespace fs = std::filesystem;

PinFolder::PinFolder(fs::path dir) : dir_(std::move(dir)) {}

PinFolder::~PinFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::pair<std::string, int>> PinFolder::acquire() {
  std::lock_guard lock(mutex_);
  const auto unused = [this] {
    if (users_ == 0 && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      ::rmdir(dir_.c_str());
    }
  };
  if (fd_ < 0) {
    if (!cleared_) {
      // Links that a killed run left behind lead to descriptors of a
      // process long gone; remove_all never follows them.
      std::error_code ec;
      fs::remove_all(dir_, ec);
      cleared_ = true;
    }
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      unused();
      return std::nullopt;
    }
  }
  std::string sub = fmt::format("{}", ++next_);
  if (::mkdirat(fd_, sub.c_str(), 0700) != 0) {
    unused();
    return std::nullopt;
  }
  ++users_;
  return std::pair{std::move(sub), fd_};
}

void PinFolder::release(const std::string& sub, const std::string& link) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || users_ == 0) return;
  ::unlinkat(fd_, (sub + "/" + link).c_str(), 0);
  ::unlinkat(fd_, sub.c_str(), AT_REMOVEDIR);
  if (--users_ == 0) {
    ::close(fd_);
    fd_ = -1;
    ::rmdir(dir_.c_str());
  }
}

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
  if (!fits) {
    return fail(fmt::format("Torrent recusado: \"{}\" já existe e não foi criado por este download.",
                            root.filename().string()));
  }
  held->identity_ = *identity;
  held->folder_ = S_ISDIR(st.st_mode);
  return held;
}

HeldRoot::~HeldRoot() {
  if (pinned_) pins_->release(sub_, path_.filename().string());
  if (fd_ >= 0) ::close(fd_);
}

fs::path HeldRoot::save_path(const std::shared_ptr<PinFolder>& pins, const fs::path& dest) {
  std::lock_guard lock(mutex_);
  if (!save_path_.empty()) return save_path_;
  save_path_ = dest;
  const auto by_name = [&] {
    log_target(kTargetDaemon)
        ->warn("BitTorrent: sem um link por /proc, os arquivos de {} serão abertos pelo nome", path_.string());
    return save_path_;
  };
  if (!pins) return save_path_;
  auto got = pins->acquire();
  if (!got) return by_name();
  const auto& [sub, folder] = *got;
  const std::string name = path_.filename().string();
  // Every name below the pin is one only this process can change: the pin
  // folder reached through its own handle, the link in it, and the held
  // root it leads to.
  const fs::path pinned = fmt::format("/proc/self/fd/{}/{}", folder, sub);
  const std::string target = fmt::format("/proc/self/fd/{}", fd_);
  struct stat st {};
  const bool leads_here = ::symlinkat(target.c_str(), folder, (sub + "/" + name).c_str()) == 0 &&
                          ::stat((pinned / name).c_str(), &st) == 0 &&
                          static_cast<std::uint64_t>(st.st_dev) == identity_.dev &&
                          static_cast<std::uint64_t>(st.st_ino) == identity_.ino;
  if (!leads_here) {
    pins->release(sub, name);
    return by_name();
  }
  pins_ = pins;
  sub_ = sub;
  pinned_ = true;
  save_path_ = pinned;
  return save_path_;
}

std::optional<std::string> HeldRoot::problem(const fs::path& dest) const {
  const auto moved = [&]() -> std::optional<std::string> {
    struct stat st {};
    const auto now = identity_at(AT_FDCWD, path_.c_str(), st);
    if (now && *now == identity_ && st.st_uid == ::geteuid()) return std::nullopt;
    if (folder_) {
      return fmt::format("O torrent foi parado: a pasta \"{}\" foi movida, apagada ou trocada depois que este "
                         "download a criou.",
                         path_.string());
    }
    return fmt::format("O torrent foi parado: o arquivo \"{}\" foi movido, apagado ou trocado depois que este "
                       "download o criou.",
                       path_.string());
  };
  if (auto why = moved()) return why;
  // A folder root is on the way to the files as much as the destination.
  if (auto refusal = torrent_folder_problem(folder_ ? path_ : dest)) {
    // Gone while the rule walked there: that is the reason, not the walk's.
    if (auto why = moved()) return why;
    // The rule's own words, without the prefix it has for a start.
    std::string_view reason = *refusal;
    constexpr std::string_view prefix = "Torrent recusado: ";
    if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
    return fmt::format("O torrent foi parado: {}", reason);
  }
  return std::nullopt;
}

}  // namespace corv
