#pragma once
// The one record every part of the service works on. Lock rules: the queue
// mutex guards `items`, `running` and `next_id` and is held only for work in
// memory; `config` and `client` sit under their own read-write locks and are
// copied out before use; no path holds two of these at once. `save_mutex`
// and `settings_mutex` only order whole saves and whole settings changes and
// are always taken before (never while holding) the locks above.
#include "corv/cancel.hpp"
#include "corv/config.hpp"
#include "corv/connection_budget.hpp"
#include "corv/download_options.hpp"
#include "corv/item.hpp"
#include "corv/folder_fd.hpp"
#include "corv/paths.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"
#include "corv/throttle.hpp"
#include "queue_mutex.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace corv {

// Declared here rather than included: the client's header must stay out of
// the files that include the request records.
class HttpClient;
class TorrentSlot;  // torrent.hpp
struct ListReplyCache;  // list_reply.cpp
using HttpClientHandle = std::shared_ptr<const HttpClient>;
struct ClientOptions;

// The work name an item task downloads under (work_files.hpp): its folder
// by identity, so that every path leading there is the same folder.
struct WorkNameClaim {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
};

struct RunningTask {
  std::string host;  // lower-cased URL host; empty for torrents and host-less URLs
  CancelToken token;
  std::shared_ptr<Progress> progress;
  // Set once the task has claimed its work name; absent before that and for
  // torrents.
  std::optional<WorkNameClaim> work_files = {};
};

struct SharedState {
  // `paths` reaches "queue.json" and "config.toml" through these folders,
  // opened when they were judged at start-up; they live as long as the state.
  FolderFd data_dir;
  FolderFd config_dir;
  Paths paths;
  std::filesystem::path torrent_dir;
  // The BitTorrent session slot: empty until the first torrent start.
  std::shared_ptr<TorrentSlot> torrents;
  std::shared_ptr<Throttle> throttle;
  // The HTTP connections of all downloads together, within their share of
  // the open-files limit (open_files.hpp).
  std::shared_ptr<ConnectionBudget> http_connections;
  // The running HTTP downloads that hold their own files (folder, ".part",
  // record), within their share of the limit: one slot each.
  std::shared_ptr<ConnectionBudget> http_downloads;

  QueueMutex queue_mutex;
  std::vector<Item> items;
  std::unordered_map<std::uint64_t, RunningTask> running;
  // The id of the next add; absent once the top of the id range has been
  // handed out, since wrapping round would give out ids again.
  std::optional<std::uint64_t> next_id = 1;
  bool stopping = false;  // set at shut-down: the scheduler starts nothing more
  // Set at shut-down before the last save of the queue: an add after it
  // would be answered and then lost.
  bool adds_closed = false;
  // Cancelled when the shut-down begins: blocking work outside the item
  // tasks (the speed test) ends with it instead of holding the exit up.
  CancelToken shutdown;
  // The encoded items reply (list_reply.hpp); made on the first list.
  std::shared_ptr<ListReplyCache> list_cache;

  // Client connections open now.
  std::atomic<std::size_t> connections{0};

  std::shared_mutex config_lock;
  Config config;

  std::shared_mutex client_lock;
  HttpClientHandle client;

  // One save at a time, snapshot and write together, so the file never goes
  // back to an older list than one already written.
  std::mutex save_mutex;
  // Set by the shut-down's save, under save_mutex: a task that ends later
  // must not write over it, nor over the file of a service started since.
  bool queue_closed = false;
  // One settings change at a time: validate, write "config.toml" and swap in
  // memory as one step, so memory and file always agree.
  std::mutex settings_mutex;

  // Item tasks run on threads of their own; shut-down waits for them.
  std::mutex threads_mutex;
  std::condition_variable threads_done;
  std::size_t live_threads = 0;

  Config config_copy();
  HttpClientHandle client_copy();
};

using StateHandle = std::shared_ptr<SharedState>;

Result<StateHandle, ServiceError> load_daemon_state(const Paths& paths);
// Sets the file name of the first item with `id`; a missing id drops it.
void update_item(SharedState& state, std::uint64_t id, const std::string& file_name);
// Caller holds the queue mutex.
Item item_snapshot(const Item& item, const std::unordered_map<std::uint64_t, RunningTask>& running);

}  // namespace corv
