/*
 * Makes a folder after its missing parents, by recursion, and returns 0 or the errno value of the
 * step that failed.
 */
#include "corv/make_folders.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace corv {

int make_folders(const std::filesystem::path& folder, mode_t mode) {
  // Also ends the recursion for relative paths: the parent of "a" is empty.
  if (folder.empty()) return 0;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::filesystem::path parent = folder.parent_path();
  if (parent != folder) {
    if (const int e = make_folders(parent, mode); e != 0) return e;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace corv
