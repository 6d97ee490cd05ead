#pragma once
// Each command family registers its commands under the root in one place.
#include "cli/command.hpp"

namespace kivo::cli {

void registerStatusCommand(Command& root);
void registerLogCommand(Command& root);
void registerBackupCommand(Command& root);
void registerVersionCommand(Command& root);
void registerCompletionCommands(Command& root);
void registerScaffoldCommand(Command& root);

}  // namespace kivo::cli
