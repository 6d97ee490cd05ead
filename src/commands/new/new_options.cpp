// The creation request of each `new` subcommand: option checks, request
// path and body, and the first-line comment of the new WORKING file.
#include "cli/errors.hpp"
#include "commands/new/new.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Turns option values into createRequest values without contacting the server or touching the
// workspace. A builder returns a usage error at the first check that fails, so a request that
// comes out has passed all the checks made here. Bodies come in two forms: documentBody puts the
// fields under "body" beside a header naming the kind, while table and app build objects of their
// own. The comment, which later opens the WORKING file, tells the user the next step.
json::Value documentBody(const std::string& kind, json::Value body) {
    return {{"header", {{"kind", kind}, {"kivo", "v2"}}}, {"body", std::move(body)}};
}

// The option strings start out empty, so an omitted --name and an explicitly empty one look the
// same and are both refused.
Status requireName(const std::string& name) {
    if (name.empty()) return fail(newExitf(ExitUsage, "--name is required"));
    return {};
}

}  // namespace

Result<createRequest> flowCreateRequest(const std::string& name, const std::string& loadType) {
    // The comparison is exact, so "total" is refused. This check comes before the name check: with
    // both options wrong, the user hears about the load type first.
    if (loadType != "Total" && loadType != "Incremental" && loadType != "Temporal") {
        return fail(newExitf(ExitUsage, "--load-type must be Total, Incremental or Temporal; got {}",
                             text::quote(loadType)));
    }
    if (auto st = requireName(name); !st) return fail(st.error());
    // Both lists are present but empty, which is how a flow with no nodes is expressed in the
    // request.
    json::Value nodes = {{"Connections", json::Value::array()}, {"Processors", json::Value::array()}};
    return createRequest{
        "flow", "/flow", documentBody("flow", {{"nome", name}, {"load_type", loadType}, {"nodes", nodes}}),
        fmt::format("# Created by `kivo new flow --name {}`. Next: run `kivo scaffold flow` for the field "
                    "reference, then edit this file and `kivo push`.",
                    text::quote(name))};
}

Result<createRequest> tableCreateRequest(const std::string& name, const std::string& fromFlow,
                                         const std::string& node, const std::string& fromNode) {
    if (auto st = requireName(name); !st) return fail(st.error());
    // Setting both spellings is accepted when they agree: `--node a --from-node a` passes, `--node
    // a --from-node b` is refused rather than one being picked silently.
    if (!fromNode.empty() && !node.empty() && fromNode != node) {
        return fail(newExitf(ExitUsage, "--node and --from-node both set with different values; pass only one"));
    }
    // After the check above, the two are equal whenever both are set, so the preference for
    // fromNode never changes the outcome. The result is empty only when neither was given.
    std::string chosen = !fromNode.empty() ? fromNode : node;
    // Covers a missing flow, a missing node and both missing with one message, since neither is of
    // use without the other.
    if (fromFlow.empty() || chosen.empty()) {
        return fail(newExitf(ExitUsage,
                             "--from-flow and --node must be supplied together (workflow C). See `kivo new table "
                             "--help`."));
    }
    // Gives the numeric flow id, used both in the body and in the comment. A parse failure is
    // wrapped so that the message names the option at fault.
    auto flowID = parseFromFlowArg(fromFlow);
    if (!flowID) return fail(newExitf(ExitUsage, "--from-flow: {}", flowID.error().text()));
    return createRequest{
        "table", "/table/create-from-flow", {{"flowId", *flowID}, {"nodeInternalId", chosen}, {"nome", name}},
        fmt::format("# Table derived from flow:{} node {}. Schema is read-only — to change it, edit the flow's "
                    "InsertDatawarehouse node and re-run `kivo flow run-node`, then `kivo fetch table:<id>`.",
                    *flowID, chosen)};
}

