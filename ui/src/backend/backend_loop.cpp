/*
 * Carries the window's commands to the service one at a time and publishes each outcome in the
 * shared client state. backend_loop waits for a command or the next tick; run_command dispatches a
 * command by its type, and either way a refresh and a repaint request follow. Handlers send their
 * requests outside the state's lock and take it only to change fields, so a slow service never
 * blocks a window taking a snapshot. run_backend keeps the Backend local to its thread, so only
 * the client state and the channel are shared.
 */
#include "backend/backend_loop.hpp"

#include "backend/item_refresh.hpp"
#include "backend/result_texts.hpp"
#include "backend/service_connection.hpp"

#include <fmt/format.h>

#include <random>
#include <system_error>
#include <thread>
#include <variant>

namespace corv {

namespace {

// Merges several lambdas into one overload set, so that std::visit picks the handler by the
// command's type. A command type added to the variant without a handler then fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void set_error(Backend& b, std::string text) {
  b.state->with([&](ClientState& s) { s.error = std::move(text); });
}

// A request whose only outcome worth showing is its failure.
void send_or_report(Backend& b, Request request) {
  auto r = send_request(b, std::move(request));
  if (!r) set_error(b, std::move(r).error());
}

// A URL that fails does not stop the ones after it, and only the last failure text is kept. With
// three URLs of which the first and third fail, the second is still added and the third's text is
// shown.
void run_add(Backend& b, command::Add& cmd) {
  std::optional<std::string> last_failure;
  for (std::string& url : cmd.urls) {
    auto r = send_request(b, request::Add{std::move(url), {}, cmd.dest_dir, std::nullopt, std::nullopt});
    if (!r) {
      last_failure = std::move(r).error();
      continue;
    }
    auto* added = std::get_if<response::Added>(&*r);
    if (added != nullptr && cmd.start_paused) {
      // Pausing is a second request because it needs the id from the reply; if it fails, the item
      // stays added.
      auto p = send_request(b, request::Pause{added->id});
      if (!p) last_failure = std::move(p).error();
    }
  }
  if (last_failure) set_error(b, std::move(*last_failure));
}

void run_set_config(Backend& b, command::SetConfig& cmd) {
  // The request gets a clone because the original is moved into the state once the service accepts
  // it.
  auto r = send_request(b, request::SetConfig{clone_config(cmd.config)});
  if (r) {
    b.state->with([&](ClientState& s) {
      s.config = std::move(cmd.config);
      s.settings_error.reset();
      ++s.config_generation;
    });
  } else {
    // The config and its generation stay untouched, so a refused save does not make the window
    // rebuild its form.
    b.state->with([&](ClientState& s) { s.settings_error = std::move(r).error(); });
  }
}

void run_auto_tune(Backend& b, const command::AutoTune& cmd) {
  b.state->with([&](ClientState& s) { s.busy = cmd.measure ? kBusyMeasuring : kBusyTuning; });
  auto tuned = send_request(b, request::AutoTune{cmd.measure, cmd.organize});
  std::optional<std::string> notice;
  if (tuned) {
    if (auto* t = std::get_if<response::Tuned>(&*tuned)) notice = tuned_notice(t->tuned);
  }
  // Fetched whatever the tuning gave: a refused tuning may still have
  // changed nothing, and the form must show what the service holds.
  auto got = send_request(b, request::GetConfig{});
  std::optional<Config> fetched;
  if (got) {
    if (auto* c = std::get_if<response::Config>(&*got)) fetched = std::move(c->config);
  }
  b.state->with([&](ClientState& s) {
    s.busy.reset();
    if (fetched) {
      s.config = std::move(fetched);
      ++s.config_generation;
    }
    // Assigned even when there is none, so a failed tuning also removes an older notice;
    // run_organize keeps the older one.
    s.notice = std::move(notice);
  });
  if (!tuned) set_error(b, std::move(tuned).error());
}

void run_organize(Backend& b, command::OrganizeExisting& cmd) {
  b.state->with([](ClientState& s) { s.busy = kBusyOrganizing; });
  auto r = send_request(b, request::OrganizeExisting{std::move(cmd.dir)});
  std::optional<std::string> notice;
  if (r) {
    if (auto* o = std::get_if<response::Organized>(&*r)) notice = organize_notice(o->report);
  }
  b.state->with([&](ClientState& s) {
    s.busy.reset();
    if (notice) s.notice = std::move(notice);
  });
  if (!r) set_error(b, std::move(r).error());
}

void run_undo(Backend& b) {
  auto r = send_request(b, request::UndoOrganize{});
  if (!r) {
    set_error(b, std::move(r).error());
    return;
  }
  if (auto* restored = std::get_if<response::Restored>(&*r)) {
    std::string text = undo_notice(restored->count);
    b.state->with([&](ClientState& s) { s.notice = std::move(text); });
  }
}

void refresh_and_repaint(Backend& b) {
  refresh_items(b);
  if (b.repaint) b.repaint();
}

}  // namespace

