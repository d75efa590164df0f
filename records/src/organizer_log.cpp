#include "corv/organizer_log.hpp"

#include "corv/organizer.hpp"
#include "corv/file_read.hpp"
#include "entry_json.hpp"
#include "corv/make_folders.hpp"
#include "organizer_folder.hpp"
#include "organizer_log_lock.hpp"
#include "corv/json.hpp"
#include "path_components.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {
namespace fs = std::filesystem;

namespace {

OrganizerError io_errno(int e) { return OrganizerError::io_error(IoError::from_errno(e)); }

// Writes all of `data`, continuing short writes and retrying interrupted ones.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole file; a missing file reads as empty.
Result<std::string, OrganizerError> read_text(const fs::path& path) {
  auto read = read_own_file(path.string());
  if (!read) return fail(OrganizerError::io_error(std::move(read).error()));
  return std::move(read).value().value_or(std::string());
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

VoidResult<OrganizerError> rewrite_unlocked(const fs::path& log, const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    auto line = encode_entry(e);
    if (!line) return fail(std::move(line).error());
    text += *line;
    text += '\n';
  }
  fs::path tmp = log;
  tmp.replace_extension("tmp");
  // Nobody else may write the log (it is read only then); a leftover
  // temporary copy keeps its mode unless told.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(io_errno(errno));
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(io_errno(e));
  }
  if (!write_all(fd, text)) {
    const int e = errno;
    ::close(fd);
    return fail(io_errno(e));
  }
  if (::close(fd) != 0) return fail(io_errno(errno));
  if (::rename(tmp.c_str(), log.c_str()) != 0) return fail(io_errno(errno));
  return Ok{};
}

Result<Entry, OrganizerError> undo_last_unlocked(const fs::path& log) {
  auto read = read_organizer_log(log);
  if (!read) return fail(std::move(read).error());
  std::vector<Entry> entries = std::move(read).value();
  if (entries.empty()) return fail(OrganizerError::nothing_to_undo());
  Entry entry = std::move(entries.back());
  entries.pop_back();
  // Paths read from the log are UTF-8 (the log is JSON text), so their text
  // form in the messages below is exact.

  // The organized file is taken out of its folder only through a folder
  // that may be used (see organizer_folder.hpp); a refused one keeps the
  // entry for a later try. A folder that is gone is the missing case below.
  const auto to_name = last_normal_component(entry.to);
  if (!to_name) return fail(OrganizerError::io_error(IoError::message("caminho organizado inválido")));
  auto source = open_organizer_folder(entry.to.parent_path());
  if (!source && !folder_missing(source.error())) return fail(std::move(source).error());

  // Only our own regular file goes back, and no link is followed: in a
  // sticky folder another user may have put a file of theirs under the
  // name of one we organized and which has since been deleted.
  struct stat st {};
  bool ours = false;
  if (source && ::fstatat(source->get(), to_name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ours = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!ours) errno = ENOENT;
  }
  if (!ours) {
    if (!source) errno = ENOENT;
    // Only a file that is really gone gives up its entry; a permission or
    // other failure leaves it for a later try.
    if (errno != ENOENT && errno != ENOTDIR) return fail(io_errno(errno));
    if (auto rewritten = rewrite_unlocked(log, entries); !rewritten) return fail(std::move(rewritten).error());
    return fail(OrganizerError::organized_missing(entry.to.string()));
  }
  if (::stat(entry.from.c_str(), &st) == 0) {
    return fail(OrganizerError::restore_target_exists(entry.from.string()));
  }
  const auto parts = path_components(entry.from);
  if (parts.empty() || (parts.size() == 1 && entry.from.has_root_directory())) {
    return fail(OrganizerError::io_error(IoError::message("caminho original inválido")));
  }
  const auto name = last_normal_component(entry.from);
  if (!name || !json::is_utf8(*name)) {
    return fail(OrganizerError::io_error(IoError::message("nome original inválido")));
  }
  auto moved = move_to_free_name_from(*source, *to_name, entry.from.parent_path(), *name);
  if (!moved) return fail(std::move(moved).error());
  if (auto rewritten = rewrite_unlocked(log, entries); !rewritten) return fail(std::move(rewritten).error());
  return entry;
}

}  // namespace

Result<std::vector<Entry>, OrganizerError> read_organizer_log(const fs::path& log) {
  auto text = read_text(log);
  if (!text) return fail(std::move(text).error());
  const std::string_view all = *text;
  if (!json::is_utf8(all)) {
    return fail(OrganizerError::io_error(IoError::message("stream did not contain valid UTF-8")));
  }
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (blank(line)) continue;
    auto entry = decode_entry_line(line);
    if (!entry) return fail(OrganizerError::corrupt_log(std::move(entry).error()));
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

VoidResult<OrganizerError> rewrite_log(const fs::path& log, const std::vector<Entry>& entries) {
  OrganizerLogLock lock(log);
  return rewrite_unlocked(log, entries);
}

VoidResult<OrganizerError> append_log_entry(const fs::path& log, const Entry& entry) {
  if (log.has_parent_path()) {
    if (const int e = make_folders(log.parent_path(), kOwnFolderMode); e != 0) return fail(io_errno(e));
  }
  auto line = encode_entry(entry);
  if (!line) return fail(std::move(line).error());
  *line += '\n';
  OrganizerLogLock lock(log);
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(io_errno(errno));
  if (!write_all(fd, *line)) {
    const int e = errno;
    ::close(fd);
    return fail(io_errno(e));
  }
  if (::close(fd) != 0) return fail(io_errno(errno));
  return Ok{};
}

Result<Entry, OrganizerError> undo_last(const fs::path& log) {
  OrganizerLogLock lock(log);
  return undo_last_unlocked(log);
}

Result<std::uint64_t, OrganizerError> undo_organize(const fs::path& log) {
  // One lock over the whole run: the steps are counted from the first
  // reading, so nothing may append or undo in between.
  OrganizerLogLock lock(log);
  auto read = read_organizer_log(log);
  if (!read) return fail(std::move(read).error());
  const std::vector<Entry>& entries = *read;
  if (entries.empty()) return fail(OrganizerError::nothing_to_undo());
  const std::uint64_t run = entries.back().run;
  std::uint64_t steps = 1;
  if (run != 0) {
    steps = 0;
    for (auto it = entries.rbegin(); it != entries.rend() && it->run == run; ++it) ++steps;
  }
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < steps; ++i) {
    auto undone = undo_last_unlocked(log);
    if (undone) {
      ++count;
    } else if (undone.error().kind == OrganizerError::Kind::OrganizedMissing) {
      continue;
    } else if (count == 0) {
      return fail(std::move(undone).error());
    } else {
      break;
    }
  }
  return count;
}

}  // namespace corv
