#pragma once
// The destination folder of an HTTP item, held for one attempt. The item
// records which folder its dest_dir led to when it first started; a later
// start (a resume, a retry, a restart of the service) takes the folder only
// when it is that very one, so a folder renamed and replaced meanwhile gets
// none of the item's files, and the item's data stays where it is.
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

// Opens (making it when missing) the item's folder under the destination
// rules (corv/download_folder.hpp); with `recorded`, only the folder of that
// identity, else Disk naming the folder.
Result<ItemFolder, EngineError> open_item_folder(const std::string& dest_dir,
                                                 const std::optional<std::string>& recorded);

// The same without making anything (for removing the item's work files).
Result<ItemFolder, EngineError> reach_item_folder(const std::string& dest_dir,
                                                  const std::optional<std::string>& recorded);

}  // namespace corv
