/*
 * Declares one registration function per command family, so the code that builds the command tree
 * can call them without including anything from the families themselves. Every function takes the
 * root command by reference and returns nothing. What it adds is reachable afterwards through the
 * tree, where parsing, help and completion find it, so registration has to come before the parse.
 */
#pragma once
// Each command family registers its commands under the root in one place.
#include "cli/command.hpp"

namespace kivo::cli {

void registerInitCommand(Command& root);
void registerStatusCommand(Command& root);
void registerFetchCommand(Command& root);
void registerPullCommand(Command& root);
void registerPushCommand(Command& root);
void registerDiffCommand(Command& root);
void registerLintCommand(Command& root);
void registerLogCommand(Command& root);
void registerAuthCommands(Command& root);
void registerBackupCommand(Command& root);
void registerRmCommand(Command& root);
void registerNewCommand(Command& root);
void registerUpdateCommand(Command& root);
void registerFlowCommands(Command& root);
void registerVersionCommand(Command& root);
void registerCompletionCommands(Command& root);
void registerScaffoldCommand(Command& root);
void registerAppCommands(Command& root);
void registerDeckCommands(Command& root);
void registerPresentationCommands(Command& root);
void registerAgentCommands(Command& root);
void registerScheduleCommands(Command& root);
void registerCredentialCommands(Command& root);
void registerInspectCommands(Command& root);  // table, variables, info, list, columns

}  // namespace kivo::cli
