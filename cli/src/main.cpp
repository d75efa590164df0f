/*
 * Hands the process arguments to cli_entry and returns its exit status.
 */
#include "cli_main.hpp"

int main(int argc, char** argv) { return corv::cli_entry(argc, argv); }
