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
  // Another user's log could name any of our files to move. The log is
  // then reached through the folder that was judged.
  const std::string folder = data_folder(*paths);
  auto opened = open_own_folder(folder, "Pasta de dados");
  if (!opened && !no_such_folder(opened.error())) {
    fmt::print(stderr, "Erro: {}\n", service_error_text(opened.error()));
    return 1;
  }
  // "organizer.log" lies beside "queue.json"; without its folder there is
  // no log, which undo_last reports as nothing to undo.
  const auto named = std::filesystem::path(folder) / "organizer.log";
  const std::filesystem::path log =
      opened ? std::filesystem::path(path_through(*opened, "organizer.log", named.string())) : named;
  auto entry = undo_last(log);
  if (!entry) {
    fmt::print(stderr, "Erro: {}\n", organizer_error_text(entry.error()));
    return 1;
  }
  fmt::print(stdout, "Restaurado: {}\n", entry->from.string());
  return 0;
}

}  // namespace corv
