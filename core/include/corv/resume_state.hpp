#pragma once
// The resume record of a segmented download: "{}.part.json" beside
// "{}.part", one compact JSON object rewritten through a temporary copy of
// each save's own ("{}.part.XXXXXX.tmp" where it needs a name at all).
#include "corv/engine_error.hpp"
#include "corv/part_identity.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

struct SegmentState {
  std::uint64_t start = 0;
  std::uint64_t end = 0;   // inclusive
  std::uint64_t done = 0;  // bytes from start already in the partial file
  friend bool operator==(const SegmentState&, const SegmentState&) = default;
};

struct State {
  std::string url;
  std::uint64_t size = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::vector<SegmentState> segments;
  // The "{}.part" whose bytes the segments count. A record without it (one
  // written before it was kept) belongs to no data file and is never resumed.
  std::optional<PartIdentity> part;
  friend bool operator==(const State&, const State&) = default;
};

// {"url":...,"size":N,"etag":...|null,"last_modified":...|null,
//  "segments":[{"start":N,"end":N,"done":N},...],
//  "part":{"inode":N,"birth_ns":N|null}|null}: no spaces, no newline.
// "part" may be missing on reading; the array form holds the first five.
std::string state_to_json(const State& state);
// The reader's message on failure (e.g. "missing field `done`").
Result<State, std::string> state_from_json(std::string_view text);

// "x.part.json" -> "x.part.json.tmp": the one fixed name that earlier
// versions gave the temporary copy, whose leftover goes with the record.
std::filesystem::path state_temp_path(const std::filesystem::path& state_path);

// Writes the record `name` beneath the folder `dir_fd` through a temporary
// copy of this save's own (mode 0600, synced before it replaces the record
// in one rename): an unnamed file that gets a fresh name only once it is
// whole, or, where the file system has no unnamed files, a fresh name made
// exclusively (never through a link). No name that someone else could take
// first is ever needed, and a failed save removes its copy. before_write
// runs first: the caller makes the data that the record counts durable
// there (fdatasync of "{}.part"), so the record never claims bytes that a
// crash could lose; its error ends the save. Failures are Disk.
VoidResult<EngineError> save_state(int dir_fd, const std::string& name, const std::filesystem::path& shown,
                                   const State& state,
                                   const std::function<VoidResult<EngineError>()>& before_write = {});
// The same for a path, beneath the folder it names.
VoidResult<EngineError> save_state(const std::filesystem::path& path, const State& state);
VoidResult<EngineError> save_state(const std::filesystem::path& path, const State& state,
                               const std::function<VoidResult<EngineError>()>& before_write);

// Absent when there is no file; Disk when it cannot be read (a symbolic link
// included) or is not this user's own file that only this user can write
// and that has no other name; InvalidState(shown, message) when its text is
// not a record. Opened beneath `dir_fd` without waiting (a FIFO under the
// name is refused, not waited on). exposed_too: a record of this user's
// that group or others may write is read too, for a caller that uses it
// only for a data file it names that shows the same (on a disk whose file
// system shows every file so, as FAT and NTFS ones mounted by the desktop
// do).
Result<std::optional<State>, EngineError> load_state(int dir_fd, const std::string& name,
                                                     const std::filesystem::path& shown, bool exposed_too = false);
Result<std::optional<State>, EngineError> load_state(const std::filesystem::path& path);

// Whether a failure to read a record is the system's passing shortage (no
// descriptor, no memory, an interrupted device, EIO) rather than anything
// about the record: such a record is kept, never taken for a bad one.
bool is_passing_failure(const EngineError& error);

}  // namespace corv
