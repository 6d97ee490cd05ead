#pragma once
// The flow command group: the registration of each family of subcommands
// and the pieces they share.
#include <atomic>
#include <csignal>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

// Subcommands, registered in this order under `flow`.
void registerFlowCloneCommand(Command& flow);
void registerFlowPublishCommand(Command& flow);
void registerFlowRunCommand(Command& flow);
void registerFlowForceBatchCommand(Command& flow);
void registerFlowNodeCommands(Command& flow);  // run-node, preview-node, export-node
void registerFlowNodesCommand(Command& flow);
void registerFlowLogsCommand(Command& flow);
void registerFlowCancelCommand(Command& flow);
void registerFlowStatusCommand(Command& flow);
void registerFlowSyncTableCommand(Command& flow);

// The end of a command the user stopped with Ctrl-C.
Error interruptedError();

// Ctrl-C for a command that waits on the server: while an instance lives,
// SIGINT requests a stop on its token (the stream or the polling ends at
// once) instead of ending the process. A process started with SIGINT
// ignored keeps ignoring it.
class SigintStop {
public:
    SigintStop();
    ~SigintStop();
    SigintStop(const SigintStop&) = delete;
    SigintStop& operator=(const SigintStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    bool interrupted() const { return source_.stop_requested(); }

private:
    std::stop_source source_;
    struct sigaction previous_ {};
    bool installed_ = false;
    int pipe_[2] = {-1, -1};
    std::jthread watcher_;
};

}  // namespace kivo::cli
