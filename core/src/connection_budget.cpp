/*
 * Counts connections against a fixed capacity under one mutex. A taken slot shares ownership of
 * the budget and gives its place back on release, which wakes the waiting takers.
 */
#include "corv/connection_budget.hpp"

#include <algorithm>

namespace corv {

ConnectionBudget::Slot& ConnectionBudget::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
  }
  return *this;
}

// Moving the pointer out empties the slot, so a second release does nothing.
void ConnectionBudget::Slot::release() {
  if (auto b = std::move(budget_)) b->give_back();
}

std::shared_ptr<ConnectionBudget> ConnectionBudget::make(std::size_t slots) {
  // With 0 slots every take would block until cancelled, hence at least 1.
  return std::shared_ptr<ConnectionBudget>(new ConnectionBudget(std::max<std::size_t>(1, slots)));
}

std::optional<ConnectionBudget::Slot> ConnectionBudget::take(const CancelToken& token) {
  {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The predicate decides even after a cancel: a free slot is still granted then.
    const bool got = freed_.wait(lock, token.stop_token(), [&] { return used_ < capacity_; });
    --waiting_;
    if (!got) return std::nullopt;
    ++used_;
  }
  return Slot(shared_from_this());
}

std::optional<ConnectionBudget::Slot> ConnectionBudget::try_take() {
  {
    std::lock_guard lock(mutex_);
    // Waiters go first: with 3 of 4 used and one caller still waking up, this returns nothing.
    if (waiting_ > 0 || used_ >= capacity_) return std::nullopt;
    ++used_;
  }
  return Slot(shared_from_this());
}

bool ConnectionBudget::wanted() const {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

std::size_t ConnectionBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void ConnectionBudget::give_back() {
  {
    std::lock_guard lock(mutex_);
    --used_;
  }
  freed_.notify_all();
}

std::optional<OptionalSlot> take_connection_slot(const std::shared_ptr<ConnectionBudget>& budget,
                                                 const CancelToken& token) {
  // An empty OptionalSlot means no limit applies; nullopt means cancelled while waiting.
  if (!budget) return OptionalSlot();
  auto slot = budget->take(token);
  if (!slot) return std::nullopt;
  return OptionalSlot(std::move(slot));
}

}  // namespace corv
