#pragma once
// The destination folder of an HTTP item, held for one attempt. The item
// records which folder its dest_dir led to (corv/folder_identity.hpp); a
// later start (a resume, a retry, a restart of the service) takes the folder
// only when it is that very one, so a folder renamed and replaced meanwhile
// gets none of the item's files, and the item's data stays where it is.
#include "corv/engine_error.hpp"
#include "corv/held_folder.hpp"
#include "corv/result.hpp"

#include <optional>
#include <string>

namespace corv {

struct ItemFolder {
  HeldFolder folder;
  std::string identity;  // as the item records it
};

// Opens (making it when missing, unless the item recorded a folder) the
// item's folder under the destination rules (corv/download_folder.hpp);
// with `recorded`, only the folder of that identity or one holding the
// item's own "{work_name}.part", else Disk naming the folder. `identity` is
// then the folder's own, to be recorded.
Result<ItemFolder, EngineError> open_item_folder(const std::string& dest_dir, const std::optional<std::string>& recorded,
                                                 const std::optional<std::string>& work_name);

// The same without making anything (for removing the item's work files).
Result<ItemFolder, EngineError> reach_item_folder(const std::string& dest_dir, const std::optional<std::string>& recorded,
                                                  const std::optional<std::string>& work_name);

}  // namespace corv
