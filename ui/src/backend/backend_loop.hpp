#pragma once
// The backend thread: a 500 ms refresh rhythm and the window's commands, one
// at a time, each followed by a refresh and a repaint request.
#include "backend/backend.hpp"
#include "backend/backend_command.hpp"
#include "backend/client_state.hpp"

#include <chrono>

namespace corv {

inline constexpr std::chrono::milliseconds kRefreshPeriod{500};
inline constexpr const char* kInternalStartFailure = "Não foi possível iniciar a comunicação interna: {}";

// Runs one command against the service and writes its outcome into the
// state; no refresh.
void run_command(Backend& backend, BackendCommand command);

// Refreshes at once and then every `period`, runs every command received
// (each followed by a refresh), and returns once the channel is closed and
// empty.
void backend_loop(Backend& backend, CommandReceiver& receiver,
                  std::chrono::milliseconds period = kRefreshPeriod);

// The thread body: backend_loop with a fresh Backend until the channel
// closes; the connection closes on return.
void run_backend(ClientStateHandle state, CommandReceiver receiver, RepaintFn repaint);

// Starts run_backend on a detached thread. When no thread can be made, the
// failure text goes into `error` and the receiver is released, so later
// commands are dropped.
void spawn_backend_thread(ClientStateHandle state, CommandReceiver receiver, RepaintFn repaint);

}  // namespace corv
