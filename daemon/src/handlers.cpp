/*
 * Carries out the queue and settings requests on the shared state. The queue handlers follow one
 * pattern: change the items under queue_mutex, release it, save the queue, and then, where an item
 * may now be able to run, call start_queued. Running downloads are not stopped directly: pausing
 * and removing cancel the task's token, and removal waits for the task before it touches the
 * files. Settings changes go through update_config, which holds settings_mutex from reading the
 * old settings to publishing the new ones.
 */
#include "handlers.hpp"

#include "client_settings.hpp"

#include "corv/config_file.hpp"
#include "corv/logging.hpp"
#include "corv/os_error.hpp"
#include "corv/part_file.hpp"
#include "corv/probe.hpp"
#include "features.hpp"
#include "item_folder.hpp"
#include "scheduler.hpp"
#include "trim.hpp"
#include "url_host.hpp"
#include "work_files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {
namespace {

// Changes ASCII letters alone, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The pointer leads into the queue itself, so it may be used only while queue_mutex is held and
// before items are added or erased.
Item* find_item(SharedState& state, std::uint64_t id) {
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
  return it == state.items.end() ? nullptr : &*it;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A stored file name may come from a hand-edited "queue.json"; only a single
// path component may be joined to the destination folder for deleting.
bool is_single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A file that is already gone counts as deleted; other failures are logged and do not fail the
// request.
void delete_partial_file(const HeldFolder& folder, const std::string& name) {
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    log_target(kTargetQueue)->warn("Não foi possível apagar {}: {}", folder.path_of(name).string(), os_error_text(errno));
  }
}

// Work files go only when the removed item can hold them itself: it takes
// the lock that every download keeps on its ".part" for the whole transfer,
// so the files of a download that runs (another item of the same name, or
// another program) stay, and so do files of another user. Both are removed
// beneath the item's own folder, and only while it is the one it started in.
void delete_work_files(const Item& item, const std::string& name) {
  const std::filesystem::path dir(item.dest_dir);
  auto reached = reach_item_folder(item.dest_dir, item.dest_folder_id, name);
  if (!reached) {
    log_target(kTargetQueue)
        ->warn("Não foi possível apagar {}: {}", (dir / (name + ".part")).string(), engine_error_text(reached.error()));
    return;
  }
  const HeldFolder& folder = reached->folder;
  const std::string part = name + ".part";
  const std::string record = name + ".part.json";
  auto held = PartFile::open(folder.fd(), part, folder.path_of(part), false);
  if (!held) {
    log_target(kTargetQueue)
        ->warn("Não foi possível apagar {}: {}", folder.path_of(part).string(), engine_error_text(held.error()));
    return;
  }
  // The open can succeed and still hold nothing, in which case just the record is left to remove.
  // `held` lives to the end of the function, so what it holds is released after both deletions.
  if (*held) delete_partial_file(folder, part);
  // The record is judged by its own entry, without following a symbolic link, and stays unless it
  // is a regular file of this user with a single name. A missing record passes through, as
  // delete_partial_file accepts that.
  struct stat st {};
  if (::fstatat(folder.fd(), record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    log_target(kTargetQueue)->warn("Não foi possível apagar {}: {}", folder.path_of(record).string(), "pertence a outro usuário");
    return;
  }
  delete_partial_file(folder, record);
}

}  // namespace

bool is_torrent_address(std::string_view url) {
  if (url.size() >= 8) {
    std::string head(url.substr(0, 8));
    std::transform(head.begin(), head.end(), head.begin(), lower);
    if (head == "magnet:?") return true;
  }
  std::string base(url.substr(0, url.find_first_of("?#")));
  std::transform(base.begin(), base.end(), base.begin(), lower);
  if (base.size() < 8 || !base.ends_with(".torrent")) return false;
  if (url.starts_with("http://") || url.starts_with("https://")) return true;
  // A local path must name an existing regular file. A NUL is ruled out first, because stat would
  // see just the part before it.
  std::string path(url);
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checks the address and builds the whole item before taking the lock, so the critical section is
// left with choosing the id and appending.
Result<std::uint64_t, ServiceError> add_item(const StateHandle& state, const std::string& raw_url, const Headers& headers,
                                             const std::optional<std::string>& dest_dir,
                                             const std::optional<std::string>& file_name,
                                             const std::optional<std::string>& sha256) {
  std::string url = trim_unicode(raw_url);
  bool torrent = is_torrent_address(url);
  if (torrent) {
    if (!state->config_copy().torrent_enabled) {
      return fail(ServiceError::invalid("Os torrents estão desativados nas configurações."));
    }
  } else {
    if (!is_http_address(url)) return fail(ServiceError::invalid_url());
  }
  Config settings = state->config_copy();

  Item item;
  item.url = std::move(url);
  item.headers = headers;
  item.dest_dir = dest_dir ? *dest_dir : settings.download_dir;
  // The name comes from the request, so it is sanitized before it is stored; without one the field
  // stays empty.
  if (file_name) item.file_name = sanitize_file_name(*file_name);
  item.expected_sha256 = sha256;
  item.status = settings.auto_start ? Status::Queued : Status::Paused;
  item.kind = torrent ? ItemKind::Torrent : ItemKind::Http;
  item.added_at = now_seconds();

  std::uint64_t id;
  {
    std::lock_guard lock(state->queue_mutex);
    // Past this point of the shut-down the last save of the queue may
    // already be written: an item added now would be answered and then lost.
    if (state->adds_closed) return fail(ServiceError::invalid("O daemon está sendo encerrado; o download não foi adicionado."));
    // Requests address items by id alone: an id that an item still holds
    // must never be given to another.
    const bool taken = state->next_id && find_item(*state, *state->next_id) != nullptr;
    if (!state->next_id || taken) {
      return fail(ServiceError::invalid("Não há identificador livre para um novo download."));
    }
    id = *state->next_id;
    // The largest id is handed out once and then next_id is emptied, so the counter cannot wrap to
    // 0 and later adds are refused.
    if (id == std::numeric_limits<std::uint64_t>::max()) {
      state->next_id.reset();
    } else {
      state->next_id = id + 1;
    }
    item.id = id;
    state->items.push_back(std::move(item));
  }
  save_queue(*state);
  start_queued(state);
  return id;
}

std::vector<Item> list_items(SharedState& state) {
  // Items are copied under the lock, so the reply does not depend on later changes to the queue.
  auto lock = state.queue_mutex.lock_unchanged();
  std::vector<Item> out;
  out.reserve(state.items.size());
  for (const auto& item : state.items) out.push_back(item_snapshot(item, state.running));
  return out;
}

VoidResult<ServiceError> pause_item(SharedState& state, std::uint64_t id) {
  {
    std::lock_guard lock(state.queue_mutex);
    Item* item = find_item(state, id);
    if (item == nullptr) return fail(ServiceError::not_found(id));
    // Items in other states are left alone and the request still succeeds, so pausing twice does
    // no harm.
    if (item->status == Status::Queued || item->status == Status::Downloading) {
      item->status = Status::Paused;
      auto running = state.running.find(id);
      if (running != state.running.end()) {
        // The task's live byte count is copied into the item so that the save below records how
        // far it got.
        item->downloaded = running->second.progress->downloaded.load();
        running->second.token.cancel();
      }
    }
  }
  save_queue(state);
  return Ok{};
}

VoidResult<ServiceError> resume_item(const StateHandle& state, std::uint64_t id) {
  {
    std::lock_guard lock(state->queue_mutex);
    Item* item = find_item(*state, id);
    if (item == nullptr) return fail(ServiceError::not_found(id));
    // Resuming an item that is queued, downloading or completed changes nothing and still
    // succeeds.
    if (item->status == Status::Paused || item->status == Status::Failed) {
      item->status = Status::Queued;
      item->error.reset();
    }
  }
  save_queue(*state);
  start_queued(state);
  return Ok{};
}

// The item leaves the queue at once, while the slower work on its task and files follows outside
// the lock on the moved-out copy.
VoidResult<ServiceError> remove_item(const StateHandle& state, std::uint64_t id, bool delete_partial) {
  Item removed;
  std::vector<Item> same_name;
  {
    std::lock_guard lock(state->queue_mutex);
    auto it = std::find_if(state->items.begin(), state->items.end(), [&](const Item& i) { return i.id == id; });
    if (it == state->items.end()) return fail(ServiceError::not_found(id));
    auto running = state->running.find(id);
    if (running != state->running.end()) running->second.token.cancel();
    removed = std::move(*it);
    state->items.erase(it);
    // Collected after the erase, so the removed item is not counted as sharing files with itself.
    same_name = items_of_same_name(state->items, removed);
  }
  save_queue(*state);

  // A torrent keeps no partial files: a "{}.part" beside its data belongs to
  // someone else.
  if (removed.kind == ItemKind::Torrent) forget_torrent_item(*state, id);
  // A completed item has no partial files to delete, and without a stored name there is nothing to
  // look for.
  if (delete_partial && removed.kind == ItemKind::Http && removed.status != Status::Completed && removed.file_name) {
    // The cancelled task may still be writing; its files are examined once it has stopped.
    wait_task_stopped(*state, id);
    const std::string& name = *removed.file_name;
    std::filesystem::path dir(removed.dest_dir);
    // Each test that fails keeps the files and logs a warning; the removal itself still succeeds.
    if (shares_work_files(same_name, removed)) {
      log_target(kTargetQueue)
          ->warn("Não foi possível apagar {}: {}", (dir / (name + ".part")).string(), "usado por outro download da fila");
    } else if (!is_single_component(name)) {
      log_target(kTargetQueue)->warn("Não foi possível apagar {}: {}", (dir / (name + ".part")).string(),
                                     "nome de arquivo inválido");
    } else if (!may_own_work_files(removed)) {
      // Its record names another address: another download's progress.
      log_target(kTargetQueue)
          ->warn("Não foi possível apagar {}: {}", (dir / (name + ".part")).string(), "pertence a outro download");
    } else {
      delete_work_files(removed, name);
    }
  }
  // The removed item may have been running, so a waiting one can take its place.
  start_queued(state);
  return Ok{};
}

Config get_config(SharedState& state) { return state.config_copy(); }

VoidResult<ServiceError> set_config(const StateHandle& state, const Config& config) {
  return update_config(state, [&](const Config&) { return clone_config(config); });
}

// `change` receives the current settings and returns the new ones. Holding settings_mutex
// throughout means that two concurrent changes are applied one after the other, and neither
// overwrites the other from an old copy.
VoidResult<ServiceError> update_config(const StateHandle& state, const std::function<Config(const Config&)>& change) {
  {
    std::lock_guard settings_lock(state->settings_mutex);
    const Config config = change(state->config_copy());
    auto valid = validate_config(config);
    if (!valid) return fail(std::move(valid).error());
    // Every step that can return an error comes before the live state is touched: a refused
    // configuration, a client that cannot be built or a failed save leaves the old settings in
    // force.
    auto client = build_client(client_options(config));
    if (!client) return fail(ServiceError::invalid(engine_error_text(client.error())));
    auto saved = save_config(state->paths.config_file, config);
    if (!saved) return fail(std::move(saved).error());
    state->throttle->set_rate(rate_from_kib(config.speed_limit_kib));
    {
      // Client and settings have separate locks, each held just for the swap, so readers are not
      // blocked during the build and the save.
      std::unique_lock lock(state->client_lock);
      state->client = std::move(client).value();
    }
    {
      std::unique_lock lock(state->config_lock);
      state->config = clone_config(config);
    }
  }
  // Runs after settings_mutex is released; the new settings may let waiting items start.
  start_queued(state);
  return Ok{};
}

}  // namespace corv
