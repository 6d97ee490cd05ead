// kivo flow sync-table: create the warehouse table a flow's
// InsertDatawarehouse node writes to, or re-derive it from the node's current
// schema. Local edits of the flow are pushed first; the preconditions are
// checked locally; re-deriving an existing table (which drops its rows) asks
// for confirmation.
#include <ctime>
#include <memory>

#include "api/classify.hpp"
#include "commands/flow/flow.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/flowgraph.hpp"
#include "sync/imperative.hpp"
#include "sync/push.hpp"
#include "sync/scan.hpp"
#include "sync/store.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

namespace {

// Creates or re-derives a table on the server from one node of a flow, then brings the local
// workspace back in step. runFlowSyncTable holds the order: push local edits, read the flow file,
// pick the node, check the preconditions, confirm, send, refresh, log, report. The steps build on
// each other; the checks, for instance, read the file as it stands after the push. decodeOutcome
// turns the server's answer into a SyncOutcome, from which the table's log record and the final
// text or JSON are built.
const char* const kSyncTableLongHelp =
    "Create or sync a flow's DW table from its InsertDatawarehouse node.\n"
    "\n"
    "Mirrors the web button \"Criar/Recriar Tabela\": it posts to\n"
    "/table/create-from-flow, which creates the table when none exists and\n"
    "otherwise syncs its schema (adding and removing columns). It never loads\n"
    "data: load with `kivo flow run-node <flow:id> --node <internalId>`.\n"
    "\n"
    "Local uncommitted changes of the flow are pushed first, so that the schema\n"
    "comes from the latest node definition. Before the call it checks that the\n"
    "flow is not published, that it has exactly one InsertDatawarehouse node or\n"
    "--node is given, that the source node has been executed (metadata.Fields\n"
    "populated), and that --name is given when a new table is created.\n"
    "\n"
    "Re-deriving an existing table drops its rows, so it asks for confirmation\n"
    "unless --force (or --yes / -y) is set; --no-input requires it.\n"
    "\n"
    "Examples:\n"
    "  kivo flow sync-table flow:48241 --name fato_vendas\n"
    "  kivo flow sync-table flow:48241 --node dw_vendas --force";

// The options as parsed; an empty node or name means not given. force and yes stay separate here
// and are joined where the confirmation is asked.
struct SyncTableOptions {
    std::string node;
    std::string name;
    bool force = false;
    bool yes = false;
};

// The table change a sync reports.
struct SyncOutcome {
    std::int64_t tableID = 0;
    // Kept as the server's own text and empty when none was sent. formatSyncResult turns it into
    // local time, while the JSON output passes it on unchanged.
    std::string executedWhen;
    bool created = false;
    bool synced = false;
    bool unchanged = false;
    json::Value added;    // null when not sent
    json::Value removed;  // null when not sent
    json::Value changed;  // null when not sent
};

// Whether the flow's WORKING file holds edits that the server has not seen.
Result<bool> isFlowModified(const workspace::Workspace& ws, std::int64_t flowID, const std::string& root,
                            const std::string& path) {
    // The state entry supplies the base hash that the file is measured against. A missing entry or
    // an unreadable file is returned as an error, which the caller turns into a warning.
    auto entry = ws.LoadState("flow", flowID);
    if (!entry) return fail(entry.error());
    auto bytes = fsutil::readFile(root + "/" + path);
    if (!bytes) return fail(bytes.error());
    auto hash = sync::workingHashOf(*entry, *bytes);
    if (!hash) return fail(hash.error());
    // Differing from the base is what counts as modified, so edits that were undone again do not
    // trigger a push.
    return *hash != entry->base();
}

// Joins names for display. An element that is not a string is written as JSON, so ["valor", 3]
// becomes "valor, 3"; a value that is not an array gives an empty text.
std::string listText(const json::Value& list) {
    std::vector<std::string> names;
    if (list.is_array()) {
        for (const auto& n : list) names.push_back(n.is_string() ? n.get<std::string>() : json::write(n));
    }
    return text::join(names, ", ");
}

// Treats null, meaning not sent, and an empty array alike, so the result line leaves out that
// group in both cases.
bool nonEmptyList(const json::Value& v) { return v.is_array() && !v.empty(); }

// Chooses among three messages, with created taking precedence over synced. For table 77 with
// "valor" added, "antigo" removed and no capture time, the result is "Tabela table:77
// sincronizada: +[valor] -[antigo]".
std::string formatSyncResult(const SyncOutcome& o) {
    std::string when;
    if (!o.executedWhen.empty()) {
        if (auto ts = timefmt::parse(o.executedWhen)) {
            // to_time_t accepts just the system clock's own duration, hence the cast of the parsed
            // instant. The time is then shown in the local zone, without year or seconds.
            std::time_t secs = std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(ts->instant));
            std::tm tm{};
            localtime_r(&secs, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%d/%m %H:%M", &tm);
            when = buf;
        } else {
            // A time that cannot be parsed is shown as the server wrote it, so the information is
            // not lost.
            when = o.executedWhen;
        }
    }
    std::string suffix = when.empty() ? std::string() : fmt::format(" (schema de {})", when);
    if (o.created) {
        return when.empty() ? fmt::format("Tabela table:{} criada.", o.tableID)
                            : fmt::format("Tabela table:{} criada a partir do schema capturado em {}.", o.tableID,
                                          when);
    }
    // Covers the unchanged flag without reading it: whatever is neither created nor synced is
    // reported as up to date.
    if (!o.synced) return fmt::format("Tabela table:{} já em dia{}.", o.tableID, suffix);
    std::string line = fmt::format("Tabela table:{} sincronizada{}:", o.tableID, suffix);
    if (nonEmptyList(o.added)) line += " +[" + listText(o.added) + "]";
    if (nonEmptyList(o.removed)) line += " -[" + listText(o.removed) + "]";
    if (nonEmptyList(o.changed)) line += " ~[" + listText(o.changed) + "]";
    return line;
}

// Reads the answer leniently: a missing or mistyped member falls back to a default instead of
// failing, since the server has already accepted the change by then. boundTable is the table known
// before the call, or 0 if there was none.
SyncOutcome decodeOutcome(const api::MutationResponse& m, std::int64_t boundTable) {
    SyncOutcome o;
    const json::Value& data = m.data;
    // The id is taken from the first source that has a positive one: the envelope's resource, then
    // data.header.id, then the table bound beforehand. If the resource is a flow and header.id is
    // 77, the result is 77.
    if (m.resource.kind == "table" && m.resource.id >= 1) {
        o.tableID = m.resource.id;
    } else if (const json::Value* h = json::member(data, "header"); h && json::member(*h, "id") &&
                                                                   sync::jsonInteger(*json::member(*h, "id")).value_or(0) > 0) {
        o.tableID = *sync::jsonInteger(*json::member(*h, "id"));
    } else {
        o.tableID = boundTable;
    }
    if (const json::Value* w = json::member(data, "executed_when"); w && w->is_string()) {
        o.executedWhen = w->get<std::string>();
    }
    if (const json::Value* c = json::member(data, "change"); c && c->is_object()) {
        // Anything but a real boolean true counts as false, including a missing key or the text
        // "true".
        auto flag = [&](const char* key) {
            const json::Value* v = json::member(*c, key);
            return v && v->is_boolean() && v->get<bool>();
        };
        o.created = flag("created");
        o.synced = flag("synced");
        o.unchanged = flag("unchanged");
        // Returns null and not an empty array when the list is absent, so that "not sent" and
        // "nothing added" stay distinct in the outcome.
        auto list = [&](const char* key) {
            const json::Value* v = json::member(*c, key);
            return v && v->is_array() ? *v : json::Value();
        };
        o.added = list("added");
        o.removed = list("removed");
        o.changed = list("changed");
    }
    // When no flag is set, the outcome is inferred from the state before the call: a flow that
    // already had a table is reported as unchanged, one without as created.
    if (!o.created && !o.synced && !o.unchanged) {
        if (boundTable != 0) {
            o.unchanged = true;
        } else {
            o.created = true;
        }
    }
    return o;
}

// Steps that may ask the user: false (with nothing sent) when declined.
Result<bool> confirmRederive(Invocation& inv, std::int64_t tableID, const std::string& flowRef, bool force) {
    // Comes before the prompt test so that scripts, which cannot answer a question, can proceed
    // with --force.
    if (force) return true;
    if (inv.cannotPrompt()) {
        return fail(newExitf(ExitUsage,
                             "--force (or --yes / -y) is required in non-interactive mode for destructive sync-table "
                             "(re-deriving an existing table drops its rows)"));
    }
    auto go = inv.confirm(fmt::format("About to RE-DERIVE table:{} from {}. This recreates the table and drops its "
                                      "loaded rows. Type 'yes' to confirm: ",
                                      tableID, flowRef));
    // A prompt that fails is an error, whereas a refusal is a normal result; the caller ends with
    // success in the latter case.
    if (!go) return fail(go.error());
    if (!*go) {
        inv.out().noteText("aborted\n");
        return false;
    }
    return true;
}

// Runs the whole command for one flow. Failures up to and including the request end it; after the
// server has accepted the change, problems with the local refresh no longer alter the exit status.
Status runFlowSyncTable(Invocation& inv, const sync::resourceRef& ref, const SyncTableOptions& o) {
    // The command writes the workspace, so this takes its lock.
    auto wsp = inv.workspace();
    if (!wsp) return fail(wsp.error());
    const workspace::Workspace& ws = **wsp;
    auto root = inv.workspaceRoot();
    if (!root) return fail(root.error());
    const Output& out = inv.out();
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "load index"));
    // The flow must already be in the local index, because the node and the preconditions are read
    // from its file. Nothing is fetched here; the message names the command that does it.
    auto pit = idx->refToPath.find(ref.String());
    if (pit == idx->refToPath.end()) {
        return fail(newExitf(ExitNotFound, "no local entry for {}; run `kivo fetch {}` first", ref.String(),
                             ref.String()));
    }
    std::string path = pit->second;
    auto client = inv.client();
    if (!client) return fail(client.error());

    // Auto-push: the server derives the table from the flow as it holds it.
    auto modified = isFlowModified(ws, ref.ID, *root, path);
    // Failing to compare is not fatal: the command warns and goes on without a push, so the server
    // then works from the definition it already holds.
    if (!modified) {
        out.note("warning: could not check local modifications: {}\n", modified.error().text());
    } else if (*modified) {
        sync::runPushOpts opts;
        opts.parallel = 1;
        auto results = sync::pushAll({}, **client, ws, {ref}, opts);
        // The push's own exit code is passed on, so a caller sees the same status as from a push
        // by itself. Going on after a failed push would derive the table from an outdated node.
        if (int code = sync::aggregateExit(results); code != 0) {
            return fail(newExitf(code, "auto-push before sync-table failed — fix the push issue and retry"));
        }
        out.print("{} {} pushed (local changes synced to server)\n", ours(glyph("↪", "->")), ref.String());
        out.flush();
    }

    // Read after the push and not before, so that the checks below see the file as the push left
    // it.
    auto bytes = fsutil::readFile(*root + "/" + path);
    if (!bytes) return fail(wrap(bytes.error(), "read flow YAML"));
    auto doc = dualdoc::ParseBytes(*bytes);
    if (!doc) return fail(wrap(doc.error(), "read flow YAML"));
    const json::Value& body = doc->Body;

    auto dw = sync::insertDWNode(body);
    if (!dw) return fail(newExit(ExitUsage, dw.error()));
    std::string chosen;
    // With a single candidate the node is picked without --node. With several, guessing could
    // alter the wrong table, so the user has to name one.
    if (!dw->several && o.node.empty()) {
        chosen = dw->node;
    } else if (o.node.empty()) {
        return fail(newExitf(ExitUsage, "passe --node <internalId> (há mais de um InsertDatawarehouse)"));
    } else {
        const json::Value* p = sync::findProcessor(body, o.node);
        // An explicit --node is verified even when the flow has one candidate: it must exist and
        // be of the right kind, otherwise the request is not sent.
        if (!p || json::stringMember(*p, "kind") != "InsertDatawarehouse") {
            return fail(newExitf(ExitUsage, "--node {} não é um InsertDatawarehouse válido neste flow",
                                 text::quote(o.node)));
        }
        chosen = o.node;
    }

    std::string source = sync::sourceNodeFor(body, chosen);
    bool bodyPublished = sync::isPublishedDomain(body);
    bool headerPublished = sync::isPublishedDomain(doc->Header);
    std::int64_t nodeTable = sync::tableIDForNode(body, chosen);
    // The node's own table id goes in, and the id that comes out is the one used from here on. A
    // result of 0 means that no table exists yet, which makes --name necessary and the
    // confirmation needless.
    std::int64_t boundTable = sync::boundTableID(body, nodeTable);
    bool exists = boundTable != 0;
    // The check looks at the source node, or at the chosen node when no source is found. This
    // fallback serves the check and its message; the request carries the source as it is.
    std::string inspected = source.empty() ? chosen : source;
    bool hasFields = sync::nodeHasFields(body, inspected);
    // A returned text is the reason to refuse. It is passed as an argument to a fixed format, so
    // braces inside it are printed literally.
    if (auto why = sync::validateSyncPreconditions(bodyPublished, headerPublished, hasFields, !exists, o.name,
                                                   inspected, ref.ID)) {
        return fail(newExitf(ExitUsage, "{}", *why));
    }
    if (exists) {
        // Asked after the local checks, so that the user does not confirm a loss of rows for a
        // call that would be refused anyway. Either --force or --yes skips the question.
        auto go = confirmRederive(inv, boundTable, ref.String(), o.force || o.yes);
        if (!go) return fail(go.error());
        if (!*go) return {};
    }

    json::Value req = {{"flowId", ref.ID}, {"nodeInternalId", source}, {"targetNodeId", chosen}};
    // Left out when not given, so the request does not carry an empty name for an existing table.
    if (!o.name.empty()) req["name"] = o.name;
    std::string what = "sync-table " + ref.String();
    // The callback refers to what, so that string has to outlive this call.
    auto r = sync::sendWrite({}, **client,
                             {.request = {.method = "POST", .path = "/table/create-from-flow", .body = api::Body(req)},
                              .what = what,
                              .notConfirmed = [&what](int) { return errorf("{}: server returned no mutation envelope", what); }});
    if (!r) return fail(r.error());
    const api::MutationResponse& m = **r;

    // Refresh what the server touched, and the flow itself.
    auto refs = sync::mutationRefs(m);
    // The flow is added when the answer does not list it, because its local copy has to be
    // refreshed too; the search avoids fetching it twice.
    if (std::string self = ref.String(); std::find(refs.begin(), refs.end(), self) == refs.end()) {
        refs.push_back(self);
    }
    for (const auto& key : refs) {
        // "table:77" splits into kind "table" and id 77. Without a colon, npos + 1 wraps to 0 and
        // both parts are the whole key, which would have to pass as a known kind and as a positive
        // number at once.
        auto colon = key.find(':');
        std::string kind = key.substr(0, colon);
        auto id = text::parseInt64(key.substr(colon + 1));
        if (!sync::isKnownKind(kind) || !id || *id <= 0) continue;
        // The change is already made on the server, so a failed refresh gives a warning and the
        // loop moves on to the next reference.
        if (auto st = sync::fetchAndStoreOne({}, **client, ws, kind, *id, ""); !st) {
            out.note("warning: could not refresh {} after sync-table: {}\n", key, st.error().text());
        }
    }

    SyncOutcome outcome = decodeOutcome(m, boundTable);
    sync::syncRecord tableRec{.operation = "flow_sync-table",
                              .kind = "table",
                              .id = outcome.tableID,
                              .resultStatus = "ok",
                              .message = "sync-table from " + ref.String()};
    // Looked up after the refresh so that the record holds the table's new hash. Without a state
    // entry the record is still written, with path and hash unset.
    if (auto e = ws.LoadState("table", outcome.tableID)) {
        tableRec.path = e->linkPath;
        tableRec.hashAfter = e->hash;
    }
    sync::appendSyncLog(ws, tableRec);
    // A second record is kept under the flow, so the operation can be found from either the flow
    // or the table.
    sync::syncRecord flowRec{.operation = "flow_sync-table",
                             .kind = "flow",
                             .id = ref.ID,
                             .resultStatus = "ok",
                             .message = "sync-table triggered on " + ref.String()};
    if (auto e = ws.LoadState("flow", ref.ID)) {
        flowRec.path = e->linkPath;
        flowRec.hashAfter = e->hash;
    }
    sync::appendSyncLog(ws, flowRec);

    if (out.json()) {
        json::Record data;
        data["table_id"] = outcome.tableID;
        data["created"] = outcome.created;
        data["synced"] = outcome.synced;
        data["unchanged"] = outcome.unchanged;
        data["added"] = json::toRecord(outcome.added);
        data["removed"] = json::toRecord(outcome.removed);
        data["executed_when"] = outcome.executedWhen;
        out.envelope("flow sync-table", resourceRefOf("flow", ref.ID), data);
        return {};
    }
    out.print("{}\n", formatSyncResult(outcome));
    return {};
}

}  // namespace

