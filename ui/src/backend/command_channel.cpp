/*
 * Implements the command channel as one queue that both ends hold through a shared pointer, so it
 * outlives whichever end goes first. Senders are counted and the receiver is a flag, both guarded
 * by the queue's mutex. Sending appends and wakes the receiver; the last sender's release wakes it
 * too, so that a wait can end on a closed channel.
 */
#include "backend/backend_command.hpp"

namespace corv {

class CommandQueue {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::deque<BackendCommand> queue;
  // Counted apart from the shared pointer's own count, which includes the receiver.
  std::size_t senders = 0;
  bool receiver_alive = true;
  void notify_locked() { cv.notify_all(); }
};

CommandSender::CommandSender(std::shared_ptr<CommandQueue> q) : q_(std::move(q)) {
  if (q_) {
    std::lock_guard lock(q_->mu);
    ++q_->senders;
  }
}

CommandSender::CommandSender(const CommandSender& o) : CommandSender(o.q_) {}

CommandSender& CommandSender::operator=(const CommandSender& o) {
  if (this != &o) {
    CommandSender copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// The count moves along with the pointer: the source is left null and releases nothing.
CommandSender::CommandSender(CommandSender&& o) noexcept : q_(std::move(o.q_)) {}

CommandSender& CommandSender::operator=(CommandSender&& o) noexcept {
  if (this != &o) {
    release();
    q_ = std::move(o.q_);
  }
  return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
  if (!q_) return;
  {
    // The inner block unlocks before the reset below, which may destroy the queue and its mutex.
    std::lock_guard lock(q_->mu);
    if (--q_->senders == 0) q_->notify_locked();
  }
  q_.reset();
}

void CommandSender::send(BackendCommand cmd) const {
  if (!q_) return;
  std::lock_guard lock(q_->mu);
  if (!q_->receiver_alive) return;
  q_->queue.push_back(std::move(cmd));
  q_->notify_locked();
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandQueue> q) : q_(std::move(q)) {}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& o) noexcept {
  if (this != &o) {
    // Takes over the old queue so that its destructor marks that receiver gone and drops what was
    // queued.
    CommandReceiver old(std::move(*this));
    q_ = std::move(o.q_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() {
  if (!q_) return;
  std::lock_guard lock(q_->mu);
  q_->receiver_alive = false;
  q_->queue.clear();
}

std::optional<BackendCommand> CommandReceiver::try_receive() {
  if (!q_) return std::nullopt;
  std::lock_guard lock(q_->mu);
  if (q_->queue.empty()) return std::nullopt;
  BackendCommand cmd = std::move(q_->queue.front());
  q_->queue.pop_front();
  return cmd;
}

std::optional<BackendCommand> CommandReceiver::receive() {
  if (!q_) return std::nullopt;
  std::unique_lock lock(q_->mu);
  q_->cv.wait(lock, [&] { return !q_->queue.empty() || q_->senders == 0; });
  if (q_->queue.empty()) return std::nullopt;
  BackendCommand cmd = std::move(q_->queue.front());
  q_->queue.pop_front();
  return cmd;
}

bool CommandReceiver::closed_and_empty() const {
  if (!q_) return true;
  std::lock_guard lock(q_->mu);
  return q_->senders == 0 && q_->queue.empty();
}

CommandReceiver::Wait CommandReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!q_) return Wait::Closed;
  std::unique_lock lock(q_->mu);
  const bool woken = q_->cv.wait_until(lock, deadline, [&] { return !q_->queue.empty() || q_->senders == 0; });
  // Tested before closure: with no senders and two commands left, Command is reported until both
  // are taken, then Closed.
  if (!q_->queue.empty()) return Wait::Command;
  return woken ? Wait::Closed : Wait::Timeout;
}

CommandChannel make_command_channel() {
  auto q = std::make_shared<CommandQueue>();
  CommandChannel ch{CommandSender(q), CommandReceiver(q)};
  return ch;
}

}  // namespace corv
