#pragma once
// A bound on the HTTP connections that all downloads of one process hold
// open together, so that they never take the descriptors the rest of the
// process counts on. Every connection holds a slot for as long as its socket
// may be open. A download waits for its first slot and never fails for want
// of one; beyond it, it takes only slots that are free and that nobody is
// waiting for, gives them back when someone waits, and takes them up again
// as they come free while it runs fewer connections than it wants.
#include "corv/cancel.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace corv {

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
 public:
  // One taken slot, given back when it goes.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : budget_(std::move(other.budget_)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

   private:
    friend class ConnectionBudget;
    explicit Slot(std::shared_ptr<ConnectionBudget> budget) : budget_(std::move(budget)) {}
    void release();
    std::shared_ptr<ConnectionBudget> budget_;
  };

  // At least one slot, whatever is asked.
  static std::shared_ptr<ConnectionBudget> make(std::size_t slots);

  // Waits for a free slot; nothing when the token was cancelled first.
  std::optional<Slot> take(const CancelToken& token);
  // A slot now, if one is free and nobody waits for one.
  std::optional<Slot> try_take();
  // Whether someone waits for a slot.
  bool wanted() const;

  std::size_t capacity() const { return capacity_; }
  std::size_t in_use() const;

 private:
  explicit ConnectionBudget(std::size_t slots) : capacity_(slots) {}
  void give_back();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t used_ = 0;
  std::size_t waiting_ = 0;
};

// A slot of an optional budget: no budget, no bound (and nothing to hold).
// Nothing when the token was cancelled while waiting.
using OptionalSlot = std::optional<ConnectionBudget::Slot>;
std::optional<OptionalSlot> take_connection_slot(const std::shared_ptr<ConnectionBudget>& budget,
                                                 const CancelToken& token);

}  // namespace corv
