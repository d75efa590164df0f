#include "engine_log.hpp"

#include "corv/repeat_log.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace corv {

std::shared_ptr<spdlog::logger> engine_log() {
  // Looked up on every event so that a logger registered later (by the
  // program's own logging set-up) takes over; events are rare.
  if (auto registered = spdlog::get(kEngineTarget)) return registered;
  static const std::shared_ptr<spdlog::logger> fallback = [] {
    auto logger = std::make_shared<spdlog::logger>(kEngineTarget, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_level(spdlog::level::err);
    return logger;
  }();
  return fallback;
}

std::string repeat_kind(std::string_view operation, const EngineError& error) {
  return fmt::format("{}/{}/{}/{}", operation, error.tag(), error.os_errno, error.status);
}

namespace {

RepeatLog* g_repeats = nullptr;

}  // namespace

void engine_warn_repeating(std::string_view kind, const std::function<std::string()>& message) {
  static RepeatLog* const repeats = [] {
    // The logging registry is made before the timer starts, so it is torn
    // down after the exit handler below has stopped the timer: a count
    // line never meets a logger that is gone.
    (void)engine_log();
    // Never deleted: notes may come from detached threads until the end.
    g_repeats = new RepeatLog([](const std::string& line) { engine_log()->warn("{}", line); });
    std::atexit([] { g_repeats->stop(); });
    return g_repeats;
  }();
  repeats->note(kind, message);
}

}  // namespace corv
