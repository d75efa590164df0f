#pragma once
// Reading the files the programs keep for themselves ("queue.json",
// "config.toml", "organizer.log", the torrent claims). They steer where
// downloads go and what an undo moves, so one is read only when it is what
// we wrote: our own regular file that nobody else may write to.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <optional>
#include <string>

namespace corv {

// The whole file, read with plain POSIX calls and no link followed.
// Nothing when it does not exist; Io with a message naming the file (by the
// path the user knows, see shown_path) when it is not this user's own
// regular file, or when others may write to it (the group only through a
// group shared with someone else, as for folders); Io with the system
// error otherwise.
Result<std::optional<std::string>, IoError> read_own_file(const std::string& path);

// read_own_file as a ServiceError.
Result<std::optional<std::string>, ServiceError> read_whole_file(const std::string& path);

}  // namespace corv
