#include "shared_state.hpp"

#include "torrent.hpp"
#include "torrent_paths.hpp"

#include "client_settings.hpp"

#include "corv/config_file.hpp"
#include "corv/file_read.hpp"
#include "corv/logging.hpp"
#include "corv/os_error.hpp"
#include "open_files.hpp"
#include "trim.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unordered_set>
#include <unistd.h>

namespace corv {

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
  if (!config.proxy.empty()) o.proxy = config.proxy;
  std::string agent = trim_unicode(config.user_agent);
  if (!agent.empty()) o.user_agent = std::move(agent);
  o.connect_timeout = std::chrono::seconds(config.connect_timeout_secs);
  o.read_timeout = std::chrono::seconds(config.read_timeout_secs);
  return o;
}

namespace {

// Requests reach an item by its id alone: of two items with one id (a
// hand-edited "queue.json") only the first could ever be paused or removed.
// The later ones get ids that no item holds, the ones adds would get next
// (so `largest` grows with them); past the top of the range, the highest
// free id below it. Returns each renamed item's index with its old id.
std::vector<std::pair<std::size_t, std::uint64_t>> give_repeated_ids_fresh_ones(std::vector<Item>& items,
                                                                                std::uint64_t& largest) {
  std::vector<std::pair<std::size_t, std::uint64_t>> renamed;
  std::unordered_set<std::uint64_t> held;
  for (const auto& item : items) held.insert(item.id);
  if (held.size() == items.size()) return renamed;
  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (seen.insert(item.id).second) continue;
    std::uint64_t fresh;
    if (largest != std::numeric_limits<std::uint64_t>::max()) {
      fresh = ++largest;
    } else {
      // Fewer items than ids: a free one is always found.
      fresh = largest;
      while (held.count(fresh) != 0) --fresh;
    }
    log_target(kTargetQueue)
        ->warn("O id {} se repete na fila; o {}º download da lista recebeu o id {}.", item.id, i + 1, fresh);
    renamed.emplace_back(i, item.id);
    item.id = fresh;
    held.insert(fresh);
  }
  return renamed;
}

}  // namespace

Result<StateHandle, ServiceError> load_daemon_state(const Paths& paths) {
  auto config = load_config(paths.config_file);
  if (!config) return fail(std::move(config).error());

  auto bytes = read_whole_file(paths.queue_file);
  if (!bytes) return fail(std::move(bytes).error());
  std::vector<Item> items;
  if (bytes->has_value()) {
    auto read = read_queue(**bytes);
    if (!read) return fail(std::move(read).error());
    items = std::move(read).value();
  }

  std::uint64_t largest = 0;
  for (auto& item : items) {
    if (item.status == Status::Downloading) item.status = Status::Queued;
    largest = std::max(largest, item.id);
  }
  const auto torrent_dir = std::filesystem::path(paths.queue_file).parent_path() / "torrent";
  // A torrent item's record of the data it created is kept under its id.
  for (const auto& [index, old_id] : give_repeated_ids_fresh_ones(items, largest)) {
    const Item& item = items[index];
    if (item.kind == ItemKind::Torrent && item.file_name) {
      share_claim(claims_folder(torrent_dir), old_id, item.id, std::filesystem::path(item.dest_dir) / *item.file_name);
    }
  }

  auto client = build_client(client_options(*config));
  if (!client) return fail(ServiceError::invalid(engine_error_text(client.error())));

  auto state = std::make_shared<SharedState>();
  state->paths = paths;
  state->torrent_dir = torrent_dir;
  state->torrents = std::make_shared<TorrentSlot>(state->torrent_dir);
  state->throttle = std::make_shared<Throttle>(rate_from_kib(config->speed_limit_kib));
  const OpenFilesBudget shares = open_files_budget();
  state->http_connections = ConnectionBudget::make(static_cast<std::size_t>(shares.http_connections));
  state->http_downloads = ConnectionBudget::make(static_cast<std::size_t>(shares.http_downloads));
  state->items = std::move(items);
  // An id at the very top of the range has no successor: adds are refused
  // rather than handing out an id that an item already holds.
  if (state->items.empty()) {
    state->next_id = 1;
  } else if (largest == std::numeric_limits<std::uint64_t>::max()) {
    state->next_id.reset();
  } else {
    state->next_id = largest + 1;
  }
  state->config = std::move(config).value();
  state->client = std::move(client).value();
  return state;
}

void update_item(SharedState& state, std::uint64_t id, const std::string& file_name) {
  std::lock_guard lock(state.queue_mutex);
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
  if (it != state.items.end()) it->file_name = file_name;
}

Item item_snapshot(const Item& item, const std::unordered_map<std::uint64_t, RunningTask>& running) {
  Item copy = item;
  auto it = running.find(item.id);
  if (it != running.end() && it->second.progress) {
    const Progress& p = *it->second.progress;
    copy.downloaded = p.downloaded.load(std::memory_order_relaxed);
    std::uint64_t total = p.total.load(std::memory_order_relaxed);
    if (total != 0) copy.total = total;
    copy.peers = p.peers.load(std::memory_order_relaxed);
    copy.uploaded = p.uploaded.load(std::memory_order_relaxed);
  }
  return copy;
}

}  // namespace corv
