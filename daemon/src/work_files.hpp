#pragma once
// Which work files ("{}.part", "{}.part.json") an HTTP item downloads into.
// A paused, queued or failed item holds no lock on its files, so the queue
// tells whose they are: every unfinished item holds the name it stores,
// whatever count of bytes it has stored, and a record on disk holds its name
// for the address it names. An item whose name is held takes the next free
// one ("setup (1).bin") and keeps it, so that a resume finds its files.
// Folders are the same when they are one folder, whatever path leads there.
#include "item_folder.hpp"
#include "shared_state.hpp"

#include "corv/engine_error.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corv {

// Chooses the item's work name beneath its held folder from `wished`
// (already sanitised) for the normalised address `url`, stores the name in
// the item (and, the first time it differs, `wished` as the item's wished
// name; the first time, the folder's identity) and claims it in the item's
// running entry until the final update, so an item starting at the same
// moment goes elsewhere. Nothing when the item is gone; Disk when the
// folder cannot be looked into. Takes the queue mutex itself, only for
// work in memory.
Result<std::optional<std::string>, EngineError> claim_work_name(SharedState& state, std::uint64_t id,
                                                                const ItemFolder& folder, const std::string& url,
                                                                const std::string& wished);

// The unfinished HTTP items of `items` other than `item` that store its file
// name, in whatever folder. The caller holds the queue mutex.
std::vector<Item> items_of_same_name(const std::vector<Item>& items, const Item& item);

// Whether one of `same_name` downloads into the folder of `item`. Looks at
// the folders: called without the queue mutex.
bool shares_work_files(const std::vector<Item>& same_name, const Item& item);

// Whether the work files under the item's stored name beneath its folder
// `dir_fd` may be its own: no record lies there, or the record names its
// address.
bool may_own_work_files(int dir_fd, const Item& item);

}  // namespace corv
