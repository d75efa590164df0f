/*
 * Turns a comma-separated filter text into log levels and answers which level a target gets. In
 * "info,net=debug", the first part sets the default level and the second adds a directive for net.
 * Parts that cannot be understood are collected in skipped, so one mistake does not discard the
 * rest. level_for then picks the directive with the longest matching prefix and falls back to the
 * default.
 */
#include "corv/log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace corv {
namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The casts matter: std::tolower is undefined for a negative char, which a non-ASCII byte can be.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

// The whole word must match, in any case: "WARN" is a level, "warning" is not. parse_log_filter
// relies on the empty result to try a lone word as a target next.
std::optional<spdlog::level::level_enum> parse_log_level(std::string_view word) {
  struct Name {
    std::string_view text;
    spdlog::level::level_enum level;
  };
  static constexpr Name names[] = {
      {"error", spdlog::level::err},  {"warn", spdlog::level::warn},
      {"info", spdlog::level::info},  {"debug", spdlog::level::debug},
      {"trace", spdlog::level::trace}, {"off", spdlog::level::off},
  };
  for (const auto& n : names) {
    if (equals_ascii_nocase(word, n.text)) return n.level;
  }
  return std::nullopt;
}

LogFilter parse_log_filter(std::string_view spec) {
  LogFilter filter;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    std::string_view part = trim(spec.substr(0, comma));
    // Without a comma the rest becomes empty, which ends the loop after this part.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;

    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried before targets, so a lone "debug" is never taken for a target. If several
      // lone levels are given, the last one stays.
      if (auto level = parse_log_level(part)) {
        filter.default_level = *level;
      } else if (valid_target(part)) {
        // A target named alone shows everything it logs.
        filter.directives.push_back({std::string(part), spdlog::level::trace});
      } else {
        filter.skipped.emplace_back(part);
      }
      continue;
    }
    // Only the first '=' splits: "a=b=debug" leaves "b=debug" as the level, which is unknown, so
    // the whole part is skipped.
    std::string_view target = trim(part.substr(0, eq));
    auto level = parse_log_level(trim(part.substr(eq + 1)));
    if (!level || !valid_target(target)) {
      filter.skipped.emplace_back(part);
      continue;
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.directives.begin(), filter.directives.end(),
                             [&](const LogDirective& d) { return d.target == target; });
    if (same != filter.directives.end()) {
      same->level = *level;
    } else {
      filter.directives.push_back({std::string(target), *level});
    }
  }
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  for (const auto& d : directives) {
    // Prefixes are compared as plain text, so "net" covers "net::http" and "network" alike. With
    // net=info and net::http=trace, "net::http::pool" gets trace, the longer match, whatever their
    // order.
    if (target.substr(0, d.target.size()) == d.target &&
        (best == nullptr || d.target.size() > best->target.size())) {
      best = &d;
    }
  }
  return best != nullptr ? best->level : default_level;
}

}  // namespace corv
