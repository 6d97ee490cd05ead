/*
 * Finds, locks and opens what one command run needs, each at first use. The chain runs from the
 * workspace root to the open workspace, then to its configuration, then to a client bound to it,
 * and a failure at one stage ends the request for the later ones. The root, the workspace handle
 * and the clients are kept in the object, while the configuration is loaded again at each request.
 * Locking and opening both happen in adoptWorkspace, so a command that writes holds the lock
 * before it gets a handle.
 */
#include "cli/invocation.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/client.hpp"
#include "cli/command.hpp"
#include "cli/lock.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/exit.hpp"
#include "core/term.hpp"
#include "core/text.hpp"
#include "workspace/files.hpp"

namespace kivo::cli {

namespace {

// Reads one blank-delimited word from in: leading blanks are skipped, the
// word ends at a blank or the end of the line, and the rest of the line is
// left unread. An empty line gives an empty word; end of input before any
// word gives nullopt.
std::optional<std::string> readWord(std::FILE* in) {
    std::string word;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) {
            // Input that ends without a newline still gives its last word; only an end with
            // nothing collected counts as no answer.
            if (word.empty()) return std::nullopt;
            return word;
        }
        // Tested apart from the blanks, so that pressing Enter alone gives an empty word at once
        // instead of waiting for another line.
        if (c == '\n') return word;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            if (word.empty()) continue;
            return word;
        }
        word += static_cast<char>(c);
    }
}

}  // namespace

// Only a reference to command is kept, so it must outlive the invocation.
Invocation::Invocation(const Command& command, std::vector<std::string> args, Streams streams)
    : command_(command), args_(std::move(args)), streams_(streams), out_(streams.out, streams.err, asJSON()) {}

const Globals& Invocation::globals() const { return cli::globals(); }

// Cuts the path at its first blank: "prog flow clone" gives "flow clone", and a path of one word
// gives an empty text.
std::string Invocation::commandPath() const {
    std::string p = command_.path();
    auto sp = p.find(' ');
    return sp == std::string::npos ? std::string() : p.substr(sp + 1);
}

bool Invocation::writes() const { return command_.spec.writesWorkspace; }

// An empty kind accepts every kind. An empty what names the command itself in the refusal.
Result<kinds::resourceRef> Invocation::ref(std::string_view arg, std::string_view kind, std::string_view what) const {
    auto r = kinds::parseResourceArg(arg);
    if (!r) return fail(newExit(ExitUsage, r.error()));
    if (!kind.empty() && r->Kind != kind) {
        std::string subject = what.empty() ? commandPath() : std::string(what);
        return fail(newExitf(ExitUsage, "{} is only valid for {}; got {}", subject, kinds::plural(kind), r->Kind));
    }
    return r;
}

// Only a root that was found is remembered; after a failure the next call searches again. No lock
// is taken here.
Result<std::string> Invocation::workspaceRoot() {
    if (root_) return *root_;
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    root_ = *root;
    return *root_;
}

Result<workspace::Workspace*> Invocation::workspace() {
    if (workspace_) return workspace_.get();
    auto root = workspaceRoot();
    if (!root) return fail(root.error());
    return adoptWorkspace(*root);
}

// Replaces the handle kept so far, which destroys it: a pointer got earlier from workspace() must
// not be used after this call.
Result<workspace::Workspace*> Invocation::adoptWorkspace(const std::string& root) {
    // The run started in another workspace (init of a folder inside one):
    // the lock moves to the workspace the run works on.
    if (locked_ && lockedRoot_ != root) {
        // The old lock goes before the new one is tried, and locked_ is cleared at once, so a
        // failure to lock the new root leaves no claim to a lock.
        unlockWorkspace();
        locked_ = false;
    }
    if (!locked_ && writes()) {
        if (auto st = lockWorkspace(root, commandPath()); !st) return fail(st.error());
        locked_ = true;
        lockedRoot_ = root;
        // Holding the lock, no writer is midway: what a killed one left goes.
        std::vector<std::string> folders;
        // The clean-up is best effort: its result is dropped, and a failure does not stop the
        // command.
        for (const auto& kind : kinds::mirroredKinds()) folders.push_back(kinds::kindFolder(kind));
        (void)workspace::files::removeLeftTemps(root, folders);
    }
    root_ = root;
    workspace_ = std::make_unique<workspace::Workspace>(workspace::Open(root));
    // A command that did not declare that it writes gets a handle that
    // refuses writes: writing without the lock could race another writer.
    workspace_->readOnly = !writes();
    return workspace_.get();
}

