#pragma once
// Entry points of the service's features beside the HTTP queue: the
// BitTorrent bridge, the organizer with its undo, and auto-tune. Each lives in
// a file of its own, so the queue code does not depend on how they work.
#include "corv/cancel.hpp"
#include "corv/config.hpp"
#include "corv/download_options.hpp"
#include "corv/organizer.hpp"
#include "corv/response.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"
#include "shared_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corv {

// How an item task ended: a path (finished), nothing (stopped) or an error
// text (failed).
struct ItemOutcome {
  enum class Kind { Finished, Stopped, Failed };
  Kind kind = Kind::Stopped;
  std::filesystem::path path;
  std::string error;

  static ItemOutcome finished(std::filesystem::path p) { return {Kind::Finished, std::move(p), {}}; }
  static ItemOutcome stopped() { return {Kind::Stopped, {}, {}}; }
  static ItemOutcome failed(std::string text) { return {Kind::Failed, {}, std::move(text)}; }
};

// torrent_start.cpp: one download of a torrent item (blocking, on the item's
// thread).
ItemOutcome start_torrent(const std::string& url, const std::filesystem::path& dest_dir, const StateHandle& state,
                          std::uint64_t id, const Config& settings, const CancelToken& token, Progress& progress);
// For a removed torrent item: waits for its task to end, takes what it
// still downloads or seeds out of the BitTorrent session, and drops the
// record of the data it created (the data stays). Blocking; returns once no
// peer can get a piece of it any more.
void forget_torrent_item(SharedState& state, std::uint64_t id);
// Ends the seeding watchers and the BitTorrent session; after the item
// threads have been joined at shut-down.
void shutdown_torrents(SharedState& state);
// Holds the files and folders that the BitTorrent session still downloads or
// seeds, for the organizer: it must not move them out from under a torrent.
HeldCheck torrent_files_held(const StateHandle& state);

// organize_runs.cpp: moving a finished download into its category folder
// (the new path, or the organizer's failure), organizing a whole folder and
// undoing the newest run. Blocking; one at a time.
// `held` keeps files in place (Busy), such as those a torrent still seeds.
Result<std::filesystem::path, OrganizerError> organize_finished_file(const std::filesystem::path& file,
                                                                     const std::filesystem::path& base,
                                                                     const std::filesystem::path& log,
                                                                     const HeldCheck& held = {});
Result<Report, ServiceError> organize_folder(const std::filesystem::path& dir, const std::filesystem::path& log,
                                             const HeldCheck& held = {});
Result<std::uint64_t, ServiceError> undo_organize_run(const std::filesystem::path& log);

// auto_tune_run.cpp: the auto_tune request (blocking, on the blocking pool):
// the limits chosen, stored through the settings path, and reported.
Result<Tuned, ServiceError> auto_tune(const StateHandle& state, bool measure, bool organize);

}  // namespace corv
