/*
 * Runs the organizer's operations under one process-wide lock and turns what they throw into error
 * results. Each entry point takes the lock first, calls the organizer with the log path it was
 * given, and returns either the value or an error of its own result type, so a std::exception does
 * not reach the caller. The lock is not recursive: nothing called from inside these functions, the
 * held check included, may call back into one of them.
 */
#include "features.hpp"

#include "corv/organizer.hpp"
#include "corv/organizer_log.hpp"

#include <exception>
#include <mutex>

namespace corv {
namespace {

// Organize runs, undo runs and the move of a finished download all change
// "organizer.log"; taking them one at a time keeps two requests from
// different connections from interleaving their changes.
std::mutex& log_runs_mutex() {
  // Built on first use; C++ guarantees a single construction even when several threads arrive
  // together.
  static std::mutex m;
  return m;
}

ServiceError unexpected(const std::exception& e) { return ServiceError::io_error(IoError::message(e.what())); }

}  // namespace

Result<std::filesystem::path, OrganizerError> organize_finished_file(const std::filesystem::path& file,
                                                                     const std::filesystem::path& base,
                                                                     const std::filesystem::path& log,
                                                                     const HeldCheck& held) {
  std::lock_guard lock(log_runs_mutex());
  try {
    return organize_file(file, base, log, 0, held);
  } catch (const std::exception& e) {
    return fail(OrganizerError::io_error(IoError::message(e.what())));
  }
}

Result<Report, ServiceError> organize_folder(const std::filesystem::path& dir, const std::filesystem::path& log,
                                             const HeldCheck& held) {
  std::lock_guard lock(log_runs_mutex());
  try {
    auto report = organize_existing(dir, log, held);
    if (!report) return fail(ServiceError::from_organizer(std::move(report).error()));
    return std::move(report).value();
  } catch (const std::exception& e) {
    return fail(unexpected(e));
  }
}

Result<std::uint64_t, ServiceError> undo_organize_run(const std::filesystem::path& log) {
  std::lock_guard lock(log_runs_mutex());
  try {
    auto count = undo_organize(log);
    if (!count) return fail(ServiceError::from_organizer(std::move(count).error()));
    return *count;
  } catch (const std::exception& e) {
    return fail(unexpected(e));
  }
}

}  // namespace corv