Result<createRequest> appCreateRequest(const std::string& name, const std::vector<std::string>& tables) {
    if (auto st = requireName(name); !st) return fail(st.error());
    json::Value links = json::Value::array();
    for (const auto& value : tables) {
        // A value without a colon is taken as a bare id: "7001" becomes "table:7001". One with a
        // colon is parsed as given, so a reference to another kind reaches the kind check below
        // and is refused there.
        std::string arg = value.find(':') == std::string::npos ? "table:" + value : value;
        auto ref = parseResourceArg(arg);
        // The message quotes what the user typed, not the prefixed form. One bad value refuses the
        // whole request, so no application is created with only some of its tables.
        if (!ref) return fail(newExitf(ExitUsage, "--table {}: {}", text::quote(value), ref.error().text()));
        if (ref->Kind != "table") {
            return fail(newExitf(ExitUsage, "--table expects a table (table:<id>), got {}", text::quote(value)));
        }
        // Each link is sent with the type "dimension"; the command offers no option for another
        // one.
        links.push_back({{"tableId", ref->ID}, {"tipo", "dimension"}});
    }
    json::Value body = {{"app_data", {{"nome", name}}}};
    // The key is left out altogether when no --table was given, instead of sending an empty list.
    if (!tables.empty()) body["tables"] = links;
    return createRequest{"app", "/app", body,
                         fmt::format("# Created by `kivo new app --name {}`. Next: run `kivo scaffold app` for the "
                                     "field reference, then edit this file (dashboards/tables/relationships) and "
                                     "`kivo push`.",
                                     text::quote(name))};
}

Result<createRequest> credentialCreateRequest(const std::string& name, const std::string& type) {
    // Both options are checked together, so one message names the two. The type is not compared
    // with a list here, and it also completes the scaffold command in the comment.
    if (name.empty() || type.empty()) return fail(newExitf(ExitUsage, "--name and --type are required"));
    return createRequest{
        "credential", "/credential", documentBody("credential", {{"nome", name}, {"type", type}}),
        fmt::format("# Created by `kivo new credential --name {} --type {}`. Next: run `kivo scaffold credential "
                    "{}` for the field reference, then edit this file (connection details) and `kivo push`.",
                    text::quote(name), type, type)};
}

// The cron text goes into the body as typed. The default comes from the command's option holder,
// not from this function.
Result<createRequest> scheduleCreateRequest(const std::string& name, const std::string& cron) {
    if (auto st = requireName(name); !st) return fail(st.error());
    return createRequest{
        "schedule", "/schedule", documentBody("schedule", {{"nome", name}, {"cron", cron}}),
        fmt::format("# Created by `kivo new schedule --name {}`. Next: run `kivo scaffold schedule` for the field "
                    "reference, then edit this file and `kivo push`.",
                    text::quote(name))};
}

Result<createRequest> deskCreateRequest(const std::string& kind, const std::string& name) {
    if (auto st = requireName(name); !st) return fail(st.error());
    std::string publish = kind == "dw-desk" ? "`kivo flow publish`" : "`kivo app publish`";
    // The kind doubles as the path, so "dw-desk" posts to "/dw-desk". The comment points to
    // publishing rather than editing, since that is how a desk gets its content.
    return createRequest{kind, "/" + kind, documentBody(kind, {{"nome", name}}),
                         fmt::format("# {} created by `kivo new {} --name {}`. A desk starts empty — populate it by "
                                     "publishing resources to it ({}).",
                                     kind, kind, text::quote(name), publish)};
}

Result<createRequest> deckCreateRequest(const std::string& name) {
    if (auto st = requireName(name); !st) return fail(st.error());
    return createRequest{
        "deck", "/deck", documentBody("deck", {{"nome", name}, {"slides", json::Value::array()}}),
        fmt::format("# Created by `kivo new deck --name {}`. Next: run `kivo scaffold deck` for the field "
                    "reference, then edit slides and `kivo push`.",
                    text::quote(name))};
}

Result<createRequest> presentationCreateRequest(const std::string& name) {
    if (auto st = requireName(name); !st) return fail(st.error());
    return createRequest{
        "presentation", "/presentation",
        documentBody("presentation", {{"nome", name}, {"items", json::Value::array()}}),
        fmt::format("# Created by `kivo new presentation --name {}`. Next: run `kivo scaffold presentation` for "
                    "the field reference, then edit items and `kivo push`.",
                    text::quote(name))};
}

}  // namespace kivo::cli
