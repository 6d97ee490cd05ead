#pragma once
// The root command: global options, the command tree, the entry.
#include <cstdio>
#include <string>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {

// Builds the whole command tree.
std::unique_ptr<CommandTree> newRootCmd();

// Builds the tree, parses the arguments and runs the selected command; after
// a success the post-run hook runs.
Status Execute(int argc, char** argv);

// Runs the program with the process arguments and returns the exit status.
int mainEntry(int argc, char** argv);

// Runs after every successful command with the build version, the leaf name
// of the command that ran and the error stream.
void postRunHook(const std::string& version, const std::string& command, std::FILE* err);

}  // namespace kivo::cli
