/*
 * Makes missing folders by recursing up to the nearest one that exists, then creating each level
 * on the way back down.
 */
#include "folder_chain.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace corv {

VoidResult<ServiceError> make_folder_chain(const std::filesystem::path& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0) return Ok{};
  auto parent = folder.parent_path();
  if (parent != folder) {
    auto made = make_folder_chain(parent);
    if (!made) return made;
  }
  // EEXIST counts as success, since another process may create the folder after the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(ServiceError::io_errno(errno));
  return Ok{};
}

}  // namespace corv
