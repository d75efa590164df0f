#pragma once
// `corv get`: one URL downloaded in this process with the engine, a progress
// line on standard error, Ctrl-C to pause.
#include "command.hpp"

namespace corv {

// Writes the outcome line and returns the exit status: 0 when finished or
// paused, 1 after an error.
int run_get(const cmd::Get& get);

}  // namespace corv
