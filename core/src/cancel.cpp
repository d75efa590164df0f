#include "corv/cancel.hpp"

#include <optional>

namespace corv {

namespace {
struct Forward {
  std::stop_source target;
  void operator()() const noexcept { std::stop_source(target).request_stop(); }
};
}  // namespace

struct CancelToken::State {
  std::stop_source source;
  // Registered on the parent's token; dropped with this state.
  std::optional<std::stop_callback<Forward>> link;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  CancelToken c;
  // Runs at once when the parent is already cancelled.
  c.state_->link.emplace(state_->source.get_token(), Forward{c.state_->source});
  return c;
}

void CancelToken::cancel() const { state_->source.request_stop(); }

bool CancelToken::cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }

}  // namespace corv
