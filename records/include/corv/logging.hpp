#pragma once
// Process-wide logging: one text sink (standard output for the service,
// standard error for the command-line program), one logger per target, each
// logger's level taken from the CORV_LOG filter. Messages are always passed
// as arguments of a fixed format string, never as the format itself.
#include "corv/log_filter.hpp"

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace corv {

enum class LogStream { Stdout, Stderr };

inline constexpr std::string_view kTargetEngine = "corv_core::engine";
inline constexpr std::string_view kTargetDaemon = "corv_daemon";
inline constexpr std::string_view kTargetIpc = "corv_daemon::ipc";
inline constexpr std::string_view kTargetQueue = "corv_daemon::queue";

struct LogSettings {
  LogStream stream = LogStream::Stdout;
  bool colour = true;
  LogFilter filter;
};

// Reads CORV_LOG and NO_COLOR (colour stays on unless NO_COLOR is set to a
// non-empty value).
LogSettings log_settings_from_env(LogStream stream);

// Registers the four target loggers (and makes `corv_daemon` the default
// logger, so spdlog's free functions land in the same sink and filter), and
// names every skipped part of the filter on standard error.
void install_logging(const LogSettings& settings);

// The logger of a target; made on first use, with the filter's level, when
// it is not one of the four. Usable before install_logging (then it is the
// error-only stdout logger).
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

}  // namespace corv
