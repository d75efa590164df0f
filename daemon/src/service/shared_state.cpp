/*
 * Builds the service's shared state at start-up and gives out copies of its parts afterwards.
 * load_daemon_state reads the settings, then the queue, then builds the HTTP client, and returns
 * the first failure before any shared state exists. Later readers take the settings and the client
 * through copies made under a shared lock, which is released before they use them. item_snapshot
 * lays a running task's live counters over the stored item, for the queue file among others.
 */
#include "shared_state.hpp"

#include "torrent.hpp"

#include "client_settings.hpp"

#include "corv/config_file.hpp"
#include "corv/os_error.hpp"
#include "trim.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace corv {
namespace {

// Reads a whole file; nothing (with errno ENOENT kept) when it is missing.
Result<std::optional<std::string>, ServiceError> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gives an empty optional and so an empty queue; a file that exists but holds
    // nothing gives an empty string, which still goes through read_queue.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(ServiceError::io_errno(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(ServiceError::io_errno(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

// Unicode white space, as the settings' user agent is trimmed by.
std::size_t white_space_len(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Bytes left from pos on. Each longer form checks it before looking ahead, so a sequence cut off
  // by the end of the text is not read past and counts as no white space.
  std::size_t left = s.size() - pos;
  if (c == 0xC2 && left >= 2 && (b(pos + 1) == 0x85 || b(pos + 1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && b(pos + 1) == 0x9A && b(pos + 2) == 0x80) return 3;
  if (c == 0xE2 && left >= 3) {
    unsigned char c1 = b(pos + 1), c2 = b(pos + 2);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
  }
  if (c == 0xE3 && left >= 3 && b(pos + 1) == 0x80 && b(pos + 2) == 0x80) return 3;
  return 0;
}

}  // namespace

// Drops white space at both ends and keeps it inside: for " a b " start is 1, end stops at 4 after
// the b, and the result is "a b". Text of white space alone leaves start and end equal, which
// gives an empty string.
std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = white_space_len(s, start);
    if (n == 0) break;
    start += n;
  }
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = start, pos = start;
  while (pos < s.size()) {
    std::size_t n = white_space_len(s, pos);
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      // The lead byte tells the character's length; a stray continuation byte counts as 1, so the
      // walk moves on even through malformed text.
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // The cap keeps a character cut short at the end from pushing end past the text.
      pos = std::min(s.size(), pos + len);
      end = pos;
    } else {
      pos += n;
    }
  }
  return std::string(s.substr(start, end - start));
}

Config SharedState::config_copy() {
  std::shared_lock lock(config_lock);
  return clone_config(config);
}

HttpClientHandle SharedState::client_copy() {
  std::shared_lock lock(client_lock);
  return client;
}

ClientOptions client_options(const Config& config) {
  ClientOptions o;
  // An empty setting leaves the default of ClientOptions in place; a user agent made only of white
  // space counts as empty too.
  if (!config.proxy.empty()) o.proxy = config.proxy;
  std::string agent = trim_unicode(config.user_agent);
  if (!agent.empty()) o.user_agent = std::move(agent);
  o.connect_timeout = std::chrono::seconds(config.connect_timeout_secs);
  o.read_timeout = std::chrono::seconds(config.read_timeout_secs);
  return o;
}

Result<StateHandle, ServiceError> load_daemon_state(const Paths& paths) {
  auto config = load_config(paths.config_file);
  if (!config) return fail(std::move(config).error());

  auto bytes = read_whole_file(paths.queue_file);
  if (!bytes) return fail(std::move(bytes).error());
  std::vector<Item> items;
  if (bytes->has_value()) {
    auto read = read_queue(**bytes);
    // An unreadable queue stops the start-up. Going on with an empty one would let the next save
    // replace the user's file.
    if (!read) return fail(std::move(read).error());
    items = std::move(read).value();
  }

  std::uint64_t largest = 0;
  for (auto& item : items) {
    // No task survives a restart, and start_queued picks only queued items, so one left as
    // downloading would never move again.
    if (item.status == ItemStatus::Downloading) item.status = ItemStatus::Queued;
    // With ids 3 and 7, largest ends at 7 and the next id is 8.
    largest = std::max(largest, item.id);
  }

  auto client = build_client(client_options(*config));
  if (!client) return fail(ServiceError::invalid(engine_error_text(client.error())));

  auto state = std::make_shared<SharedState>();
  state->paths = paths;
  state->torrent_dir = std::filesystem::path(paths.queue_file).parent_path() / "torrent";
  state->torrents = std::make_shared<TorrentSlot>(state->torrent_dir);
  state->throttle = std::make_shared<Throttle>(rate_from_kib(config->speed_limit_kib));
  state->items = std::move(items);
  // An id at the very top of the range has no successor; wrapping to 0 would
  // hand out ids already in use, so the counter stays at the maximum.
  state->next_id = largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1;
  if (state->items.empty()) state->next_id = 1;
  // Moved only now, after the client options and the speed limit have been read from it.
  state->config = std::move(config).value();
  state->client = std::move(client).value();
  return state;
}

void update_item(SharedState& state, std::uint64_t id, const std::string& file_name) {
  std::lock_guard lock(state.queue_mutex);
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
  // An item removed in the meantime is passed over silently. The change is in memory only until
  // the next save.
  if (it != state.items.end()) it->file_name = file_name;
}

// The caller holds queue_mutex when these come from the shared state, as write_queue_file does.
Item item_snapshot(const Item& item, const std::unordered_map<std::uint64_t, RunningTask>& running) {
  Item copy = item;
  auto it = running.find(item.id);
  if (it != running.end() && it->second.progress) {
    const Progress& p = *it->second.progress;
    // Relaxed loads suffice because each counter stands alone; together they need not show one
    // single moment.
    copy.downloaded = p.downloaded.load(std::memory_order_relaxed);
    std::uint64_t total = p.total.load(std::memory_order_relaxed);
    // A total of 0 means the task does not know the size yet, so the stored one stays.
    if (total != 0) copy.total = total;
    copy.peers = p.peers.load(std::memory_order_relaxed);
    copy.uploaded = p.uploaded.load(std::memory_order_relaxed);
  }
  return copy;
}

}  // namespace corv
