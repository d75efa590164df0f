#pragma once
// Sorting files into category folders. Every move is a hard link under a free
// name followed by the removal of the old name (never a copy, never over an
// existing file) and is appended to "organizer.log" (see organizer_log.hpp).
// All of it is blocking file-system work.
#include "corv/category.hpp"
#include "corv/response.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace corv {

// Files that the caller itself still uses and that must stay where they are,
// such as the files of torrents that this process seeds (the open-file scan
// below skips the own process). Called with the file's canonical path when it
// can be made, else with the path as given. An empty function holds nothing.
using HeldCheck = std::function<bool(const std::filesystem::path&)>;

// A HeldCheck that holds every file equal to or below one of `paths`.
HeldCheck held_paths(std::vector<std::filesystem::path> paths);

// Moves `file` into the category folder below `base` under a free name and
// logs the move with run number `run` (0 for a finished download). Returns
// where the file now lies; a file already in its category folder is returned
// unchanged and nothing is logged. Busy when another process has it open or
// `held` holds it.
Result<std::filesystem::path, OrganizerError> organize_file(const std::filesystem::path& file,
                                                            const std::filesystem::path& base,
                                                            const std::filesystem::path& log,
                                                            std::uint64_t run,
                                                            const HeldCheck& held = {});

// Organizes every regular file lying directly in `dir` into sub-folders of
// `dir`, as one run. Fails only when `dir` cannot be listed.
Result<Report, OrganizerError> organize_existing(const std::filesystem::path& dir,
                                                 const std::filesystem::path& log,
                                                 const HeldCheck& held = {});

// True when a process other than this one holds `path` open (scanned through
// the "fd" links under /proc). A file whose use cannot be determined counts
// as not in use.
bool file_in_use(const std::filesystem::path& path);

// Moves `file` into `folder` (created when missing) as `name`, or as the first
// free "stem (n).ext" variant of it.
Result<std::filesystem::path, OrganizerError> move_to_free_name(const std::filesystem::path& file,
                                                                const std::filesystem::path& folder,
                                                                std::string_view name);

// The candidate name for attempt n: `name` itself for 0, else "stem (n).ext".
std::string free_name_candidate(std::string_view name, std::uint64_t n);

// The run number of an organize run starting now: the Unix second, never 0.
std::uint64_t organize_run_number();

// "organizer.log" beside "queue.json".
std::filesystem::path organizer_log_path(const std::filesystem::path& queue_file);

}  // namespace corv
