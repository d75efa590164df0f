#pragma once
// "organizer.log": one JSON line per organizer move, oldest first, and the two
// ways of moving files back. The service (organize runs, finished downloads,
// undo requests) and `corv undo` (in its own process) all write this file;
// every change to it is made under an in-process mutex plus an advisory lock
// on "organizer.lock" beside it, so no append is lost to a rewrite and no
// entry is undone twice.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corv {

struct Entry {
  std::uint64_t time = 0;  // Unix seconds when the move was logged
  std::filesystem::path from;
  std::filesystem::path to;
  std::uint64_t run = 0;   // start second of the organize run; 0: a finished download

  bool operator==(const Entry&) const = default;
};

// {"time":…,"from":"…","to":"…","run":…} without the line feed; CorruptLog
// when a path is not UTF-8.
Result<std::string, OrganizerError> encode_entry(const Entry& entry);

// Entries in file order; a missing file gives none. CorruptLog names the
// first unreadable line's fault ("… at line 1 column N"), and then no entry
// is returned at all.
Result<std::vector<Entry>, OrganizerError> read_organizer_log(const std::filesystem::path& log);

// Replaces the log's content with exactly `entries` (through "organizer.tmp"
// and a rename). An empty list leaves an empty file.
VoidResult<OrganizerError> rewrite_log(const std::filesystem::path& log, const std::vector<Entry>& entries);

// Appends one line, creating the log's folder and the log when missing.
VoidResult<OrganizerError> append_log_entry(const std::filesystem::path& log, const Entry& entry);

// Moves the newest logged file back and drops its entry; returns that entry.
// OrganizedMissing (and the entry dropped) only when the organized file is
// really gone.
Result<Entry, OrganizerError> undo_last(const std::filesystem::path& log);

// Moves back every file of the newest organize run, newest first, or the one
// newest move when that was made for a finished download (run 0). Returns
// how many came back.
Result<std::uint64_t, OrganizerError> undo_organize(const std::filesystem::path& log);

}  // namespace corv
