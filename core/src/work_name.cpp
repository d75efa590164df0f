#include "corv/work_name.hpp"

#include "corv/finalize.hpp"
#include "corv/json.hpp"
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

// A record says whose the name is by the address it names; one that names
// this address is resumed only when this user alone could have written it.
// Anything that cannot be read as a record is left to the engine's own
// rules, as it always was: it never uses another user's file nor follows a
// link, and it starts afresh over a record of this user's that it cannot
// read (no one can resume from that, so nothing is lost by it).
WorkNameUse record_use(const std::filesystem::path& path, std::string_view url) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return WorkNameUse::Free;
  struct stat st {};
  std::string text;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kRecordLimit;
  while (whole) {
    char buf[16384];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
    whole = text.size() <= static_cast<std::size_t>(kRecordLimit);
  }
  ::close(fd);
  if (!whole) return WorkNameUse::Free;
  const auto address = record_address(text);
  if (!address) return WorkNameUse::Free;
  if (*address != url) return WorkNameUse::Held;
  return work_file_trust(st) == WorkFileTrust::Own ? WorkNameUse::Own : WorkNameUse::Free;
}

struct Look {
  WorkNameUse use = WorkNameUse::Free;
  bool anything = false;  // a work file or a file of the name itself is there
};

// ENOENT is absence; any other failure ends the look.
Result<bool, EngineError> present(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(EngineError::disk(errno));
}

Result<Look, EngineError> look(const std::filesystem::path& dir, const std::string& name, std::string_view url) {
  const auto record = dir / (name + ".part.json");
  for (const auto& path : {record, dir / (name + ".part"), dir / name}) {
    auto found = present(path);
    if (!found) return fail(std::move(found).error());
    if (!*found) continue;
    return Look{path == record ? record_use(record, url) : WorkNameUse::Free, true};
  }
  return Look{};
}

}  // namespace

Result<WorkNameUse, EngineError> work_name_use(const std::filesystem::path& dir, const std::string& name,
                                               std::string_view url) {
  auto seen = look(dir, name, url);
  if (!seen) return fail(std::move(seen).error());
  return seen->use;
}

Result<std::string, EngineError> choose_work_name(const std::filesystem::path& dir, const std::string& name,
                                                  std::string_view url,
                                                  const std::function<bool(const std::string&)>& held_elsewhere) {
  std::optional<std::string> first_free;
  for (std::uint64_t n = 0;; ++n) {
    std::string candidate = free_name_variant(name, n);
    if (held_elsewhere && held_elsewhere(candidate)) continue;
    auto seen = look(dir, candidate, url);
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
