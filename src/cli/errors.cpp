/*
 * Turns an Error into what a failed run shows: text lines through errorReport and formatError, or
 * one JSON object through errorJSON. Both forms look for the exit block inside the error and
 * prefer its structured detail to the plain text. The status table supplies a code and a hint
 * where the error has none of its own; errorCodeOf and errorHintOf read it, and the JSON form
 * falls back on them. The text form escapes what it prints, while errorJSON hands the texts
 * unescaped to the JSON writer.
 */
#include "cli/errors.hpp"

#include "cli/funnel.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// Error texts carry what servers and files said (messages, names, bytes that
// did not decode): every line printed escapes their control characters, so
// that no error can move the cursor, clear the screen or forge a line.
std::string formatError(const OutputError& e, int code) {
    std::string out = fmt::format("Error: {}\n", text::escapeControls(e.message));
    // Status 0 drops the whole Code line, the block's own code included. With 12 and
    // "NO_WORKSPACE" the line reads "Code: 12 / NO_WORKSPACE".
    if (code != 0) {
        out += fmt::format("  Code: {}", code);
        if (!e.code.empty()) out += fmt::format(" / {}", text::escapeControls(e.code));
        out += '\n';
    }
    if (!e.detail.empty()) out += fmt::format("  Detail: {}\n", text::escapeControls(e.detail));
    if (!e.fix.empty()) out += fmt::format("  Fix: {}\n", text::escapeControls(e.fix));
    return out;
}

std::string errorReport(const Error& err) {
    const Error* ee = err.exitError();
    if (!ee) return fmt::format("Error: {}\n", text::escapeControls(err.text()));
    const ExitBlock* b = ee->exitBlock();
    // The order of these tests decides: silent wins over a detail, and a detail over the error's
    // text. A block with none of them prints nothing.
    if (b->silent) return {};
    if (b->detail) return formatError(*b->detail, b->code);
    // ownText keeps the line feeds, so a message of several lines keeps its shape; other texts are
    // escaped whole.
    if (b->hasErr && b->ownText) return fmt::format("Error: {}\n", escapedLines(ee->text()));
    if (b->hasErr) return fmt::format("Error: {}\n", text::escapeControls(ee->text()));
    return {};
}

namespace {

struct StatusInfo {
    int status;
    std::string_view code;
    std::string_view hint;
};

// Programs branch on these codes: they never change once released.
constexpr StatusInfo kStatusInfo[] = {
    {ExitGeneral, "GENERAL_FAILURE", ""},
    {ExitUsage, "INVALID_USAGE", "check the arguments and options (kivo <command> --help)"},
    {ExitDrift, "DRIFT", "the server's copy changed: run `kivo diff` or `kivo pull`, then push again"},
    {ExitConflict, "CONFLICT", "push your local edits first, or pull with --discard-local to take the server's copy"},
    {ExitNotFound, "NOT_FOUND", "check the reference; `kivo fetch` refreshes STATE"},
    {ExitAuth, "AUTHENTICATION", "run `kivo auth login`"},
    {ExitNetwork, "NETWORK", "check the network and the server address, then retry"},
    {ExitLint, "LINT_FAILED", "fix the errors `kivo lint` lists"},
    {ExitRejected, "SERVER_REJECTED", "the server refused the request: see the message"},
    {ExitServer, "SERVER_FAILURE", "the server failed: retry later"},
    {ExitWorkspaceConflict, "WORKSPACE_CONFLICT", "re-run with --recover, or choose another folder"},
    {ExitNoWorkspace, "NO_WORKSPACE", "run `kivo init <tenant-id>` first, or `kivo fetch` for missing STATE"},
    {ExitDependents, "HAS_DEPENDENTS", "pass --cascade to delete the dependents too"},
    {ExitPrecondition, "PRECONDITION_FAILED", "another writer changed the resource: `kivo fetch`, then retry"},
    {ExitUpdatePrivilege, "UPDATE_NEEDS_PRIVILEGE", "run `sudo kivo update`"},
    {ExitUpdateFailed, "UPDATE_FAILED", ""},
    {interrupt::ExitInterrupted, "INTERRUPTED", "run the command again to finish"},
};

// The result points into the constant table, so it stays valid; nullptr means the status has no
// row.
const StatusInfo* infoOf(int status) {
    for (const auto& i : kStatusInfo) {
        if (i.status == status) return &i;
    }
    return nullptr;
}

}  // namespace

std::string_view errorCodeOf(int status) {
    const StatusInfo* i = infoOf(status);
    return i ? i->code : std::string_view("GENERAL_FAILURE");
}

std::string_view errorHintOf(int status) {
    const StatusInfo* i = infoOf(status);
    return i ? i->hint : std::string_view();
}

std::string errorJSON(const Error& err, int status, std::string_view code, std::string_view hint) {
    json::Record e;
    e["exitCode"] = status;
    const Error* ee = err.exitError();
    const ExitBlock* b = ee ? ee->exitBlock() : nullptr;
    const OutputError* d = b && b->detail ? &*b->detail : nullptr;
    // The block's code comes first, then the caller's, then the table's: with neither of the first
    // two, status 12 gives NO_WORKSPACE.
    std::string c = d && !d->code.empty() ? d->code : std::string(code.empty() ? errorCodeOf(status) : code);
    e["code"] = c;
    e["message"] = d ? d->message : (ee ? ee->text() : err.text());
    if (d && !d->detail.empty()) e["detail"] = d->detail;
    if (d && !d->fix.empty()) e["fix"] = d->fix;
    // A fix is written twice, as fix and as hint, so a reader of hint alone still gets the most
    // specific advice. An empty hint leaves the member out.
    std::string h = d && !d->fix.empty() ? d->fix : std::string(hint.empty() ? errorHintOf(status) : hint);
    if (!h.empty()) e["hint"] = h;
    json::Record r;
    r["error"] = e;
    return json::write(r, {.indent = 0}) + "\n";
}

}  // namespace kivo::cli
