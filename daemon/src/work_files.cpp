#include "work_files.hpp"

#include "corv/download.hpp"
#include "corv/probe.hpp"
#include "corv/work_name.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace corv {
namespace {

struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

std::optional<FolderId> folder_id(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

bool is_unfinished_http(const Item& item) {
  return item.kind == ItemKind::Http && item.status != Status::Completed && item.file_name.has_value();
}

// Records keep the address in the engine's normalised form.
std::string normalised(const std::string& url) {
  auto parsed = parse_download_url(url);
  return parsed ? parsed->text : url;
}

// Another item of the queue that stores a name, in any folder as yet.
struct Holder {
  std::string name;
  std::string url;
  std::string dest_dir;
  bool listed_before = false;  // ahead of the claiming item in the list
};

struct Holds {
  std::vector<Holder> items;
  std::vector<std::string> running;  // names other running tasks claimed in the folder
};

// Copies, under the queue mutex, what other items hold; nothing when the
// item is gone. Their folders are looked at afterwards, without the mutex.
std::optional<Holds> holds_of_others(SharedState& state, std::uint64_t id, const FolderId& folder) {
  std::lock_guard lock(state.queue_mutex);
  Holds holds;
  bool found = false;
  for (const Item& other : state.items) {
    if (other.id == id) {
      found = true;
      continue;
    }
    if (!is_unfinished_http(other)) continue;
    holds.items.push_back({sanitize_file_name(*other.file_name), other.url, other.dest_dir, !found});
  }
  if (!found) return std::nullopt;
  for (const auto& [other, task] : state.running) {
    if (other != id && task.work_files && FolderId{task.work_files->device, task.work_files->inode} == folder) {
      holds.running.push_back(task.work_files->name);
    }
  }
  return holds;
}

void keep_same_folder(std::vector<Holder>& holders, const FolderId& folder) {
  std::map<std::string, bool> same;
  std::erase_if(holders, [&](const Holder& h) {
    auto [at, fresh] = same.try_emplace(h.dest_dir, false);
    if (fresh) at->second = folder_id(h.dest_dir) == folder;
    return !at->second;
  });
}

bool is_own(int dir_fd, const std::string& name, const std::string& url) {
  auto use = work_name_use(dir_fd, name, url);
  return use && *use == WorkNameUse::Own;
}

// Of two items that store one name (two adds that named the same file, or a
// queue from before names were claimed), the one whose address the record
// names keeps it; else the one listed first.
bool other_keeps_shared_name(int dir_fd, const std::string& name, const Holder& other, bool claimer_owns) {
  const bool other_owns = is_own(dir_fd, name, normalised(other.url));
  if (claimer_owns != other_owns) return other_owns;
  return other.listed_before;
}

}  // namespace

Result<std::optional<std::string>, EngineError> claim_work_name(SharedState& state, std::uint64_t id,
                                                                const ItemFolder& item_folder, const std::string& url,
                                                                const std::string& wished) {
  struct stat st {};
  if (::fstat(item_folder.folder.fd(), &st) != 0) return fail(EngineError::disk(errno));
  const FolderId folder{st.st_dev, st.st_ino};
  const int dir = item_folder.folder.fd();

  for (;;) {
    auto holds = holds_of_others(state, id, folder);
    if (!holds) return std::optional<std::string>();
    keep_same_folder(holds->items, folder);

    std::optional<bool> claimer_owns;
    const auto held = [&](const std::string& candidate) {
      if (std::find(holds->running.begin(), holds->running.end(), candidate) != holds->running.end()) return true;
      for (const Holder& other : holds->items) {
        if (other.name != candidate) continue;
        if (candidate != wished) return true;
        if (!claimer_owns) claimer_owns = is_own(dir, candidate, url);
        if (other_keeps_shared_name(dir, candidate, other, *claimer_owns)) return true;
      }
      return false;
    };
    auto chosen = choose_work_name(dir, wished, url, held);
    if (!chosen) return fail(std::move(chosen).error());

    std::lock_guard lock(state.queue_mutex);
    // Looked at without the mutex: a task that claimed this name meanwhile
    // has it, and this one looks again.
    const bool taken = std::any_of(state.running.begin(), state.running.end(), [&](const auto& entry) {
      const auto& claim = entry.second.work_files;
      return entry.first != id && claim && FolderId{claim->device, claim->inode} == folder && claim->name == *chosen;
    });
    if (taken) continue;
    auto it = std::find_if(state.items.begin(), state.items.end(), [&](const Item& i) { return i.id == id; });
    if (it == state.items.end()) return std::optional<std::string>();
    // The first name stays known across pauses and restarts, for a final
    // name taken by the end.
    if (*chosen != wished && !it->wished_name) it->wished_name = wished;
    // The folder passed as the item's: its identity of now is recorded (a
    // copied-up overlay folder, a disk with a new device number, an item
    // recorded in an earlier form).
    it->dest_folder_id = item_folder.identity;
    it->file_name = *chosen;
    auto own = state.running.find(id);
    if (own != state.running.end()) own->second.work_files = WorkNameClaim{folder.device, folder.inode, *chosen};
    return std::optional<std::string>(std::move(*chosen));
  }
}

std::vector<Item> items_of_same_name(const std::vector<Item>& items, const Item& item) {
  std::vector<Item> out;
  if (!item.file_name) return out;
  const std::string name = sanitize_file_name(*item.file_name);
  for (const Item& other : items) {
    if (&other != &item && other.id != item.id && is_unfinished_http(other) &&
        sanitize_file_name(*other.file_name) == name) {
      out.push_back(other);
    }
  }
  return out;
}

bool shares_work_files(const std::vector<Item>& same_name, const Item& item) {
  const auto folder = folder_id(item.dest_dir);
  // No folder, no work files to share.
  if (!folder) return false;
  return std::any_of(same_name.begin(), same_name.end(),
                     [&](const Item& other) { return folder_id(other.dest_dir) == folder; });
}

bool may_own_work_files(const Item& item) {
  if (!item.file_name) return false;
  auto use = work_name_use(std::filesystem::path(item.dest_dir), *item.file_name, normalised(item.url));
  return use && *use != WorkNameUse::Held;
}

}  // namespace corv
