#pragma once
// The command line of `corv`: seven subcommands, help, version and usage
// errors with their exit statuses.
#include "command.hpp"

#include <string>
#include <variant>
#include <vector>

namespace corv {

// The parser ended the run itself (help, version or a usage error): what to
// write on each stream and the exit status.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Command, ParseExit>;

// `args` are the process arguments without the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace corv
