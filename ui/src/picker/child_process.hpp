#pragma once
// Runs an outside program to its end with its output collected. The program
// gets an argument vector, never a shell command line, so no argument can
// change what is run.
#include "corv/result.hpp"

#include <string>
#include <vector>

namespace corv {

struct ChildRun {
  std::string program;            // a path, or a bare name when search_path
  std::vector<std::string> args;  // what follows the program's own name
  bool search_path = false;       // look the name up through PATH
  bool capture_stderr = false;    // else standard error goes to the null device
};

struct ChildOutput {
  bool success = false;  // ended by exit with status zero
  std::string out;       // standard output, whole
  std::string err;       // standard error, whole (when captured)
};

// Standard input is the null device; the environment and working folder are
// inherited. Waits without a time limit. Fails with the error number of a
// start, read or wait that went wrong.
Result<ChildOutput, int> run_child(const ChildRun& run);

}  // namespace corv
