#pragma once
// The command-line parser behind the command tree, for the frame's own files
// (the tree, help, suggestions, the manual page). Commands reach it only
// through CommandOptions.
#include <CLI/CLI.hpp>

#include "cli/command.hpp"
