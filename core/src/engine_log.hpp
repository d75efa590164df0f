#pragma once
// The engine's log target. The program that links the engine sets up its
// loggers and filter; when it registered none for this target (tests, small
// tools), events go to a private logger that shows errors only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "corv/engine_error.hpp"

namespace corv {

inline constexpr const char* kEngineTarget = "corv_core::engine";

std::shared_ptr<spdlog::logger> engine_log();

// A WARN event of a fault that may come again and again (a retry, a save
// that keeps failing, from every connection of every download at once):
// the first of its kind is written, then one line per interval with the
// count of the others, written on time by a timer. `kind` names what stays
// the same from one occurrence to the next (the operation and the error's
// kind), `message` is formatted only when a line is written.
void engine_warn_repeating(std::string_view kind, const std::function<std::string()>& message);

// The kind of a repeating fault: the operation and what stays the same in
// its error (its kind, error number and status), not its text, which names
// ports and offsets that vary.
std::string repeat_kind(std::string_view operation, const EngineError& error);

}  // namespace corv
