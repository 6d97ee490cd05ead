// kivo flow: the command group of imperative flow operations, and the pieces
// its subcommands share.
#include "commands/flow/flow.hpp"

#include "cli/commands.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

namespace {

// Builds the `flow` group under the root command and passes it to one register function per
// family, each of which adds its own subcommands and options. The group gets no handler here, so
// it serves only as a parent for them. The help text is a fixed string, independent of what is
// registered.
const char* const kFlowLongHelp =
    "Imperative flow operations on the server.\n"
    "\n"
    "  clone          duplicate a flow under a new id\n"
    "  publish        publish a flow to a data desk (If-Match protected)\n"
    "  run            trigger a flow execution (--wait streams its events)\n"
    "  run-node       execute a single node (write side effects)\n"
    "  preview-node   preview a node's output rows without writing\n"
    "  export-node    export a node's output as a downloadable artifact\n"
    "\n"
    "Examples:\n"
    "  kivo flow run flow:48241 --wait\n"
    "  kivo flow logs flow:48241 --failed";

}  // namespace

// Gives each interrupted wait the same message and the general exit status. A caller tests its
// stop token before looking at a request's result, since a request cut short may also come back as
// an ordinary error.
Error interruptedError() { return newExitf(ExitGeneral, "interrupted"); }

void registerFlowCommands(Command& root) {
    Command& flow = addCommand(root, {.use = "flow",
                                      .shortHelp = "Imperative flow operations: clone, publish, run, node-level execution",
                                      .longHelp = kFlowLongHelp});
    registerFlowCloneCommand(flow);
    registerFlowPublishCommand(flow);
    registerFlowRunCommand(flow);
    registerFlowForceBatchCommand(flow);
    registerFlowNodeCommands(flow);
    registerFlowNodesCommand(flow);
    registerFlowLogsCommand(flow);
    registerFlowCancelCommand(flow);
    registerFlowStatusCommand(flow);
    registerFlowSyncTableCommand(flow);
}

}  // namespace kivo::cli
