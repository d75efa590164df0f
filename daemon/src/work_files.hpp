#pragma once
// Which item the work files of a folder and name ("{}.part", "{}.part.json")
// belong to. Two items of one folder and name share them, and a paused,
// queued or failed item holds no lock on them: only the item list tells
// whose progress they carry. The caller holds the queue mutex for each call.
#include "shared_state.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace corv {

// The work files' common key: folder and name as the engine joins them.
std::filesystem::path work_files_key(const std::string& dest_dir, const std::string& file_name);

// Another unfinished item downloads to the folder and name of `item`.
bool shares_work_files(const std::vector<Item>& items, const Item& item);

// Whether item `id` may download into its folder under `file_name`: no
// other item task has claimed these work files and no other unfinished item
// has progress stored in them. When it may, its running entry claims them
// until its final update, so an item started at the same moment is refused.
bool claim_work_files(SharedState& state, std::uint64_t id, const std::string& dest_dir, const std::string& file_name);

}  // namespace corv
