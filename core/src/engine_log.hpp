#pragma once
// The engine's log target. The program that links the engine sets up its
// loggers and filter; when it registered none for this target (tests, small
// tools), events go to a private logger that shows errors only.
#include <memory>

#include <spdlog/spdlog.h>

namespace corv {

inline constexpr const char* kEngineTarget = "corv_core::engine";

std::shared_ptr<spdlog::logger> engine_log();

}  // namespace corv
