// kivo push: the edited files sent to the server a few at a time, their
// outcomes folded into one report and one exit status.
#include "commands/push.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/fsutil.hpp"
#include "sync/complete.hpp"
#include "sync/fetch.hpp"
#include "sync/scan.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Pushes edited files and folds the outcomes into one exit code. runPush checks the options, opens
// the workspace and client, picks the targets, hands them to pushAll and then reports, either as
// one JSON envelope or as text. The text comes from printPushResults, which writes nothing itself:
// it returns pieces tagged with their stream, and runPush writes them in order, flushing between
// the streams. The failing status is returned only after the whole report is out.
const char* const kPushLongHelp =
    "Save local edits to the server.\n"
    "\n"
    "Without arguments every tracked file whose content differs from STATE is\n"
    "pushed; with arguments (kind:id or WORKING paths) only those. For each one:\n"
    "  1. lint the file locally (unless --no-lint);\n"
    "  2. read the server copy to detect drift since the last sync;\n"
    "  3. write with If-Match: <STATE hash>, so that a concurrent writer is never\n"
    "     silently overwritten;\n"
    "  4. read the server copy again and overwrite STATE and WORKING with it;\n"
    "  5. report how the server treated each field (the field diff).\n"
    "\n"
    "A push that reached the server and saved is never a failure: when the server\n"
    "kept its own value for some fields the result is marked [partial] and the exit\n"
    "code is still 0, because the exit code answers \"should you retry?\".\n"
    "\n"
    "Exit codes:\n"
    "  3   drift: the server changed since your last sync\n"
    "  8   local lint failed\n"
    "  9   server validation rejected the payload\n"
    "  14  precondition failed: another writer changed the resource\n"
    "\n"
    "Examples:\n"
    "  kivo push --dry-run\n"
    "  kivo push flows/daily-sales--48241.yaml";


}  // namespace

// Results are reported in the order given, followed by a summary when code is not zero. The caller
// must write the pieces in sequence, because some refer to text in the piece before them.
std::vector<ReportPiece> printPushResults(const std::vector<pushResult>& results, int code) {
    std::vector<ReportPiece> pieces;
    auto out = [&](std::string s) { pieces.push_back({false, std::move(s)}); };
    auto err = [&](std::string s) { pieces.push_back({true, std::move(s)}); };
    for (const auto& r : results) {
        std::string ref = r.Resource.String();
        if (r.Status == sync::PushStatus::DryRun) {
            out(fmt::format("{} Would push {}\n\n", glyph("•", "*"), ref));
        } else if (r.Status == sync::PushStatus::Skipped) {
            out(fmt::format("- Skipped {} ({})\n\n", ref, r.Message));
        } else if (r.Status == sync::PushStatus::Success || r.Status == sync::PushStatus::Warning) {
            // The heading depends on the field diff and not on the status: a Warning whose diff
            // has no ignored fields still reads "Pushed". A result without a diff is never
            // partial.
            bool partial = r.FieldDiff && r.FieldDiff->HasIgnored();
            std::string head = partial ? glyph("⚠", "[partial]") + " Pushed (partial)" : glyph("✓", "[ok]") + " Pushed";
            // Hashes are cut to their first eight characters. A shorter or empty hash is printed
            // whole, since substr from position 0 accepts any length.
            std::string block = fmt::format("{} {} (hash {} {} {})\n", head, ref, r.HashBefore.substr(0, 8),
                                            glyph("→", "->"), r.HashAfter.substr(0, 8));
            if (!r.Message.empty()) block += "  " + r.Message + "\n";
            block += fmt::format("\nModified:\n  {}\n\n", r.Path);
            if (r.FieldDiff && !r.FieldDiff->IsEmpty()) block += writeFieldDiff(*r.FieldDiff);
            out(std::move(block));
            // The note is a separate piece for standard error and must follow the block, because
            // its text points to the fields "shown above".
            if (partial) {
                err("Note: the server kept its own value for the field(s) shown above under 'ignored' — they are "
                    "read-only or server-owned. Your other edits were saved and your local file now matches the "
                    "server. No retry needed.\n");
            }
        } else {
            // Any status not matched above ends here, not just Error. The exit line is dropped
            // when the result carries no code of its own.
            std::string line = fmt::format("{} {}: {}\n", glyph("✗", "[!]"), ref, r.Message);
            if (r.ExitCode != 0) line += fmt::format("  Exit {}\n", r.ExitCode);
            err(std::move(line));
            // The message goes to standard error, but the blank line goes to standard output,
            // where the other entries also end with one.
            out("\n");
        }
    }
    // The final line appears for any nonzero code. The "Failed" list is added only when some
    // result has the Error status, so a heading without entries is never printed.
    if (code != 0) {
        std::string tail;
        bool anyFailed = std::any_of(results.begin(), results.end(), [](const pushResult& r) {
            return r.Status == sync::PushStatus::Error;
        });
        if (anyFailed) {
            tail += "\nFailed:\n";
            for (const auto& r : results) {
                if (r.Status != sync::PushStatus::Error) continue;
                tail += fmt::format("  {} {} — exit {}", glyph("✗", "[!]"), r.Resource.String(), r.ExitCode);
                if (!r.Message.empty()) tail += ": " + r.Message;
                tail += "\n";
            }
        }
        tail += fmt::format("Final exit code: {}\n", code);
        err(std::move(tail));
    }
    return pieces;
}

