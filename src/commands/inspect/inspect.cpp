// The registration of the table, variables, info, list and columns commands.
#include "cli/commands.hpp"
#include "commands/inspect/inspect.hpp"

namespace kivo::cli {

void registerInspectCommands(Command& root) {
    registerTableCommands(root);
    registerVariablesCommand(root);
    registerInfoCommand(root);
    registerListCommand(root);
    registerColumnsCommand(root);
}

}  // namespace kivo::cli
