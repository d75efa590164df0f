#include "corv/resume_state.hpp"

#include "corv/held_folder.hpp"
#include "corv/json.hpp"
#include "corv/shortage.hpp"
#include "work_file_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <random>
#include <utility>

namespace corv {

namespace {

using json::Value;

constexpr std::array<std::string_view, 6> kStateKeys = {"url", "size", "etag", "last_modified", "segments", "part"};
constexpr std::array<std::string_view, 3> kSegmentKeys = {"start", "end", "done"};
constexpr std::array<std::string_view, 2> kPartKeys = {"inode", "birth_ns"};

template <class T, class R>
VoidResult<json::Error> put(T& dst, R&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return Ok{};
}

// The record as an array of its field values in field order.
template <std::size_t N, class F>
VoidResult<json::Error> read_tuple(const Value& v, std::string_view what, F&& read) {
  for (std::size_t i = 0; i < N; ++i) {
    if (v.items.size() <= i) return fail(json::invalid_length(i, what, v.end));
    if (auto st = read(i, v.items[i]); !st) return st;
  }
  if (v.items.size() > N) return fail(json::invalid_length(v.items.size(), "fewer elements in array", v.end));
  return Ok{};
}

json::Result<SegmentState> read_segment(const Value& v) {
  SegmentState s;
  const auto read = [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    return put(i == 0 ? s.start : i == 1 ? s.end : s.done, json::to_u64(x));
  };
  if (v.kind == Value::Kind::Array) {
    if (auto st = read_tuple<3>(v, "struct SegmentState with 3 elements", read); !st) return fail(std::move(st).error());
    return s;
  }
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct SegmentState"));
  std::vector<bool> seen;
  if (auto st = json::read_members(v.members, kSegmentKeys, seen, read); !st) return fail(std::move(st).error());
  for (std::size_t i = 0; i < kSegmentKeys.size(); ++i)
    if (!seen[i]) return fail(json::missing_field(kSegmentKeys[i], v.end));
  return s;
}

json::Result<std::optional<PartIdentity>> read_part(const Value& v) {
  if (v.kind == Value::Kind::Null) return std::optional<PartIdentity>();
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct PartIdentity"));
  PartIdentity id;
  const auto read = [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    if (i == 0) return put(id.inode, json::to_u64(x));
    if (x.kind == Value::Kind::Null) return Ok{};
    return put(id.birth_ns, json::to_u64(x));
  };
  std::vector<bool> seen;
  if (auto st = json::read_members(v.members, kPartKeys, seen, read); !st) return fail(std::move(st).error());
  if (!seen[0]) return fail(json::missing_field(kPartKeys[0], v.end));
  return std::optional<PartIdentity>(id);
}

json::Result<State> read_state(const Value& v) {
  State s;
  const auto read = [&](std::size_t i, const Value& x) -> VoidResult<json::Error> {
    switch (i) {
      case 0: return put(s.url, json::to_string(x));
      case 1: return put(s.size, json::to_u64(x));
      case 2: return put(s.etag, json::to_opt_string(x));
      case 3: return put(s.last_modified, json::to_opt_string(x));
      case 5: return put(s.part, read_part(x));
      default: {
        if (x.kind != Value::Kind::Array) return fail(json::invalid_type(x, "a sequence"));
        s.segments.clear();
        for (const Value& item : x.items) {
          auto seg = read_segment(item);
          if (!seg) return fail(std::move(seg).error());
          s.segments.push_back(*seg);
        }
        return Ok{};
      }
    }
  };
  if (v.kind == Value::Kind::Array) {
    if (auto st = read_tuple<5>(v, "struct State with 5 elements", read); !st) return fail(std::move(st).error());
    return s;
  }
  if (v.kind != Value::Kind::Object) return fail(json::invalid_type(v, "struct State"));
  std::vector<bool> seen;
  if (auto st = json::read_members(v.members, kStateKeys, seen, read); !st) return fail(std::move(st).error());
  for (std::size_t i : {0u, 1u, 4u})
    if (!seen[i]) return fail(json::missing_field(kStateKeys[i], v.end));
  return s;
}

}  // namespace

std::string state_to_json(const State& state) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("url");
  w.string(state.url);
  w.key("size");
  w.u64(state.size);
  w.key("etag");
  w.opt_string(state.etag);
  w.key("last_modified");
  w.opt_string(state.last_modified);
  w.key("segments");
  w.begin_array();
  for (const auto& seg : state.segments) {
    w.begin_object();
    w.key("start");
    w.u64(seg.start);
    w.key("end");
    w.u64(seg.end);
    w.key("done");
    w.u64(seg.done);
    w.end_object();
  }
  w.end_array();
  w.key("part");
  if (state.part) {
    w.begin_object();
    w.key("inode");
    w.u64(state.part->inode);
    w.key("birth_ns");
    if (state.part->birth_ns) w.u64(*state.part->birth_ns);
    else w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

Result<State, std::string> state_from_json(std::string_view text) {
  json::Reader reader(text);
  // Failures found while converting the held value get the place where a
  // reader walking the text would have stopped.
  const auto located = [&](json::Error e) {
    const std::size_t at = e.offset;
    return reader.locate_at(std::move(e), at).text();
  };
  auto value = reader.value();
  if (!value) return fail(located(std::move(value).error()));
  if (auto st = reader.finish(); !st) return fail(located(std::move(st).error()));
  auto state = read_state(*value);
  if (!state) return fail(located(std::move(state).error()));
  return std::move(*state);
}

std::filesystem::path state_temp_path(const std::filesystem::path& state_path) {
  auto p = state_path;
  p += ".tmp";
  return p;
}

VoidResult<EngineError> save_state(const std::filesystem::path& path, const State& state) {
  return save_state(path, state, {});
}

VoidResult<EngineError> save_state(const std::filesystem::path& path, const State& state,
                               const std::function<VoidResult<EngineError>()>& before_write) {
  auto folder = open_parent_folder(path);
  if (!folder) return fail(std::move(folder).error());
  return save_state(folder->fd(), path.filename().string(), path, state, before_write);
}

namespace {

constexpr int kTempNameTries = 100;

// "{}.part.XXXXXX.tmp" beside the record "{}.part.json": a name of this
// save's own, which nobody can have taken before it, as a fixed name could
// be (an empty file of another user's under it would fail every save). It
// ends in ".tmp", so sorting the folder never moves a leftover.
std::string fresh_temp_name(const std::string& record) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    thread_local std::mt19937_64 fallback{std::random_device{}()};
    for (auto& b : bytes) b = static_cast<unsigned char>(fallback());
  }
  std::string name = record.substr(0, record.size() - 5) + ".";
  for (unsigned char b : bytes) name += kDigits[b % 36];
  return name + ".tmp";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

VoidResult<EngineError> write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(EngineError::disk(errno));
    if (n == 0) return fail(EngineError::disk(EIO));
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the name points at a
  // whole record, never at an empty or half-written one.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return fail(EngineError::disk(errno));
  return Ok{};
}

// Gives the unnamed file `fd` a fresh name beside the record; the name, or
// nothing where the file system or the system cannot (then the caller
// writes a named copy instead).
std::optional<std::string> link_unnamed(int dir_fd, int fd, const std::string& record) {
  // AT_EMPTY_PATH needs a capability the user rarely has; the descriptor's
  // entry in /proc does the same for anyone.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int i = 0; i < kTempNameTries; ++i) {
    std::string name = fresh_temp_name(record);
    if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, proc.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The copy as an unnamed file written whole before it gets a name, so that
// a save cut short (a kill, a full disk) leaves nothing behind; its name,
// or nothing where that cannot be done.
Result<std::optional<std::string>, EngineError> save_unnamed(int dir_fd, const std::string& record,
                                                            const std::string& text) {
  Fd file;
  // 0600: the record holds the URL, which may carry an access token.
  file.fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file.fd < 0) return std::optional<std::string>();  // FAT, NTFS, a network share: no unnamed files
  if (auto st = write_all(file.fd, text); !st) return fail(std::move(st).error());
  return link_unnamed(dir_fd, file.fd, record);
}

// The copy under a fresh name made exclusively (never through a link, never
// into a file that was there before); removed again when the save fails.
Result<std::string, EngineError> save_named(int dir_fd, const std::string& record, const std::string& text) {
  for (int i = 0; i < kTempNameTries; ++i) {
    std::string name = fresh_temp_name(record);
    Fd file;
    file.fd = open_in_folder(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file.fd < 0 && errno == EEXIST) continue;
    if (file.fd < 0) return fail(EngineError::disk(errno));
    auto st = write_all(file.fd, text);
    if (st && ::close(std::exchange(file.fd, -1)) != 0 && errno != EINTR) st = fail(EngineError::disk(errno));
    if (!st) {
      ::unlinkat(dir_fd, name.c_str(), 0);
      return fail(std::move(st).error());
    }
    return name;
  }
  return fail(EngineError::disk(EEXIST));
}

}  // namespace

