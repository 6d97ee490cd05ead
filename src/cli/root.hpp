#pragma once
// The root command: global options, the command tree, the entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {

// Builds the command tree for the words of a command line: the families
// they name, or every family when they name none (no words: the whole tree).
std::unique_ptr<CommandTree> newRootCmd(const std::vector<std::string>& words = {});

// Builds the tree, parses the arguments and runs the selected command; after
// a success the post-run hook runs.
Status Execute(int argc, char** argv);

// Runs the program with the process arguments and returns the exit status.
int mainEntry(int argc, char** argv);

// Runs after every successful command with the build version, the leaf name
// of the command that ran and the error stream.
void postRunHook(const std::string& version, const std::string& command, std::FILE* err);

}  // namespace kivo::cli