void run_command(Backend& b, BackendCommand command) {
  // The command is visited as an lvalue of this function's own copy, which lets handlers move
  // strings and settings out of it.
  std::visit(Overloaded{
                 [&](command::Add& c) { run_add(b, c); },
                 [&](command::Pause& c) { send_or_report(b, request::Pause{c.id}); },
                 [&](command::Resume& c) { send_or_report(b, request::Resume{c.id}); },
                 [&](command::Remove& c) { send_or_report(b, request::Remove{c.id, c.delete_partial}); },
                 [&](command::SetConfig& c) { run_set_config(b, c); },
                 [&](command::AutoTune& c) { run_auto_tune(b, c); },
                 [&](command::OrganizeExisting& c) { run_organize(b, c); },
                 [&](command::UndoOrganize&) { run_undo(b); },
             },
             command);
}

void backend_loop(Backend& b, CommandReceiver& receiver, std::chrono::milliseconds period) {
  std::minstd_rand rng(std::random_device{}());
  std::bernoulli_distribution coin(0.5);
  // A deadline of now makes the first wait return at once. Later ticks count from when they are
  // handled: with a 500 ms period, a tick due at 1000 but handled at 1230 puts the next at 1730.
  auto next_tick = Clock::now();
  for (;;) {
    const auto wait = receiver.wait_until(next_tick);
    // Closed is reported only with an empty queue, so commands sent before the last sender went
    // are still run.
    if (wait == CommandReceiver::Wait::Closed) return;
    // Checked again because the wait reports Command even when the deadline has passed too. A
    // command that loses the coin toss stays queued, and a tick that loses stays due.
    const bool tick_due = Clock::now() >= next_tick;
    // Neither source starves the other when both are ready.
    const bool take_command = wait == CommandReceiver::Wait::Command && (!tick_due || coin(rng));
    if (take_command) {
      if (auto cmd = receiver.try_receive()) run_command(b, std::move(*cmd));
    } else {
      // A late tick restarts the rhythm from now rather than catching up.
      next_tick = Clock::now() + period;
    }
    refresh_and_repaint(b);
  }
}

void run_backend(ClientStateHandle state, CommandReceiver receiver, RepaintFn repaint) {
  Backend b;
  b.state = std::move(state);
  b.repaint = std::move(repaint);
  backend_loop(b, receiver);
}

void spawn_backend_thread(ClientStateHandle state, CommandReceiver receiver, RepaintFn repaint) {
  try {
    // The state is captured by copy because the handler below still needs it to report a failed
    // start.
    std::thread(
        [state, repaint](CommandReceiver rx) mutable { run_backend(std::move(state), std::move(rx), std::move(repaint)); },
        std::move(receiver))
        .detach();
  } catch (const std::system_error& e) {
    // The receiver went with the thread that never started, so later
    // commands are dropped.
    state->with([&](ClientState& s) { s.error = fmt::format(kInternalStartFailure, e.what()); });
  }
}

}  // namespace corv
