// Where the item task meets the torrent bridge.
#include "features.hpp"
#include "scheduler.hpp"
#include "torrent.hpp"

#include <algorithm>
#include <mutex>

namespace corv {
namespace {

// The first item with `id`; the caller holds the queue mutex.
Item* find_item(SharedState& state, std::uint64_t id) {
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
  return it == state.items.end() ? nullptr : &*it;
}

}  // namespace

ItemOutcome start_torrent(const std::string& url, const std::filesystem::path& dest_dir, const StateHandle& state,
                          std::uint64_t id, const Config& settings, const CancelToken& token, Progress& progress) {
  TorrentRequest request;
  request.url = url;
  request.dest_dir = dest_dir;
  request.id = id;
  request.settings = settings;
  request.client = state->client_copy();
  std::weak_ptr<SharedState> weak = state;
  request.set_file_name = [weak, id](const std::string& name) {
    if (auto s = weak.lock()) update_item(*s, id, name);
  };
  request.set_total = [weak, id](std::uint64_t total) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->queue_mutex);
    if (Item* item = find_item(*s, id)) item->total = total;
  };
  request.seeding_stopped = [weak, id](const std::string& error) {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->queue_mutex);
      Item* item = find_item(*s, id);
      if (item == nullptr) return;
      // The download did complete: the item stays so, with the reason its
      // seeding ended beside it.
      item->error = error;
    }
    save_queue(*s);
  };
  request.set_notice = [weak, id](const std::optional<std::string>& notice) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->queue_mutex);
    Item* item = find_item(*s, id);
    if (item == nullptr || item->status != Status::Downloading) return;
    item->error = notice;
  };
  // The item task runs on a thread of its own: blocking here is its design.
  TorrentOutcome outcome = start_torrent(request, *state->torrents, token, progress);
  if (!outcome.ok()) return ItemOutcome::failed(std::move(outcome).error());
  if (!outcome->has_value()) return ItemOutcome::stopped();
  return ItemOutcome::finished(std::move(**outcome));
}

HeldCheck torrent_files_held(const StateHandle& state) {
  std::shared_ptr<TorrentSlot> slot = state->torrents;
  if (!slot) return {};
  return [slot](const std::filesystem::path& path) { return slot->is_in_use(path); };
}

void forget_torrent_item(SharedState& state, std::uint64_t id) {
  // A running download leaves the session at the end of its own task,
  // which the remove cancelled: the reply comes only after that.
  wait_task_stopped(state, id);
  if (state.torrents) stop_torrent_item(*state.torrents, id);
}

void shutdown_torrents(SharedState& state) {
  if (state.torrents) state.torrents->shutdown();
}

}  // namespace corv
