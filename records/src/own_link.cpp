#include "own_link.hpp"

#include "corv/folder_trust.hpp"
#include "corv/make_folders.hpp"
#include "corv/os_error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

namespace corv {

namespace fs = std::filesystem;

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

ServiceError refused(std::string text) { return ServiceError::io_error(IoError::message(std::move(text))); }

std::string shown(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

Result<std::optional<LinkedFile>, ServiceError> follow_own_link(const std::string& path, LinkUse use) {
  LinkedFile at{path, FolderFd()};
  // Where the entry lies by name: a relative link is read from its folder
  // as the kernel would, ".." included.
  fs::path named = shown_path(path);
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::optional<LinkedFile>(std::move(at));
    // Its owner may re-point it at any time.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      return fail(refused(fmt::format("o arquivo {} é um link de outro usuário (uid {}) e não será seguido",
                                      shown(named), static_cast<unsigned long>(st.st_uid))));
    }
    if (links == kMaxLinks) {
      return fail(
          refused(fmt::format("o arquivo {} é um link e não será seguido: {}", shown(named), os_error_text(ELOOP))));
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.path.c_str(), target.data(), target.size());
    if (n < 0) return fail(ServiceError::io_errno(errno));
    if (static_cast<std::size_t>(n) >= target.size()) return fail(ServiceError::io_errno(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(n));

    const fs::path whole = fs::path(target).is_absolute() ? fs::path(target) : named.parent_path() / target;
    const fs::path name = whole.filename();
    if (name.empty() || name == "." || name == "..") {
      return fail(refused(fmt::format("o arquivo {} é um link para {}, que não é um arquivo comum e não será lido",
                                      shown(named), shown(whole))));
    }
    const fs::path folder = whole.parent_path();
    auto opened = open_trusted_folder(folder, FolderUse::Own);
    if (!opened && opened.error().why == FolderRefusal::Why::Missing) {
      // A link made before the place it names: nothing to read yet, and the
      // first save makes it there.
      if (use == LinkUse::Read) return std::optional<LinkedFile>();
      if (const int e = make_folders(folder, kOwnFolderMode); e != 0) return fail(ServiceError::io_errno(e));
      opened = open_trusted_folder(folder, FolderUse::Own);
    }
    if (!opened) {
      return fail(refused(fmt::format("o arquivo {} é um link para {}, numa pasta que não será usada ({}): {}",
                                      shown(named), shown(whole), shown(folder),
                                      folder_refusal_reason(opened.error()))));
    }
    at.folder = std::move(opened).value();
    at.path = path_through(at.folder, name.native(), whole.string());
    named = whole;
  }
}

}  // namespace corv
