#pragma once
// Cancellation tokens with children: cancelling a token cancels every child
// made from it (and theirs), never the parent. Copies share one state.
#include <functional>
#include <memory>
#include <stop_token>

namespace corv {

class CancelToken {
 public:
  CancelToken();

  // A new token that is cancelled whenever this one is.
  CancelToken child() const;

  void cancel() const;
  bool cancelled() const;

  // For std::condition_variable_any waits and std::stop_callback.
  std::stop_token stop_token() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corv
