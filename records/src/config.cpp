/*
 * Builds the default configuration and checks configurations against their allowed ranges. The
 * default download folder comes from the user's "user-dirs.dirs" entry, else "Downloads" in the
 * home folder, else "Downloads" in a temporary folder. validate_config puts its rules in a table
 * and reports the first one broken, in table order. Nothing is cached: each default is worked out
 * afresh from the environment and that file.
 */
#include "corv/config.hpp"

#include "corv/json.hpp"

#include "user_dirs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace corv {
namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // A carriage return is stripped only at the end, so lines ending in CR LF still close with their
  // quote.
  return s;
}

// Any open or read failure gives nullopt, which xdg_download_dir treats as having no entry; EINTR
// is retried.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) break;  // a user-dirs file is a few lines
  }
  ::close(fd);
  return out;
}

// The download folder named by "user-dirs.dirs", read the way
// xdg-user-dirs-update writes it: XDG_DOWNLOAD_DIR="$HOME/..." or an absolute
// path in double quotes, shell escapes with a backslash, last entry wins.
// "$HOME/" alone means the entry is disabled.
std::optional<std::string> xdg_download_dir(const std::string& home) {
  auto text = read_small_file(detail::join_path(detail::config_base(home), "user-dirs.dirs"));
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The key must match exactly once trimmed, so a commented-out "#XDG_DOWNLOAD_DIR=..." is
    // skipped.
    if (trim_blank(line.substr(0, eq)) != "XDG_DOWNLOAD_DIR") continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    // The length check keeps a lone quote, which is both first and last character, from passing as
    // a quoted value.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    bool relative;
    if (value == "$HOME/") continue;
    if (value.starts_with("$HOME/")) {
      value.remove_prefix(6);
      relative = true;
    } else if (value.starts_with("/")) {
      relative = false;
    } else {
      // Neither form, for example "Downloads" or a bare "$HOME": the line is ignored and the
      // search goes on.
      continue;
    }
    // Unescaping comes after the prefix test, so an escaped "\$HOME/x" is not taken for the home
    // folder. "a\$b" becomes "a$b", and a backslash at the very end is dropped.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\') {
        if (++i < value.size()) unescaped += value[i];
      } else {
        unescaped += value[i];
      }
    }
    // Overwrites an earlier match instead of returning, which is what makes the last entry win.
    found = relative ? detail::join_path(home, unescaped) : unescaped;
  }
  return found;
}

}  // namespace

std::string default_download_dir() {
  if (auto home = detail::home_dir()) {
    if (auto dir = xdg_download_dir(*home)) return *dir;
    return detail::join_path(*home, "Downloads");
  }
  // Without a home folder: the temporary folder; an empty or relative TMPDIR
  // would give a relative folder that validation refuses, so it counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  return detail::join_path(base, "Downloads");
}

// Fields other than download_dir keep the initial values of Config. The TOML reader starts from
// this record, so keys absent from a file end up with these values.
Config default_config() {
  Config c;
  c.download_dir = default_download_dir();
  return c;
}

// Case-sensitive: "Dark" is unknown.
bool is_known_theme(std::string_view theme) { return theme == "light" || theme == "dark"; }

Config clone_config(const Config& c) { return c; }

VoidResult<ServiceError> check_rule(bool holds, std::string_view message) {
  if (holds) return Ok{};
  return fail(ServiceError::invalid(std::string(message)));
}

VoidResult<ServiceError> validate_config(const Config& c) {
  // Both ends are allowed: 1 and 32 pass for connections per download, 0 and 33 do not.
  auto between = [](std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return lo <= v && v <= hi; };
  auto has_prefix = [&](std::string_view p) { return std::string_view(c.proxy).starts_with(p); };
  // All conditions are evaluated while the table is built, before any result is looked at, so each
  // must be valid on its own; that is why front() is guarded by the empty() test in the same
  // expression.
  const struct {
    bool holds;
    std::string_view message;
  } rules[] = {
      {!c.download_dir.empty() && c.download_dir.front() == '/',
       "A pasta de downloads deve ser um caminho absoluto."},
      {between(c.connections_per_download, 1, 32), "Conexões por download deve estar entre 1 e 32."},
      {between(c.max_concurrent_downloads, 1, 32), "Downloads simultâneos deve estar entre 1 e 32."},
      {between(c.max_connections_per_host, 1, 64), "Conexões por servidor deve estar entre 1 e 64."},
      {c.max_retries <= 20, "Tentativas deve ser no máximo 20."},
      {between(c.connect_timeout_secs, 1, 300), "Tempo limite de conexão deve estar entre 1 e 300 segundos."},
      {between(c.read_timeout_secs, 1, 300), "Tempo limite de leitura deve estar entre 1 e 300 segundos."},
      // Written so that NaN fails every comparison.
      {c.seed_ratio >= 0.0 && c.seed_ratio <= 100.0, "A razão de semeadura deve estar entre 0 e 100."},
      {is_known_theme(c.theme), "Tema desconhecido."},
      {c.ui_scale >= 0.8f && c.ui_scale <= 1.6f, "O zoom da interface deve estar entre 0,8 e 1,6."},
      {c.proxy.empty() || has_prefix("http://") || has_prefix("https://") || has_prefix("socks5://") ||
           has_prefix("socks5h://"),
       "O proxy deve começar com http://, https:// ou socks5://."},
  };
  // Stops at the first broken rule, so a configuration with several faults reports only the
  // earliest in the table.
  for (const auto& rule : rules) {
    auto st = check_rule(rule.holds, rule.message);
    if (!st) return st;
  }
  return Ok{};
}

// Uses the JSON layer's narrowing instead of a plain cast; the TOML reader calls this for its
// float settings.
float narrow_to_float(double d) { return json::narrow_to_f32(d); }

}  // namespace corv
