/*
 * Builds errors that carry a process status and reads that status back. Each builder attaches an
 * ExitBlock to a new outer Error, and exitCodeOf looks for the first block along the wrapping
 * chain. The outermost status therefore wins over those further in.
 */
#include "core/exit.hpp"

#include "core/interrupt.hpp"

namespace kivo {

std::span<const ExitStatusInfo> exitStatusTable() {
    // Static storage keeps the rows alive behind the returned span, which owns nothing.
    static constexpr ExitStatusInfo kTable[] = {
        {ExitOK, "success (also diff with no difference, and a push saved with a partial apply)"},
        {ExitGeneral, "general failure: parser errors, wrong argument counts, local file errors; diff when a "
                      "difference exists"},
        {ExitUsage, "invalid usage or input: a reference of the wrong kind, a malformed id, missing or conflicting "
                    "options, a destructive action under --no-input without --force, lint --strict with warnings"},
        {ExitDrift, "drift: the server's copy changed since the last sync"},
        {ExitConflict, "conflict: local modifications block a pull, or the server answered 409"},
        {ExitNotFound, "not found: no STATE entry, a resource, field or variable missing on the server"},
        {ExitAuth, "authentication: not logged in, session expired, HTTP 401 or 403"},
        {ExitNetwork, "network or transport failure; a fetch in which some resources failed"},
        {ExitLint, "local lint failed (lint, or push of a file that fails lint)"},
        {ExitRejected, "the server rejected the request (another HTTP 4xx answer)"},
        {ExitServer, "server failure: HTTP 500 and above, a flow or node run that failed"},
        {ExitWorkspaceConflict, "workspace conflict at init: the folder already holds or is bound to another "
                                "workspace"},
        {ExitNoWorkspace, "no workspace (run kivo init first) or no STATE entry (run kivo fetch first)"},
        {ExitDependents, "dependents block deletion (rm without --cascade)"},
        {ExitPrecondition, "precondition failed: another writer changed the resource (HTTP 412)"},
        {ExitUpdatePrivilege, "self-update needs privilege (run sudo kivo update)"},
        {ExitUpdateFailed, "self-update failed"},
        {interrupt::ExitInterrupted, "interrupted (Ctrl-C) before the command finished"},
    };
    return kTable;
}

// The text is copied before err is moved in as the cause, so the message stays the same and
// identities in the chain can still be found. If err already carries 5, newExit(3, err) ends with
// 3.
Error newExit(int code, Error err) {
    Error e(err.text());
    e.withCause(std::move(err));
    e.withExit(ExitBlock{.code = code});
    return e;
}

// Success passes through and code is then ignored, so a call's Status can be handed over untested.
Status newExit(int code, Status st) {
    if (st) return {};
    return fail(newExit(code, std::move(st.error())));
}

Error newOwnExit(int code, std::string text) {
    Error e(std::move(text));
    e.withExit(ExitBlock{.code = code, .ownText = true});
    return e;
}

// With hasErr false there is no underlying error; the text, such as "exit 3", only names the
// status.
Error newSilentExit(int code) {
    Error e(fmt::format("exit {}", code));
    e.withExit(ExitBlock{.code = code, .silent = true, .hasErr = false});
    return e;
}

Error newDetailExit(int code, OutputError detail, std::optional<Error> err) {
    // Copies the message before detail is moved into the block below.
    Error e(err ? err->text() : detail.message);
    if (err) e.withCause(std::move(*err));
    // Moving *err out above leaves the optional engaged, so has_value still tells whether an error
    // was given.
    e.withExit(ExitBlock{.code = code, .hasErr = err.has_value(), .detail = std::move(detail)});
    return e;
}

int exitCodeOf(const Error& err) {
    const ExitBlock* b = err.exitBlock();
    // An error without a block anywhere in its chain counts as a general failure, status 1.
    return b ? b->code : ExitGeneral;
}

}  // namespace kivo
