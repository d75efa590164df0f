/*
 * Gives each log target its own spdlog logger, all writing through one shared sink, with levels
 * taken from a filter. The filter and sink sit in a single Registry guarded by its mutex.
 * install_logging replaces both and builds the loggers for the four fixed targets, while
 * log_target creates others on first use. A logger fetched before install_logging keeps its old
 * sink and level, so callers should fetch again afterwards.
 */
#include "corv/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corv {
namespace {

// spdlog's own level names are lower-case and abbreviated; the service shows
// ERROR, WARN, INFO, DEBUG, TRACE.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      // Padded to five characters, as are the other names, so the text after the level lines up.
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "ERROR"; break;
      default: name = "  OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

struct Registry {
  std::mutex mutex;
  LogFilter filter;
  spdlog::sink_ptr sink;
};

Registry& registry() {
  static Registry r;
  return r;
}

spdlog::sink_ptr make_sink(const LogSettings& settings) {
  spdlog::sink_ptr sink;
  auto mode = settings.colour ? spdlog::color_mode::always : spdlog::color_mode::never;
  if (settings.stream == LogStream::Stdout) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be known before set_pattern, which compiles the pattern and looks up `%*` at
  // that point.
  formatter->add_flag<UpperLevelFlag>('*');
  // The literal Z is true only because the formatter was built with UTC time. Colour covers just
  // the level, between `%^` and `%$`.
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

// Caller holds the registry mutex.
std::shared_ptr<spdlog::logger> make_logger_locked(Registry& r, std::string_view target) {
  std::string name(target);
  // Looked up again under the lock: another thread may have registered the name since log_target's
  // first look, and register_logger throws on a duplicate.
  if (auto existing = spdlog::get(name)) return existing;
  if (!r.sink) r.sink = make_sink(LogSettings{});
  auto logger = std::make_shared<spdlog::logger>(name, r.sink);
  logger->set_level(r.filter.level_for(target));
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace

LogSettings log_settings_from_env(LogStream stream) {
  LogSettings s;
  s.stream = stream;
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset: `NO_COLOR=1` turns colour off, `NO_COLOR=` leaves it on.
  s.colour = no_colour == nullptr || no_colour[0] == '\0';
  const char* spec = std::getenv("CORV_LOG");
  s.filter = parse_log_filter(spec != nullptr ? spec : "");
  return s;
}

void install_logging(const LogSettings& settings) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = settings.filter;
  r.sink = make_sink(settings);
  // Must come before the loop, or make_logger_locked would return the old loggers with the old
  // sink. It also clears spdlog's default logger, hence the new one set below.
  spdlog::drop_all();
  for (auto target : {kTargetEngine, kTargetDaemon, kTargetIpc, kTargetQueue}) {
    make_logger_locked(r, target);
  }
  spdlog::set_default_logger(spdlog::get(std::string(kTargetDaemon)));
  // Straight to standard error, whatever the filter lets through: a mistyped
  // directive would otherwise hide exactly the lines the user asked for.
  // Escaped, since the variable may hold any bytes.
  for (const auto& part : settings.filter.skipped) {
    fmt::print(stderr, "Parte ignorada em CORV_LOG: {:?}\n", part);
  }
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  if (auto existing = spdlog::get(std::string(target))) return existing;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return make_logger_locked(r, target);
}

}  // namespace corv