Result<workspace::Config> Invocation::workspaceConfig() {
    auto ws = workspace();
    if (!ws) return fail(ws.error());
    auto cfg = (*ws)->LoadConfig();
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    return *cfg;
}

// Clients are matched on the whole of needs, so two requests that differ only in their time-out
// get two clients. The deque keeps its elements in place when it grows at the end, which keeps
// pointers handed out earlier valid.
Result<const api::Client*> Invocation::client(ClientNeeds needs) {
    for (const auto& [had, c] : clients_) {
        if (had == needs) return &c;
    }
    std::string hint = needs.baseURL;
    std::int64_t tenant = needs.tenantID;
    // Decided before the workspace is looked at: without authentication, the workspace flag and
    // the tenant have no effect.
    if (!needs.authenticated) {
        auto bare = buildSessionlessClient(hint, needs.timeout);
        if (!bare) return fail(bare.error());
        clients_.emplace_back(std::move(needs), std::move(*bare));
        return &clients_.back().second;
    }
    // The workspace's own values replace any baseURL and tenantID the caller set.
    if (needs.workspace) {
        auto cfg = workspaceConfig();
        if (!cfg) return fail(cfg.error());
        hint = cfg->baseUrl;
        tenant = cfg->tenantId;
    }
    auto built = buildClient({.baseURLHint = hint, .tenantID = tenant, .timeout = needs.timeout,
                              .boundTo = needs.workspace ? ClientBinding::Workspace : ClientBinding::Tenant});
    if (!built) return fail(built.error());
    clients_.emplace_back(std::move(needs), std::move(*built));
    return &clients_.back().second;
}

// The returned function holds this, so it must not outlive the invocation. Calling it repeatedly
// gives the same client, through the list in client().
std::function<Result<const api::Client*>()> Invocation::ClientFactory(ClientNeeds needs) {
    return [this, needs] { return client(needs); };
}

bool Invocation::cannotPrompt() const { return globals().noInput || out_.json() || !inputIsTerminal(); }

bool Invocation::inputIsTerminal() const { return term::isTerminal(::fileno(streams_.in)); }

Result<bool> Invocation::confirm(std::string_view question, std::string_view skip) {
    out_.noteText(question);
    // The question ends without a newline, so it is flushed to be visible before the read blocks.
    std::fflush(streams_.err);
    auto word = readWord(streams_.in);
    if (!word) {
        out_.noteText("\n");
        return fail(newExitf(ExitUsage,
                             "no answer to the question (end of input), so nothing was done; pass {} to proceed "
                             "without a question (as --no-input runs must)",
                             skip));
    }
    // The word must be complete: "YES" confirms, "y" does not.
    return text::equalFoldASCII(text::trimSpace(*word), "yes");
}

std::optional<std::string> Invocation::promptLine(std::string_view label) {
    out_.noteText(label);
    std::fflush(streams_.err);
    std::string line;
    // Tells an empty line, which gives an empty text, from end of input, which gives nullopt.
    bool any = false;
    for (;;) {
        int c = std::fgetc(streams_.in);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!any) return std::nullopt;
    return text::trimSpace(line);
}

Result<std::string> Invocation::readInput() {
    std::string all;
    char buf[8192];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, streams_.in);
        all.append(buf, n);
        // fread returns less than it was asked for only at end of input or on an error; ferror
        // below tells the two apart, and on an error the part already read is discarded.
        if (n < sizeof buf) break;
    }
    if (std::ferror(streams_.in)) return fail(errorf("read standard input: {}", std::strerror(errno)));
    return all;
}

std::string Invocation::promptSecret(std::string_view label) {
    return cli::promptSecret(label, streams_.in, streams_.err);
}

}  // namespace kivo::cli
