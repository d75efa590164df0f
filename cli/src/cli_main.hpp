#pragma once
// The process entry of `corv`: logging, the parse and the dispatch of the
// subcommands, each ending with its output and exit status.

namespace corv {

int cli_entry(int argc, char** argv);

}  // namespace corv
