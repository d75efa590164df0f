#include "engine_log.hpp"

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

}  // namespace corv
