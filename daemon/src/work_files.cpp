#include "work_files.hpp"

#include "corv/probe.hpp"

#include <algorithm>

namespace corv {

std::filesystem::path work_files_key(const std::string& dest_dir, const std::string& file_name) {
  // The engine works on the name as sanitized; a hand-edited "queue.json"
  // may store another spelling of it.
  return (std::filesystem::path(dest_dir) / sanitize_file_name(file_name)).lexically_normal();
}

bool shares_work_files(const std::vector<Item>& items, const Item& item) {
  if (!item.file_name) return false;
  const auto key = work_files_key(item.dest_dir, *item.file_name);
  return std::any_of(items.begin(), items.end(), [&](const Item& other) {
    return &other != &item && other.status != Status::Completed && other.file_name &&
           work_files_key(other.dest_dir, *other.file_name) == key;
  });
}

bool claim_work_files(SharedState& state, std::uint64_t id, const std::string& dest_dir, const std::string& file_name) {
  const auto key = work_files_key(dest_dir, file_name);
  for (const auto& [other, task] : state.running) {
    if (other != id && task.work_files == key) return false;
  }
  // Stored progress is what a later resume continues from; an item that
  // never got a byte (one refused here among them) leaves nothing to lose.
  for (const Item& other : state.items) {
    if (other.id == id || other.kind != ItemKind::Http || other.status == Status::Completed || other.downloaded == 0 ||
        !other.file_name) {
      continue;
    }
    if (work_files_key(other.dest_dir, *other.file_name) == key) return false;
  }
  auto own = state.running.find(id);
  if (own != state.running.end()) own->second.work_files = key;
  return true;
}

}  // namespace corv
