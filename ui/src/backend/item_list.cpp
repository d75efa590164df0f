/*
 * Wraps a listing in a shared read-only handle and numbers each one from a process-wide atomic
 * counter, starting at 1.
 */
#include "backend/item_list.hpp"

#include <atomic>

namespace corv {
namespace {

std::atomic<std::uint64_t> g_last_serial{0};

}  // namespace

ItemList::ItemList(std::vector<Item> items)
    : items_(std::make_shared<const std::vector<Item>>(std::move(items))), serial_(++g_last_serial) {}

const std::vector<Item>& ItemList::get() const {
  static const std::vector<Item> none;
  return items_ ? *items_ : none;
}

}  // namespace corv
