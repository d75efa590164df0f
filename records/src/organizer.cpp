#include "corv/organizer.hpp"

#include "corv/organizer_log.hpp"
#include "corv/json.hpp"
#include "corv/logging.hpp"
#include "corv/make_folders.hpp"
#include "organizer_folder.hpp"
#include "path_components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corv {
namespace fs = std::filesystem;

namespace {

OrganizerError io_errno(int e) { return OrganizerError::io_error(IoError::from_errno(e)); }

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Partial and temporary files of this and other download programs.
constexpr std::string_view temporary_suffixes[] = {
    ".part", ".part.json", ".crdownload", ".download", ".opdownload", ".tmp", ".temp", ".aria2", ".!ut",
};

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return low(a) == low(b);
                    });
}

bool is_temporary_name(std::string_view name) {
  return std::any_of(std::begin(temporary_suffixes), std::end(temporary_suffixes),
                     [&](std::string_view s) { return ends_with_ascii_ci(name, s); });
}

bool is_below(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

HeldCheck held_paths(std::vector<fs::path> paths) {
  std::vector<std::vector<std::string>> held;
  held.reserve(paths.size());
  for (const fs::path& p : paths) {
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(p, ec);
    held.push_back(path_components(ec ? p : canon));
  }
  return [held = std::move(held)](const fs::path& file) {
    const auto parts = path_components(file);
    return std::any_of(held.begin(), held.end(), [&](const auto& h) { return is_below(parts, h); });
  };
}

std::string free_name_candidate(std::string_view name, std::uint64_t n) {
  if (n == 0) return std::string(name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

namespace {

// The folder to move into, created when missing, under the rule of
// open_organizer_folder.
Result<FolderFd, OrganizerError> open_target_folder(const fs::path& folder) {
  auto opened = open_organizer_folder(folder);
  if (opened || !folder_missing(opened.error())) return opened;
  if (const int e = make_folders(folder, kSharedFolderMode); e != 0) return fail(io_errno(e));
  return open_organizer_folder(folder);
}

// Links `from_dir`/`from_name` into `to_dir` under the first free variant of
// `name`, then removes the old name.
Result<std::string, OrganizerError> link_under_free_name(int from_dir, const char* from_name, const FolderFd& to_dir,
                                                         std::string_view name) {
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = free_name_candidate(name, n);
    // A hard link never replaces an existing name, so two moves racing for
    // one name cannot overwrite each other, and a move across file systems
    // fails here instead of turning into a copy.
    if (::linkat(from_dir, from_name, to_dir.get(), candidate.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return fail(io_errno(errno));
    }
    if (::unlinkat(from_dir, from_name, 0) != 0) {
      // The file must not end up in two places: the new name goes again.
      const int e = errno;
      ::unlinkat(to_dir.get(), candidate.c_str(), 0);
      return fail(io_errno(e));
    }
    return candidate;
  }
}

}  // namespace

Result<fs::path, OrganizerError> move_to_free_name(const fs::path& file, const fs::path& folder,
                                                   std::string_view name) {
  auto target = open_target_folder(folder);
  if (!target) return fail(std::move(target).error());
  auto linked = link_under_free_name(AT_FDCWD, file.c_str(), *target, name);
  if (!linked) return fail(std::move(linked).error());
  return folder / *linked;
}

Result<fs::path, OrganizerError> move_to_free_name_from(const FolderFd& from, const std::string& file_name,
                                                        const fs::path& folder, std::string_view name) {
  auto target = open_target_folder(folder);
  if (!target) return fail(std::move(target).error());
  auto linked = link_under_free_name(from.get(), file_name.c_str(), *target, name);
  if (!linked) return fail(std::move(linked).error());
  return folder / *linked;
}

Result<fs::path, OrganizerError> organize_file(const fs::path& file, const fs::path& base, const fs::path& log,
                                               std::uint64_t run, const HeldCheck& held) {
  const auto name = last_normal_component(file);
  if (!name || !json::is_utf8(*name)) {
    return fail(OrganizerError::io_error(IoError::message("nome de arquivo inválido")));
  }
  const fs::path target = base / std::string(category_folder(category_of(*name)));
  if (same_components(file.parent_path(), target)) return file;

  if (held) {
    std::error_code ec;
    const fs::path canon = fs::canonical(file, ec);
    if (held(ec ? file : canon)) return fail(OrganizerError::busy());
  }
  if (file_in_use(file)) return fail(OrganizerError::busy());

  // The log entry is what makes a move undoable: settle everything that
  // could keep it from being written before the file is touched. The entry
  // holds absolute paths so that an undo from another working folder (the
  // command-line program) finds the files.
  std::error_code ec;
  const fs::path from = fs::absolute(file, ec);
  if (ec) return fail(io_errno(ec.value()));
  const fs::path target_abs = fs::absolute(target, ec);
  if (ec) return fail(io_errno(ec.value()));
  if (!json::is_utf8(from.native()) || !json::is_utf8(target_abs.native())) {
    return fail(OrganizerError::corrupt_log("path contains invalid UTF-8 characters"));
  }
  if (log.has_parent_path()) {
    if (const int e = make_folders(log.parent_path(), kOwnFolderMode); e != 0) return fail(io_errno(e));
  }

  auto moved = move_to_free_name(file, target, *name);
  if (!moved) return fail(std::move(moved).error());

  const Entry entry{unix_seconds_now(), from, target_abs / moved->filename(), run};
  if (auto appended = append_log_entry(log, entry); !appended) return fail(std::move(appended).error());
  return std::move(moved).value();
}

std::uint64_t organize_run_number() {
  const std::uint64_t now = unix_seconds_now();
  return now == 0 ? 1 : now;
}

Result<Report, OrganizerError> organize_existing(const fs::path& dir, const fs::path& log, const HeldCheck& held) {
  const std::uint64_t run = organize_run_number();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return fail(io_errno(errno));
  Report report;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : DT_DIR;  // anything but a regular file is left alone
    }
    if (type != DT_REG) continue;
    if (!json::is_utf8(name) || name.front() == '.' || is_temporary_name(name)) {
      ++report.skipped;
      continue;
    }
    auto result = organize_file(dir / std::string(name), dir, log, run, held);
    if (result) {
      ++report.moved;
      const std::string folder = result->parent_path().filename().native();
      if (json::is_utf8(folder)) ++report.per_folder[folder];
    } else if (result.error().kind == OrganizerError::Kind::Busy) {
      ++report.busy;
    } else {
      // The report only counts; the reason (such as a category folder that
      // is another user's link) goes to the log.
      log_target(kTargetDaemon)->warn("{} não foi organizado: {}", (dir / std::string(name)).string(),
                                      organizer_error_text(result.error()));
      ++report.failed;
    }
  }
  ::closedir(listing);
  return report;
}

fs::path organizer_log_path(const fs::path& queue_file) {
  fs::path p = queue_file;
  p.replace_filename("organizer.log");
  return p;
}

}  // namespace corv
