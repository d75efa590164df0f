/*
 * Takes the parent of the item's path, or `dest_dir` when there is no path or, as for "a.zip", no
 * parent.
 */
#include "downloads/item_folder.hpp"

#include <filesystem>

namespace corv {

std::string folder_of(const Item& item) {
  if (item.path) {
    std::filesystem::path parent = std::filesystem::path(*item.path).parent_path();
    if (!parent.empty()) return parent.string();
  }
  return item.dest_dir;
}

}  // namespace corv