Status runPush(Invocation& inv, const runPushOpts& opts) {
    const Output& out = inv.out();
    // Checked before the workspace is opened or a client is made, so a refused run has touched
    // nothing. JSON output counts as non-interactive even without --no-input; in an interactive
    // text run --force-ours passes this check on its own.
    if (opts.forceOurs && !opts.acknowledgeForce && (inv.globals().noInput || out.json())) {
        return fail(newExitf(ExitUsage, "--force-ours requires --i-know-what-im-doing in non-interactive mode"));
    }
    auto wsOr = inv.workspace();
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    // Bound to the workspace: its server and tenant (exit 12 when its binding
    // is unreadable).
    auto client = inv.client();
    if (!client) return fail(client.error());

    auto targets = pushTargets(ws, opts.args);
    if (!targets) return fail(targets.error());
    // Nothing to push is a success. The JSON form still carries status, exitCode and an empty
    // results array, so a script reads the same keys as after a real push.
    if (targets->empty()) {
        if (out.json()) {
            json::Record data;
            data["status"] = "success";
            data["exitCode"] = 0;
            data["results"] = json::Record::array();
            out.envelope("push", std::nullopt, data);
        } else {
            out.text("No local modifications. Nothing to push.\n");
        }
        return {};
    }

    std::vector<pushResult> results = pushAll({}, **client, ws, *targets, opts);
    // Computed before any output, since the JSON envelope, the text summary and the returned
    // status must all show the same code.
    int code = aggregateExit(results);
    if (out.json()) {
        json::Record data;
        data["status"] = statusFromExit(code);
        data["exitCode"] = code;
        json::Record list = json::Record::array();
        for (const auto& r : results) list.push_back(r.toJSON());
        data["results"] = list;
        out.envelope("push", std::nullopt, data);
    } else {
        for (const auto& p : printPushResults(results, code)) {
            // Each piece follows the one before it on the other stream.
            std::fflush(p.toStderr ? out.out() : out.err());
            if (p.toStderr) {
                out.noteText(p.text);
            } else {
                out.text(p.text);
            }
        }
        // Empties standard output before returning, so the report is out before the caller deals
        // with the error status below.
        std::fflush(out.out());
    }
    // Individual failures are already reported, so this error carries only the combined code and
    // the number of failed resources.
    if (code != 0) return fail(newExitf(code, "push completed with {} resource(s) failing", countFailed(results)));
    return {};
}

void registerPushCommand(Command& root) {
    // The options are bound to the flags below and captured by the action, so shared ownership
    // keeps them alive until the command has run.
    auto o = std::make_shared<runPushOpts>();
    Command& c = addCommand(root,
                            {.use = "push [resource...]",
                             .shortHelp = "Save local edits to the server",
                             .longHelp = kPushLongHelp,
                             .maxArgs = -1},
                            [o](Invocation& inv) {
                                // Works on a copy, so the positional arguments of this run are not
                                // stored in the bound options.
                                runPushOpts opts = *o;
                                opts.args = inv.args();
                                return runPush(inv, opts);
                            });
    // Set for the command as a whole, so it also holds for a --dry-run.
    c.spec.writesWorkspace = true;
    c.completeArgs = workspaceCompleter(sync::completeEditedFiles);
    c.app->addFlag("--dry-run", o->dryRun, "show what would be pushed; do not call the server");
    c.app->addFlag("--no-lint", o->noLint, "skip local schema validation (strongly discouraged)");
    c.app->addOption("--parallel", o->parallel, "concurrent pushes");
    c.app->addFlag("--continue-on-error", o->continueOnError, "do not stop on the first failure");
    c.app->addFlag("--force-ours", o->forceOurs, "ignore drift detection and overwrite the server (dangerous)");
    // runPush reads this only together with --force-ours; alone it changes nothing there.
    c.app->addFlag("--i-know-what-im-doing", o->acknowledgeForce,
                    "required alongside --force-ours when --no-input/--format json is set");
    c.app->addFlag("--force-recreate", o->forceRecreate,
                    "allow a table key-model change (key_type/key_columns/partition_column) that DROPs+CREATEs the "
                    "physical Doris table — rows are lost; re-run the flow to reload");
}

}  // namespace kivo::cli
