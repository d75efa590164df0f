// "queue.json": the whole queue as one indented JSON array of items.
#include "corv/item.hpp"

namespace corv {

Result<std::vector<Item>, ServiceError> read_queue(std::string_view bytes) {
  json::Reader reader(bytes);
  auto corrupt = [&](json::Error e) {
    // Failures found while converting a held value are given the place where
    // the reader stood when it met that value.
    std::size_t at = e.offset;
    return fail(ServiceError::corrupt_queue(reader.locate_at(std::move(e), at).text()));
  };
  auto value = reader.value();
  if (!value) return corrupt(std::move(value).error());
  if (auto st = reader.finish(); !st) return corrupt(std::move(st).error());
  if (value->kind != json::Value::Kind::Array) return corrupt(json::invalid_type(*value, "a sequence"));
  std::vector<Item> items;
  items.reserve(value->items.size());
  for (const json::Value& element : value->items) {
    auto item = read_item(element);
    if (!item) return corrupt(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::string, ServiceError> write_queue(const std::vector<Item>& items) {
  std::string out;
  json::Writer w(out, /*pretty=*/true);
  w.begin_array();
  for (const Item& item : items) {
    if (auto st = write_item(w, item); !st) return fail(ServiceError::corrupt_queue(st.error()));
  }
  w.end_array();
  return out;
}

}  // namespace corv
