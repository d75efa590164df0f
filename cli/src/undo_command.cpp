#include "undo_command.hpp"

#include "corv/folder_trust.hpp"
#include "corv/organizer_log.hpp"
#include "corv/paths.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

namespace corv {

int run_undo() {
  auto paths = resolve_paths();
  if (!paths) {
    fmt::print(stderr, "Erro: {}\n", service_error_text(paths.error()));
    return 1;
  }
  // Another user's log could name any of our files to move.
  if (auto trusted = check_data_folder(*paths); !trusted) {
    fmt::print(stderr, "Erro: {}\n", service_error_text(trusted.error()));
    return 1;
  }
  // "organizer.log" lies beside "queue.json".
  const auto log = std::filesystem::path(paths->queue_file).replace_filename("organizer.log");
  auto entry = undo_last(log);
  if (!entry) {
    fmt::print(stderr, "Erro: {}\n", organizer_error_text(entry.error()));
    return 1;
  }
  fmt::print(stdout, "Restaurado: {}\n", entry->from.string());
  return 0;
}

}  // namespace corv
