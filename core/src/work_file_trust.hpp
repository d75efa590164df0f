#pragma once
// Whether an opened work file of a download ("{}.part", "{}.part.json") may
// be used. In a folder that other users can write to, a file under one of
// these names may have been planted: its bytes and its record then say
// whatever its maker wants, and it stays theirs after it gets the final name.
#include "corv/engine_error.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace corv {

enum class WorkFileTrust {
  Own,      // a regular file of this user that no one else can write, with one link
  Exposed,  // this user's, but group or others may write to it
  Foreign,  // another user's
  NotRegular,
  // This user's, but with another name too: writing it would write that
  // file, wherever it lies (a private file linked into a shared folder
  // and renamed to a work name there).
  Linked,
};

WorkFileTrust work_file_trust(const struct stat& st);

// A file the download treats as another user's: never written, truncated,
// locked or removed; its name is held (the download goes under a free one).
inline bool treated_as_others(WorkFileTrust trust) {
  return trust == WorkFileTrust::Foreign || trust == WorkFileTrust::NotRegular || trust == WorkFileTrust::Linked;
}

// Why the file cannot be used, for the error the user sees.
std::string untrusted_work_file_text(WorkFileTrust trust, const std::filesystem::path& path);

// The failure to open a work file by its name: a link or a special file
// under it (opened without waiting, a socket gives ENXIO and a FIFO without
// a reader may too) is named as what it is, not by the system's text.
EngineError work_file_open_error(int err, const std::filesystem::path& path);

// Why a checked "{}.part" did not become the finished file: by the time it
// was moved, something else stood under its name.
std::string swapped_work_file_text(const std::filesystem::path& path);

}  // namespace corv
