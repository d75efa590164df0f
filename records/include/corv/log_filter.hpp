#pragma once
// The CORV_LOG filter: comma-separated directives, each either a bare level
// (the default for every target) or `target=level`. A target directive
// applies to every target that starts with its name; the longest matching
// name wins. Without any usable directive only errors are shown.
#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

struct LogDirective {
  std::string target;
  spdlog::level::level_enum level;
};

struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::err;
  std::vector<LogDirective> directives;
  // The parts that could not be read, as written (trimmed), in order.
  std::vector<std::string> skipped;

  // The most verbose level that `target` may log at.
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Directives that cannot be parsed are skipped (and listed in `skipped`);
// the others still apply. Empty parts are not directives and are ignored.
LogFilter parse_log_filter(std::string_view spec);

// "error", "warn", "info", "debug", "trace", "off", in any letter case.
std::optional<spdlog::level::level_enum> parse_log_level(std::string_view word);

}  // namespace corv
