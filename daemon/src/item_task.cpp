#include "item_task.hpp"

#include "corv/download.hpp"
#include "corv/logging.hpp"
#include "corv/organizer.hpp"
#include "corv/probe.hpp"
#include "features.hpp"
#include "item_folder.hpp"
#include "scheduler.hpp"
#include "work_files.hpp"

#include <algorithm>
#include <exception>
#include <sys/stat.h>

namespace corv {
namespace {

std::optional<Item> find_item_copy(SharedState& state, std::uint64_t id) {
  std::lock_guard lock(state.queue_mutex);
  auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
  if (it == state.items.end()) return std::nullopt;
  return *it;
}

ItemOutcome download_http(const StateHandle& state, const Item& item, const Config& settings,
                          const CancelToken& token, Progress& progress) {
  HttpClientHandle client = state->client_copy();
  // Checked before anything is made on disk, as the engine checks them.
  auto parsed = parse_download_url(item.url);
  if (!parsed) return ItemOutcome::failed(engine_error_text(parsed.error()));
  auto headers = build_header_map(item.headers);
  if (!headers) return ItemOutcome::failed(engine_error_text(headers.error()));
  std::string file_name;
  if (item.file_name) {
    file_name = sanitize_file_name(*item.file_name);
  } else {
    // Probed here only so that listings show the name while the file
    // downloads; the engine probes again itself.
    // Its connection counts against the downloads' share like theirs.
    auto slot = take_connection_slot(state->http_connections, token);
    if (!slot) return ItemOutcome::stopped();
    auto info = probe_url(client, parsed->text, *headers, &token);
    slot.reset();
    // Paused or shutting down while the server kept us waiting: stopped,
    // not failed.
    if (token.cancelled()) return ItemOutcome::stopped();
    if (!info) return ItemOutcome::failed(engine_error_text(info.error()));
    file_name = sanitize_file_name(info->file_name);
    update_item(*state, item.id, file_name);
  }

  // Work files that another download holds are never taken over: this item
  // goes under the next free name, stored before the engine makes a file,
  // so that a resume (after a kill too) finds them.
  const std::string wished = item.wished_name ? sanitize_file_name(*item.wished_name) : file_name;
  // Opened again by the engine for the transfer, and taken there only when
  // it is still this very folder.
  auto folder = open_item_folder(item.dest_dir, item.dest_folder_id, file_name);
  if (!folder) return ItemOutcome::failed(engine_error_text(folder.error()));
  const std::string identity = folder->identity;
  auto claimed = claim_work_name(*state, item.id, *folder, parsed->text, file_name);
  folder->folder = HeldFolder();  // no descriptor of this one held while the transfer runs
  if (!claimed) return ItemOutcome::failed(engine_error_text(claimed.error()));
  if (!*claimed) return ItemOutcome::stopped();
  if (**claimed != file_name) {
    // The count stored for the other name is no progress of this one.
    if (item.file_name) progress.downloaded.store(0);
    file_name = **claimed;
  }
  if (file_name != item.file_name) save_queue(*state);

  DownloadOptions options;
  options.headers = item.headers;
  options.file_name = wished;
  options.work_name = file_name;
  options.expected_sha256 = item.expected_sha256;
  options.retry_delay = std::chrono::seconds(1);
  options.connections = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min(settings.connections_per_download, settings.max_connections_per_host)));
  options.throttle = state->throttle;
  options.connection_budget = state->http_connections;
  options.max_retries = settings.max_retries;
  options.adaptive = true;
  options.open_folder = [identity, file_name](const std::filesystem::path& dir) -> Result<HeldFolder, EngineError> {
    auto again = open_item_folder(dir.string(), identity, file_name);
    if (!again) return fail(std::move(again).error());
    return std::move(again->folder);
  };

