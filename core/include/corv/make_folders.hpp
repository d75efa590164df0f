#pragma once
// Creating the folders that the programs write into.
#include <filesystem>
#include <sys/types.h>

namespace corv {

// Creates `folder` and every missing ancestor with `mode` (before the
// umask); a folder that is there already is left as it is. Returns 0, or the
// operating system's error number (ENOTDIR when something else is in the
// way). The folders are later judged by who may write into them: they are
// never born writable by group or others, whatever the umask.
int make_folders(const std::filesystem::path& folder, mode_t mode);

inline constexpr mode_t kOwnFolderMode = 0700;     // the service's data and settings
inline constexpr mode_t kSharedFolderMode = 0755;  // download and category folders, in the user's view

}  // namespace corv
