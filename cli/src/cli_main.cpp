/*
 * Runs one `corv` invocation from logging set-up to exit status. The parser either ends the run
 * itself with a ParseExit, whose two texts are written as they stand, or yields a Command whose
 * alternative picks the function that carries it out.
 */
#include "cli_main.hpp"

#include "daemon_command.hpp"
#include "get_command.hpp"
#include "grammar.hpp"
#include "overloaded.hpp"
#include "undo_command.hpp"

#include "corv/logging.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corv {

int cli_entry(int argc, char** argv) {
  // Log lines go to standard error: standard output carries only results.
  install_logging(log_settings_from_env(LogStream::Stderr));

  // With argc 0 there is no program name to skip, and argv + 1 would lie past the end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  return std::visit(Overloaded{
                        [](cmd::Get& get) { return run_get(get); },
                        [](cmd::Undo&) { return run_undo(); },
                        [](auto& service_command) {
                          // Reached for every alternative but Get and Undo; the struct converts
                          // back into a Command.
                          auto done = run_daemon_command(std::move(service_command));
                          if (done) return 0;
                          fmt::print(stderr, "Erro: {}\n", service_error_text(done.error()));
                          return 1;
                        },
                    },
                    std::get<Command>(outcome));
}

}  // namespace corv
