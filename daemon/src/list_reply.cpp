#include "list_reply.hpp"

#include "corv/json.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corv {

// What the kept reply was made from. Under the queue lock.
struct ListReplyCache {
  struct Entry {
    Item item;         // the stored item its JSON was written from
    std::string json;  // the item's object
    bool encodable = true;
    bool taken = false;  // moved on to the next list of entries
  };
  // What a snapshot takes from a running item's counters.
  struct Live {
    std::uint64_t id, downloaded, total, peers, uploaded;
    bool operator==(const Live&) const = default;
  };

  std::vector<Entry> entries;  // in list order
  std::vector<Live> live;
  std::uint64_t releases = 0;  // of the queue lock, when the entries were last compared
  ReplyLine line;
  bool made = false;
};

namespace {

constexpr std::string_view kHead = R"({"type":"items","items":[)";
constexpr std::string_view kTail = "]}\n";

std::optional<std::string> encode_item(const Item& item) {
  std::string out;
  json::Writer w(out);
  if (!write_item(w, item)) return std::nullopt;
  return out;
}

ListReplyCache::Entry make_entry(const Item& item) {
  ListReplyCache::Entry e{item, {}, true, false};
  if (auto json = encode_item(item)) {
    e.json = std::move(*json);
  } else {
    e.encodable = false;
  }
  return e;
}

const Progress* progress_of(const std::unordered_map<std::uint64_t, RunningTask>& running, std::uint64_t id) {
  auto it = running.find(id);
  return it == running.end() ? nullptr : it->second.progress.get();
}

std::vector<ListReplyCache::Live> live_counters(const std::unordered_map<std::uint64_t, RunningTask>& running) {
  std::vector<ListReplyCache::Live> live;
  live.reserve(running.size());
  for (const auto& [id, task] : running) {
    if (!task.progress) continue;
    const Progress& p = *task.progress;
    live.push_back({id, p.downloaded.load(std::memory_order_relaxed), p.total.load(std::memory_order_relaxed),
                    p.peers.load(std::memory_order_relaxed), p.uploaded.load(std::memory_order_relaxed)});
  }
  return live;
}

// Carries each entry whose stored item is unchanged over to the new list
// order, encoding only new and changed items. True when the list differs.
bool refresh_entries(ListReplyCache& cache, const std::vector<Item>& items) {
  std::vector<ListReplyCache::Entry>& old = cache.entries;
  std::vector<ListReplyCache::Entry> next;
  next.reserve(items.size());
  std::unordered_map<std::uint64_t, std::size_t> by_id;
  bool indexed = false;
  bool changed = items.size() != old.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    ListReplyCache::Entry* match = nullptr;
    if (i < old.size() && !old[i].taken && old[i].item.id == item.id) {
      match = &old[i];
    } else {
      // An earlier item was removed or the order changed: find it by id.
      if (!indexed) {
        by_id.reserve(old.size());
        for (std::size_t k = 0; k < old.size(); ++k) by_id.emplace(old[k].item.id, k);
        indexed = true;
      }
      auto found = by_id.find(item.id);
      if (found != by_id.end() && !old[found->second].taken) match = &old[found->second];
      changed = true;
    }
    if (match != nullptr && match->item == item) {
      match->taken = true;
      next.push_back(std::move(*match));
      next.back().taken = false;
    } else {
      next.push_back(make_entry(item));
      changed = true;
    }
  }
  old = std::move(next);
  return changed;
}

// The whole line; running items are written from their snapshots.
ReplyLine assemble(const ListReplyCache& cache, const std::vector<Item>& items,
                   const std::unordered_map<std::uint64_t, RunningTask>& running) {
  std::unordered_map<std::size_t, std::string> live_json;
  std::size_t size = kHead.size() + kTail.size() + (items.empty() ? 0 : items.size() - 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (progress_of(running, items[i].id) != nullptr) {
      auto json = encode_item(item_snapshot(items[i], running));
      if (!json) return nullptr;
      size += json->size();
      live_json.emplace(i, std::move(*json));
    } else {
      if (!cache.entries[i].encodable) return nullptr;
      size += cache.entries[i].json.size();
    }
  }
  std::string line;
  line.reserve(size);
  line += kHead;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) line += ',';
    auto live = live_json.find(i);
    line += live != live_json.end() ? live->second : cache.entries[i].json;
  }
  line += kTail;
  return std::make_shared<const std::string>(std::move(line));
}

}  // namespace

ReplyLine list_reply_line(SharedState& state) {
  auto lock = state.queue_mutex.lock_unchanged();
  if (!state.list_cache) state.list_cache = std::make_shared<ListReplyCache>();
  ListReplyCache& cache = *state.list_cache;
  std::vector<ListReplyCache::Live> live = live_counters(state.running);
  const std::uint64_t releases = state.queue_mutex.releases();
  if (cache.made && cache.releases == releases && cache.live == live) return cache.line;

  bool changed = !cache.made || cache.live != live;
  if (!cache.made || cache.releases != releases) changed = refresh_entries(cache, state.items) || changed;
  cache.releases = releases;
  cache.live = std::move(live);
  if (changed) cache.line = assemble(cache, state.items, state.running);
  cache.made = true;
  return cache.line;
}

void drop_list_reply(SharedState& state) {
  std::shared_ptr<ListReplyCache> kept;
  {
    auto lock = state.queue_mutex.lock_unchanged();
    kept = std::move(state.list_cache);
  }
  // Freed here, outside the lock.
}

}  // namespace corv
