#pragma once
// Where the service keeps its per-user files, and the one way they are
// rewritten.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corv {

struct Paths {
  std::string config_file;  // <config base>/corvane/config.toml
  std::string queue_file;   // <data base>/corvane/queue.json
  std::string socket;       // <runtime base or data base>/corvane/daemon.sock

  bool operator==(const Paths&) const = default;
};

// Follows the XDG base-directory conventions; an XDG value counts only when
// set, non-empty and absolute. Without a home folder: NoHome. Creates nothing.
Result<Paths, ServiceError> resolve_paths();
Result<std::string, ServiceError> socket_path();

// The per-user configuration folder: XDG_CONFIG_HOME (same rule as above),
// else ".config" in the home folder; none when neither is known.
std::optional<std::string> user_config_dir();

// Replaces the file at `path` so that a reader sees either the old content or
// the whole of `bytes`: creates the missing folders (mode 0700), writes a sibling whose
// extension is replaced by "tmp" (mode 0600), flushes it and renames it over
// the target. A leftover temporary file is reused only when it is a regular
// file of ours (never through a symlink) and is truncated and set to 0600.
// Writes that share a temporary file are serialised within the process by one
// lock per temporary path, held around the whole write; other processes are
// not kept apart. Every failure is Io; the target is then untouched.
VoidResult<ServiceError> atomic_write(const std::string& path, std::string_view bytes);

}  // namespace corv
