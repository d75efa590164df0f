#pragma once
// One download of the queue, its JSON form (the same in "queue.json" and in
// items replies) and the "queue.json" reader and writer.
#include "corv/json.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corv {

// Extra request headers, (name, value) in the order given.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Named Status because corv::VoidResult<E> is the success-or-failure type.
enum class Status { Queued, Downloading, Paused, Completed, Failed };
enum class ItemKind { Http, Torrent };

struct Item {
  std::uint64_t id = 0;
  std::string url;
  Headers headers;
  std::string dest_dir;  // a path: raw bytes
  std::optional<std::string> file_name;
  std::optional<std::string> expected_sha256;
  Status status = Status::Queued;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 while unknown
  std::optional<std::string> error;
  std::optional<std::string> path;  // a path: raw bytes
  ItemKind kind = ItemKind::Http;
  std::uint64_t added_at = 0;
  std::uint64_t peers = 0;
  std::uint64_t uploaded = 0;
  // The name the item was given or found, kept once file_name became
  // another name for its work files ("setup (1).bin"): a finished file whose
  // name is taken by then takes this one's next free name. Written only
  // when present.
  std::optional<std::string> wished_name;
  // Which folder dest_dir led to when the item first started (inode and
  // birth time): a later start takes only that very folder. Written only
  // when present.
  std::optional<std::string> dest_folder_id;

  bool operator==(const Item&) const = default;
};

std::string_view status_text(Status s);  // "queued", ...
std::string_view kind_text(ItemKind k);      // "http", "torrent"

// Byte-exact wire text to status; otherwise the unknown-variant text.
Result<Status, std::string> parse_status(std::string_view text);

// Readers of held values; failures carry the text (`message`) and the
// offset where a reader of the text would have stopped.
json::Result<Item> read_item(const json::Value& v);
json::Result<Status> read_status(const json::Value& v);
json::Result<ItemKind> read_item_kind(const json::Value& v);
json::Result<Headers> read_headers_content(const json::Value& v);

Item clone_item(const Item& item);

// Appends the item's object; fails with "path contains invalid UTF-8
// characters" when dest_dir or path is not UTF-8.
VoidResult<std::string> write_item(json::Writer& w, const Item& item);

// "queue.json": one array of items. Any failure is CorruptQueue with the
// reader's text ("{} at line {} column {}").
Result<std::vector<Item>, ServiceError> read_queue(std::string_view bytes);
// The indented text (no final line feed); CorruptQueue with the writer's
// failure text when a path is not UTF-8.
Result<std::string, ServiceError> write_queue(const std::vector<Item>& items);

}  // namespace corv
