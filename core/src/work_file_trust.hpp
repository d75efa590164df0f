#pragma once
// Whether an opened work file of a download ("{}.part", "{}.part.json") may
// be used. In a folder that other users can write to, a file under one of
// these names may have been planted: its bytes and its record then say
// whatever its maker wants, and it stays theirs after it gets the final name.
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace corv {

enum class WorkFileTrust {
  Own,      // a regular file of this user that no one else can write
  Exposed,  // this user's, but group or others may write to it
  Foreign,  // another user's
  NotRegular,
};

WorkFileTrust work_file_trust(const struct stat& st);

// Why the file cannot be used, for the error the user sees.
std::string untrusted_work_file_text(WorkFileTrust trust, const std::filesystem::path& path);

// Why a checked "{}.part" did not become the finished file: by the time it
// was moved, something else stood under its name.
std::string swapped_work_file_text(const std::filesystem::path& path);

}  // namespace corv
