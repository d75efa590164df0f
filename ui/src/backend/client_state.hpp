#pragma once
// What the backend thread knows, published for the window. One mutex guards
// the whole record; every holder copies or replaces fields and lets go at once
// (never across a request or a wait).
#include "backend/item_list.hpp"
#include "backend/service_link.hpp"
#include "corv/config.hpp"
#include "corv/item.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corv {

// The texts `busy` can hold while a long request is in flight.
inline constexpr const char* kBusyMeasuring = "Medindo a conexão e ajustando…";
inline constexpr const char* kBusyTuning = "Ajustando…";
inline constexpr const char* kBusyOrganizing = "Organizando arquivos…";

struct ClientState {
  ItemList items;                              // as the last items reply listed them
  std::optional<Config> config;                // never set back to none
  std::optional<std::string> error;            // cleared by the window, or when a refusal it tells is over
  std::optional<std::string> notice;           // cleared by the window or by an auto-tune
  std::optional<std::string> settings_error;   // outcome of the last settings save
  std::map<std::uint64_t, double> speeds;      // item id -> smoothed bytes per second, downloading items only
  std::optional<std::string> busy;             // one of the kBusy* texts
  std::uint64_t config_generation = 0;         // a change makes the window rebuild its settings form
  bool connected = false;
  bool turned_away = false;  // not connected: the service refused the window (too many clients)
};

inline ServiceLink service_link(const ClientState& s) {
  if (s.connected) return ServiceLink::Connected;
  return s.turned_away ? ServiceLink::TurnedAway : ServiceLink::Connecting;
}

// The mutex-guarded ClientState shared by the window and the backend thread.
class SharedClientState {
 public:
  // A copy of every field taken in one critical section.
  ClientState snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  void dismiss_error() {
    std::lock_guard lock(mu_);
    state_.error.reset();
  }
  void dismiss_notice() {
    std::lock_guard lock(mu_);
    state_.notice.reset();
  }
  // One critical section running `fn(ClientState&)`; `fn` must only touch
  // fields, never wait or take another lock.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<Fn>(fn)(state_);
  }

 private:
  mutable std::mutex mu_;
  ClientState state_;
};

using ClientStateHandle = std::shared_ptr<SharedClientState>;

}  // namespace corv
