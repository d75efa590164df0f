#include "corv/work_name.hpp"

#include "corv/finalize.hpp"
#include "corv/held_folder.hpp"
#include "corv/json.hpp"
#include "corv/os_error.hpp"
#include "corv/resume_state.hpp"
#include "work_file_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace corv {

namespace {

// Far beyond any record the engine writes; a bigger file under a record's
// name is not one of ours and is not read into memory.
constexpr off_t kRecordLimit = 4 << 20;

// Only the address matters here, so the record is read no further than its
// "url": a record of another version of the engine still tells whose it is.
std::optional<std::string> record_address(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  const json::Value* url = nullptr;
  if (value->kind == json::Value::Kind::Object) {
    for (const auto& m : value->members) {
      if (m.key != "url") continue;
      // A record that says two things is trusted for neither.
      if (url != nullptr) return std::nullopt;
      url = &m.value;
    }
  } else if (value->kind == json::Value::Kind::Array && !value->items.empty()) {
    url = &value->items.front();
  }
  if (url == nullptr || url->kind != json::Value::Kind::String) return std::nullopt;
  return url->str;
}

// Whose the work files of a name are. A work file that is another user's,
// or not a regular file, is never the download's own, and nothing may be
// done to it: it holds the name, as the other download's progress would.
// A record of this user's says whose the name is by the address it names;
// one that names this address is resumed only when this user alone could
// have written it. One that cannot be opened or read holds the name too,
// unless only a passing shortage (the open-files limit reached) kept it
// shut: that says nothing of the record, and the look fails with it, so
// that the download waits instead of starting over under another name.
// What is this user's but cannot be taken for a record is left to the
// engine's own rules, as it always was: it starts afresh over it (no one can
// resume from that, so nothing is lost by it).
Result<WorkNameUse, EngineError> record_use(int dir_fd, const std::string& name, std::string_view url) {
  const int fd = open_in_folder(dir_fd, name, O_RDONLY);
  if (fd < 0 && is_passing_error(errno)) return fail(EngineError::disk(errno));
  if (fd < 0) return errno == ENOENT ? WorkNameUse::Free : WorkNameUse::Held;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return WorkNameUse::Held;
  }
  const WorkFileTrust trust = work_file_trust(st);
  if (treated_as_others(trust)) {
    ::close(fd);
    return WorkNameUse::Held;
  }
  std::string text;
  bool whole = st.st_size <= kRecordLimit;
  while (whole) {
    char buf[16384];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      if (is_passing_error(err)) return fail(EngineError::disk(err));
      return WorkNameUse::Held;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    whole = text.size() <= static_cast<std::size_t>(kRecordLimit);
  }
  ::close(fd);
  if (!whole) return WorkNameUse::Free;
  const auto address = record_address(text);
  if (!address) return WorkNameUse::Free;
  if (*address != url) return WorkNameUse::Held;
  return trust == WorkFileTrust::Own ? WorkNameUse::Own : WorkNameUse::Free;
}

struct Look {
  WorkNameUse use = WorkNameUse::Free;
  bool anything = false;  // a work file or a file of the name itself is there
};

// Nothing for absence (ENOENT); any other failure ends the look.
Result<std::optional<struct stat>, EngineError> entry(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return fail(EngineError::disk(errno));
}

Result<Look, EngineError> look(int dir_fd, const std::string& name, std::string_view url) {
  const std::string record = name + ".part.json";
  Look seen;
  bool record_there = false;
  // A temporary copy of a record holds nothing: every save makes one of its
  // own, so another user's file under such a name stops no download.
  for (const auto& path : {record, name + ".part"}) {
    auto found = entry(dir_fd, path);
    if (!found) return fail(std::move(found).error());
    if (!*found) continue;
    const WorkFileTrust trust = work_file_trust(**found);
    if (treated_as_others(trust)) return Look{WorkNameUse::Held, true};
    seen.anything = true;
    record_there = record_there || path == record;
  }
  if (record_there) {
    auto use = record_use(dir_fd, record, url);
    if (!use) return fail(std::move(use).error());
    seen.use = *use;
  }
  if (!seen.anything) {
    // The finished file of the name holds nothing: a free final name is
    // found for the download at its end.
    auto finished = entry(dir_fd, name);
    if (!finished) return fail(std::move(finished).error());
    seen.anything = finished->has_value();
  }
  return seen;
}

}  // namespace

Result<WorkNameUse, EngineError> work_name_use(const std::filesystem::path& dir, const std::string& name,
                                               std::string_view url) {
  auto folder = open_parent_folder(dir / name);
  if (!folder) return fail(std::move(folder).error());
  return work_name_use(folder->fd(), name, url);
}

Result<WorkNameUse, EngineError> work_name_use(int dir_fd, const std::string& name, std::string_view url) {
  auto seen = look(dir_fd, name, url);
  if (!seen) return fail(std::move(seen).error());
  return seen->use;
}

Result<WorkNameUse, EngineError> record_use_of(int dir_fd, const std::string& name, std::string_view url) {
  const std::string record = name + ".part.json";
  auto found = entry(dir_fd, record);
  if (!found) return fail(std::move(found).error());
  if (!*found) return WorkNameUse::Free;
  return record_use(dir_fd, record, url);
}

Result<std::string, EngineError> choose_work_name(const std::filesystem::path& dir, const std::string& name,
                                                  std::string_view url,
                                                  const std::function<bool(const std::string&)>& held_elsewhere) {
  auto folder = open_parent_folder(dir / name);
  if (!folder) return fail(std::move(folder).error());
  return choose_work_name(folder->fd(), name, url, held_elsewhere);
}

Result<std::string, EngineError> choose_work_name(int dir_fd, const std::string& name, std::string_view url,
                                                  const std::function<bool(const std::string&)>& held_elsewhere) {
  std::optional<std::string> first_free;
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = free_name_variant(name, n);
    if (held_elsewhere && held_elsewhere(candidate)) continue;
    auto seen = look(dir_fd, candidate, url);
    if (!seen) return fail(std::move(seen).error());
    if (seen->use == WorkNameUse::Own) return candidate;
    if (seen->use == WorkNameUse::Held) continue;
    if (!first_free) first_free = candidate;
    // Work files of this address lie further on only while the names before
    // them were in use when they were made; past a name of which nothing
    // exists, none were.
    if (!seen->anything) return std::move(*first_free);
  }
}

}  // namespace corv
