#pragma once
// The items of one listing, shared read-only between the backend thread and
// the window's frames: publishing a listing or taking a frame's snapshot
// passes a handle, never a copy of every item. Handles with the same serial
// hold the same list, so what is derived from it (the sorted rows) can be
// kept until a new listing arrives.
#include "corv/item.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace corv {

class ItemList {
 public:
  ItemList() = default;
  ItemList(std::vector<Item> items);  // NOLINT: a plain list is published as it is
  ItemList(std::initializer_list<Item> items) : ItemList(std::vector<Item>(items)) {}

  const std::vector<Item>& get() const;
  operator const std::vector<Item>&() const { return get(); }  // NOLINT

  std::vector<Item>::const_iterator begin() const { return get().begin(); }
  std::vector<Item>::const_iterator end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const Item& operator[](std::size_t i) const { return get()[i]; }

  // 0 for the empty list made by default; else unique to each list made.
  std::uint64_t serial() const { return serial_; }

 private:
  std::shared_ptr<const std::vector<Item>> items_;
  std::uint64_t serial_ = 0;
};

}  // namespace corv