  auto result = download(client, item.url, std::filesystem::path(item.dest_dir), options, token, progress);
  if (!result) return ItemOutcome::failed(engine_error_text(result.error()));
  if (!result->has_value()) return ItemOutcome::stopped();
  return ItemOutcome::finished(**result);
}

bool regular_file_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void organize_if_wanted(const StateHandle& state, std::uint64_t id, ItemOutcome& outcome) {
  if (outcome.kind != ItemOutcome::Kind::Finished || !regular_file_at(outcome.path)) return;
  // Read now, not from the copy taken at the start: a change made while the
  // file downloaded counts.
  if (!state->config_copy().organize) return;
  auto item = find_item_copy(*state, id);
  if (!item) return;
  auto log = organizer_log_path(state->paths.queue_file);
  // A torrent that goes on seeding keeps its file where it is (Busy).
  auto moved = organize_finished_file(outcome.path, std::filesystem::path(item->dest_dir), log, torrent_files_held(state));
  if (moved) {
    outcome.path = std::move(moved).value();
  } else {
    log_target(kTargetQueue)->warn("Download {} não foi organizado: {}", id, organizer_error_text(moved.error()));
  }
}

std::uint64_t finished_size(const std::filesystem::path& path, std::uint64_t stored_total, const Progress& progress) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return std::max(stored_total, progress.total.load());
  return static_cast<std::uint64_t>(st.st_size);
}

void final_update(const StateHandle& state, std::uint64_t id, const ItemOutcome& outcome, const Progress* progress) {
  {
    std::lock_guard lock(state->queue_mutex);
    state->running.erase(id);
    auto it = std::find_if(state->items.begin(), state->items.end(), [&](const Item& i) { return i.id == id; });
    if (it != state->items.end()) {
      std::uint64_t downloaded = progress != nullptr ? progress->downloaded.load() : it->downloaded;
      // A size learnt before the download stopped stays with the item, so a
      // paused or failed item still shows how far it got; 0 is unknown and
      // never replaces a size stored before.
      const std::uint64_t learnt_total =
          progress != nullptr && it->kind == ItemKind::Http ? progress->total.load() : 0;
      switch (outcome.kind) {
        case ItemOutcome::Kind::Failed:
          log_target(kTargetQueue)->warn("Download {} falhou: {}", id, outcome.error);
          it->status = Status::Failed;
          it->downloaded = downloaded;
          if (learnt_total != 0) it->total = learnt_total;
          it->error = outcome.error;
          break;
        case ItemOutcome::Kind::Stopped:
          it->downloaded = downloaded;
          if (learnt_total != 0) it->total = learnt_total;
          break;
        case ItemOutcome::Kind::Finished: {
          std::uint64_t size = finished_size(outcome.path, it->total, *progress);
          it->status = Status::Completed;
          it->downloaded = size;
          it->total = size;
          it->error.reset();
          it->path = outcome.path.string();
          break;
        }
      }
    }
  }
  save_queue(*state);
  start_queued(state);
}

}  // namespace

void run_item(const StateHandle& state, std::uint64_t id, const CancelToken& token,
              const std::shared_ptr<Progress>& progress) {
  Config settings = state->config_copy();
  ItemOutcome outcome = ItemOutcome::stopped();
  try {
    if (auto item = find_item_copy(*state, id)) {
      if (item->kind == ItemKind::Torrent) {
        outcome = start_torrent(item->url, std::filesystem::path(item->dest_dir), state, id, settings, token, *progress);
      } else {
        outcome = download_http(state, *item, settings, token, *progress);
      }
      organize_if_wanted(state, id, outcome);
    }
  } catch (const std::exception& e) {
    // The item must still get its final update, or it would stay recorded
    // as downloading with its slot taken for good.
    outcome = ItemOutcome::failed(e.what());
  }
  final_update(state, id, outcome, progress.get());
}

void finish_item_without_task(const StateHandle& state, std::uint64_t id, const std::string& error) {
  final_update(state, id, ItemOutcome::failed(error), nullptr);
}

}  // namespace corv
