#include "cli_main.hpp"

#include "grammar.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corv {

int cli_entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  return 0;
}

}  // namespace corv
