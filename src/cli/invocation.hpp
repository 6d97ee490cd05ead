#pragma once
// One run of one command. The frame builds an Invocation and hands it to the
// command's run function; a command reaches everything outside itself
// through it and through nothing else: its arguments, the resource
// references it was given, the workspace (found and opened once, locked when
// the command writes), the API client (one builder, its checks chosen by
// name), the output funnel and confirmation prompts. So escaping, the lock
// and prompts that cannot lie live in one place.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "cli/funnel.hpp"
#include "cli/globals.hpp"
#include "core/error.hpp"
#include "kinds/kinds.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

struct Command;

// What a command needs of its API client.
struct ClientNeeds {
    // Bound to the workspace: its base URL and tenant, and a legacy session
    // bound to another tenant is refused (exit 6). Off: the base URL by
    // precedence (baseURL as the hint) and the given tenant (0: none); a
    // legacy session bound to another tenant is refused when tenantID is set.
    bool workspace = true;
    std::string baseURL;
    std::int64_t tenantID = 0;
    // With the session's token. Off (login): no session is needed or sent.
    bool authenticated = true;
    // The overall time-out of one exchange (longer for long server work).
    std::chrono::milliseconds timeout = api::kDefaultTimeout;
    bool operator==(const ClientNeeds&) const = default;
};

// The standard streams of a run; tests put files of their own here.
struct Streams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

class Invocation {
public:
    Invocation(const Command& command, std::vector<std::string> args, Streams streams = {});
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;

    const std::vector<std::string>& args() const { return args_; }
    const std::string& arg(size_t i) const { return args_.at(i); }
    const Globals& globals() const;
    // The command's path under the program name ("flow clone").
    std::string commandPath() const;
    // The command declared that it writes the workspace's metadata.
    bool writes() const;

    // A resource reference as typed (kind:id, an alias, a WORKING path).
    // With a kind, another kind is refused with exit status 2 and
    // "<what> is only valid for <plural>; got <kind>"; a text that is no
    // reference at all is exit status 2 with the parser's message.
    Result<kinds::resourceRef> ref(std::string_view arg, std::string_view kind = {},
                                   std::string_view what = {}) const;

    // The workspace root: --workspace, else the nearest workspace at or
    // above the current folder (exit 12 when there is none).
    Result<std::string> workspaceRoot();
    // The run's workspace, opened once; locked first when the command writes.
    Result<workspace::Workspace*> workspace();
    // The workspace's binding (exit 12 when unreadable).
    Result<workspace::Config> workspaceConfig();
    // Makes the workspace at root (just created by init) the run's, locking
    // it when the command writes.
    Result<workspace::Workspace*> adoptWorkspace(const std::string& root);

    // The API client, built once per kind of need.
    Result<const api::Client*> client(ClientNeeds needs = {});
    // A client factory for engine calls that build the client only once
    // their local checks have passed.
    std::function<Result<const api::Client*>()> ClientFactory(ClientNeeds needs = {});

    const Output& out() const { return out_; }

    // No question can be asked: --no-input, JSON output, or standard input
    // is not a terminal.
    bool cannotPrompt() const;
    // Standard input is a terminal (a person can answer a prompt).
    bool inputIsTerminal() const;
    // Asks question (ending in "Type 'yes' to confirm: ") on the error
    // stream and reads one word. True for "yes" in any letter case; false
    // for any other word or an empty answer (the caller prints "aborted").
    // No answer at all (end of input) is a refusal: exit status 2 with a
    // message naming skip, the option that proceeds without asking.
    Result<bool> confirm(std::string_view question, std::string_view skip = "--force (or --yes / -y)");
    // A line typed at a label (trimmed); nullopt at end of input.
    std::optional<std::string> promptLine(std::string_view label);
    // All of standard input (`--from-stdin`, `-`).
    Result<std::string> readInput();
    // A secret typed without echo; empty when standard input is no terminal.
    std::string promptSecret(std::string_view label);

private:
    const Command& command_;
    std::vector<std::string> args_;
    Streams streams_;
    Output out_;
    std::optional<std::string> root_;
    std::unique_ptr<workspace::Workspace> workspace_;
    bool locked_ = false;
    std::string lockedRoot_;
    std::deque<std::pair<ClientNeeds, api::Client>> clients_;
};

}  // namespace kivo::cli
