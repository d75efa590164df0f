#include "organizer_folder.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {
namespace fs = std::filesystem;

namespace {

OrganizerError io_errno(int e) { return OrganizerError::io_error(IoError::from_errno(e)); }

// Links that lead to links are followed under the same rule, up to the
// kernel's own limit of nested links.
constexpr int kMaxLinks = 40;

OrganizerError refused(const fs::path& folder, std::string_view why) {
  return OrganizerError::io_error(
      IoError::message(fmt::format("a pasta {} {} e não será usada", folder.string(), why)));
}

// The folder reached, judged on its open handle so that what is judged is
// what is used. Another user who owns it, or who may write into it without
// the sticky bit, can rename our file away and put one of theirs under its
// name, which an undo would then hand back as ours. In a sticky folder of
// ours or root's, nobody else can rename or remove our entries.
Result<FolderFd, OrganizerError> usable(FolderFd folder, const fs::path& path) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return fail(io_errno(errno));
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) return fail(refused(path, "é de outro usuário"));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(refused(path, "pode ser alterada por outros usuários"));
  }
  return folder;
}

Result<FolderFd, OrganizerError> open_checked(const fs::path& folder, int links_left) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path path(text);
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") {
    // Nothing to look at without a last name ("/", "."): the folder is
    // used as its path names it.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_errno(errno));
    return usable(FolderFd(fd), path);
  }
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int parent_fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return fail(io_errno(errno));
  const FolderFd parent_dir(parent_fd);

  const int fd = ::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return usable(FolderFd(fd), path);  // a real folder
  if (errno != ELOOP && errno != ENOTDIR) return fail(io_errno(errno));

  // Perhaps a symbolic link: its owner and target are read from the link
  // that was looked at, so it cannot be swapped in between.
  const int link_fd = ::openat(parent_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) return fail(io_errno(errno));
  const FolderFd link(link_fd);
  struct stat st {};
  if (::fstat(link_fd, &st) != 0) return fail(io_errno(errno));
  if (!S_ISLNK(st.st_mode)) return fail(io_errno(ENOTDIR));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fail(OrganizerError::io_error(IoError::message(
        fmt::format("a pasta {} é um link simbólico de outro usuário e não será usada", path.string()))));
  }
  if (links_left == 0) return fail(io_errno(ELOOP));
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
  if (n < 0) return fail(io_errno(errno));
  if (static_cast<std::size_t>(n) >= target.size()) return fail(io_errno(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  const fs::path next = fs::path(target).is_absolute() ? fs::path(target) : parent / target;
  return open_checked(next, links_left - 1);
}

}  // namespace

FolderFd::~FolderFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderFd, OrganizerError> open_organizer_folder(const fs::path& folder) {
  return open_checked(folder, kMaxLinks);
}

bool folder_missing(const OrganizerError& error) {
  return error.kind == OrganizerError::Kind::Io && error.io.custom.empty() &&
         (error.io.errnum == ENOENT || error.io.errnum == ENOTDIR);
}

}  // namespace corv