VoidResult<EngineError> save_state(int dir_fd, const std::string& name, const std::filesystem::path& /*shown*/,
                                   const State& state, const std::function<VoidResult<EngineError>()>& before_write) {
  const std::string text = state_to_json(state);
  if (before_write) {
    auto s = before_write();
    if (!s.ok()) return s;
  }
  auto unnamed = save_unnamed(dir_fd, name, text);
  if (!unnamed) return fail(std::move(unnamed).error());
  std::string tmp;
  if (*unnamed) {
    tmp = std::move(**unnamed);
  } else {
    auto named = save_named(dir_fd, name, text);
    if (!named) return fail(std::move(named).error());
    tmp = std::move(*named);
  }
  // The copy is this save's own: a failed rename removes it, so that a
  // full disk leaves nothing beside the download.
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return fail(EngineError::disk(err));
  }
  return Ok{};
}

Result<std::optional<State>, EngineError> load_state(const std::filesystem::path& path) {
  auto folder = open_parent_folder(path);
  if (!folder) return fail(std::move(folder).error());
  return load_state(folder->fd(), path.filename().string(), path);
}

Result<std::optional<State>, EngineError> load_state(int dir_fd, const std::string& name,
                                                     const std::filesystem::path& shown, bool exposed_too) {
  const int fd = open_in_folder(dir_fd, name, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<State>();
    return fail(work_file_open_error(errno, shown));
  }
  // A record that another user made, or could have changed, may claim any
  // bytes as done; it is never read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(EngineError::disk(err));
  }
  if (const WorkFileTrust trust = work_file_trust(st);
      trust != WorkFileTrust::Own && !(exposed_too && trust == WorkFileTrust::Exposed)) {
    ::close(fd);
    return fail(EngineError::disk_message(untrusted_work_file_text(trust, shown)));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(EngineError::disk(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto state = state_from_json(text);
  if (!state.ok()) return fail(EngineError::invalid_state(shown, std::move(state).error()));
  return std::optional<State>(std::move(*state));
}

bool is_passing_failure(const EngineError& error) {
  return error.kind == EngineError::Kind::Disk && is_shortage(error);
}

}  // namespace corv
