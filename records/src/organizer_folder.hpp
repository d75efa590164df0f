#pragma once
// The folders that the organizer moves files into and out of. In a folder
// that other users may change, any of them can put a symbolic link where a
// category folder belongs and so choose where our files go, or replace a
// file we put there so that an undo hands theirs back as ours. A folder is
// used only under the rule of folder_trust.hpp, and then only through the
// descriptor that the check opened.
#include "corv/folder_fd.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corv {


// Opens `folder` under the rule above. Io with the reason when it, or
// anything on the way to it, may not be used; Io with the system error
// otherwise (ENOENT when it or a folder on the way does not exist).
Result<FolderFd, OrganizerError> open_organizer_folder(const std::filesystem::path& folder);

// True for the errors of open_organizer_folder that mean "there is no such
// folder" rather than "this folder may not be used".
bool folder_missing(const OrganizerError& error);

// move_to_free_name for a file named `file_name` inside the already opened
// folder `from`.
Result<std::filesystem::path, OrganizerError> move_to_free_name_from(const FolderFd& from, const std::string& file_name,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name);

}  // namespace corv
