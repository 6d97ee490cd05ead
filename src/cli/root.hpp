#pragma once
// The root command: global options, the command tree, the entry.
namespace kivo::cli {

// Runs the program with the process arguments and returns the exit status.
int mainEntry(int argc, char** argv);

}  // namespace kivo::cli
