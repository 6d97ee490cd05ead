#pragma once
// Push: local edits sent to the server with optimistic concurrency. The
// pipeline selects the edited files and runs the push of one resource for
// each, a few at a time; the push of one resource lints, checks the
// published-resource guards and drift, writes with If-Match, reads the
// resource back into STATE and WORKING and classifies how the server treated
// each field.
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "fielddiff/fielddiff.hpp"
#include "sync/resource.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// The options of one push run.
struct runPushOpts {
    std::vector<std::string> args;
    bool dryRun = false;
    bool noLint = false;
    int parallel = 8;
    bool continueOnError = false;
    bool forceOurs = false;
    bool acknowledgeForce = false;
    bool forceRecreate = false;
};

// How the push of one resource ended: saved, saved with some fields ignored
// by the server, skipped, only shown (dry run), or failed.
enum class PushStatus { Success, Warning, Skipped, DryRun, Error };
// "success", "warning", "skipped", "dry-run", "error".
std::string_view pushStatusText(PushStatus s);

// The outcome of the push of one resource; ExitCode is 0 for every status
// but Error.
struct pushResult {
    resourceRef Resource;
    std::string Path;
    PushStatus Status = PushStatus::Success;
    int ExitCode = 0;
    std::string Message;
    std::string HashBefore;
    std::string HashAfter;
    std::optional<fielddiff::Result> FieldDiff;

    json::Record toJSON() const;
};

// ---- the pipeline ----

// The targets: the named resources in argument order (each once), or every
// tracked resource whose WORKING file differs from the STATE it was written
// from (its base), sorted by kind then id. A WORKING file that does not parse
// stops the selection.
Result<std::vector<resourceRef>> pushTargets(const workspace::Workspace& ws, const std::vector<std::string>& args);

// Runs pushOne for every target with at most opts.parallel at once; after the
// first failure (unless continueOnError) targets not yet started are skipped.
// Results come back in target order.
std::vector<pushResult> pushAll(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                const std::vector<resourceRef>& targets, const runPushOpts& opts);

// The most severe exit code of the results by the push rank table.
int aggregateExit(const std::vector<pushResult>& results);
int exitRank(int code);
int countFailed(const std::vector<pushResult>& results);
std::string statusFromExit(int code);

// ---- one resource ----

pushResult pushOne(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                   const std::string& root, const std::string& kind, std::int64_t id, const runPushOpts& opts);

// The variables singleton: drift is checked before the test for local edits.
pushResult pushVariablesOne(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                            const std::string& root, const runPushOpts& opts);

// Replaces STATE with the server's current document, which becomes the base
// of the WORKING file, when its hash is still expectedHash (the copy the push
// checked for drift). False, with STATE untouched, when the server moved on
// since (another writer) or on any failure.
bool refreshStateFromServer(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                            const std::string& kind, std::int64_t id, const std::string& linkPath,
                            const std::string& expectedHash);

// The JSON body of the write. Apps are written in the app_data form.
json::Value buildPushBody(const std::string& kind, const json::Value& header, const json::Value& body);

struct DomainDoc {
    json::Value header = json::Value::object();
    json::Value body = json::Value::object();
};
// The header and body of a single-resource answer's data.
Result<DomainDoc> decodeDomain(const json::Value& data);

// The exit code of a rejected push by HTTP status.
int exitFromHTTP(int status);

// Copies the reasons of the write's warnings onto the ignored entries they name.
void applyServerWarnings(const std::optional<api::MutationResponse>& resp, fielddiff::Result& diff);

// The paths the field diff of a push leaves out.
std::vector<std::string> pushExcludedPaths(const std::string& kind);

// The members only the server sets (publication state, versions, audit
// fields), as field-diff path patterns: the kind table's.
std::vector<std::string> serverOwnedPaths(const std::string& kind);

// Whether the server's copy already holds the WORKING document, so that an
// earlier push of it was saved (its process died, or its answer was lost,
// before STATE was updated): the two documents ({"header", "body"}) agree
// outside the paths a push leaves out and the server-owned members, and
// WORKING differs from STATE in at least one field a push compares. A
// credential whose WORKING file sets a secret never qualifies: the server
// does not return secrets, so nothing shows that one was saved.
bool serverHoldsWorking(const std::string& kind, const json::Value& working, const json::Value& server,
                        const json::Value& state);

// When no edited field came back from a write (every changed field was
// ignored by the server), the list of their paths; nullopt otherwise.
std::optional<std::string> noEditSaved(const fielddiff::Result& diff);

// The lint gate: the report of the issues when the document has lint
// errors, nullopt when it may be pushed (warnings never stop a push).
std::optional<std::string> lintGate(const std::string& kind, const json::Value& header, const json::Value& body,
                                    const std::string& linkPath);

// ---- guards ----

// In-place fields of a published app, in order.
const std::vector<std::string>& publishedAppInPlaceFields();

bool isPublishedDomain(const json::Value& body);
// The desk id for display ("<nil>" when it has no usable value).
std::string deskIDOf(const json::Value& body);
bool bodyFieldEqual(const json::Value& a, const json::Value& b, const std::string& key);

struct PublishedAppClassification {
    std::vector<std::string> needClone;  // sorted
    std::vector<std::string> inPlace;    // sorted
    bool cloneFieldEdited = false;
};
PublishedAppClassification classifyPublishedAppPush(const json::Value& working, const json::Value& server,
                                                    const json::Value& state);
std::string publishedAppGateMessage(const std::string& kind, std::int64_t id, const std::string& deskID,
                                    const std::vector<std::string>& needClone,
                                    const std::vector<std::string>& inPlace);
std::string backquoteList(const std::vector<std::string>& items);
std::string summarizeDriftKeys(const json::Value& state, const json::Value& server);
json::Value normalizeDashboardHeaders(const json::Value& dashboards, const json::Value& appHeader);

}  // namespace kivo::sync