void registerFlowSyncTableCommand(Command& flow) {
    auto o = std::make_shared<SyncTableOptions>();
    // Marked as writing the workspace because the handler pushes, stores refreshed objects and
    // appends to the log; the lock is taken on that basis.
    Command& c = addCommand(flow,
                            {.use = "sync-table <flow:id>",
                             .shortHelp = "Create or sync a flow's DW table from its InsertDatawarehouse node",
                             .longHelp = kSyncTableLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [o](Invocation& inv) -> Status {
                                auto ref = inv.ref(inv.arg(0), "flow", "sync-table");
                                if (!ref) return fail(ref.error());
                                return runFlowSyncTable(inv, *ref, *o);
                            });
    c.app->addOption("--node", o->node,
                      "InsertDatawarehouse node internalId (required when the flow has multiple InsertDatawarehouse "
                      "nodes)");
    c.app->addOption("--name", o->name,
                      "table name (required when creating a new table; optional when syncing an existing one)");
    c.app->addFlag("--force", o->force,
                    "skip the re-derive confirmation prompt (required with --no-input); no-op when creating a new "
                    "table");
    // Has a field of its own, so giving both flags, or either one, has the same effect.
    c.app->addFlag("-y,--yes", o->yes, "alias for --force");
}

}  // namespace kivo::cli
