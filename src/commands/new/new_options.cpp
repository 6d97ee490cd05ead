// The creation request of each `new` subcommand: option checks, request
// path and body, and the first-line comment of the new WORKING file.
#include "cli/errors.hpp"
#include "commands/new/new.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Builds the creation request for each kind of resource: the HTTP path, the JSON body and the
// first-line comment of the new file. Each public function checks its options first and returns a
// usage error at the first failure, so a CreateRequest exists only once its checks have passed.
// Nothing is sent here and no state is shared. Names reach the comment through text::quote, while
// the node and credential type are written raw after requireOneLine. documentBody wraps a body in
// the header/body form; tables and apps send plain objects instead.
json::Value documentBody(const std::string& kind, json::Value body) {
    return {{"header", {{"kind", kind}, {"kivo", "v2"}}}, {"body", std::move(body)}};
}

// Checks only for the empty string. Callers test the returned Status and pass its error on
// unchanged.
Status requireName(const std::string& name) {
    if (name.empty()) return fail(newExitf(ExitUsage, "--name is required"));
    return {};
}

// Values written as they are into the first-line comment of the new file
// must stay one line of printable text: a line break would turn the rest of
// the comment into YAML.
Status requireOneLine(std::string_view option, const std::string& value) {
    // The index moves by the decoded length and not by one byte, so a multi-byte character is
    // judged as a whole. "À" is the bytes C3 80: read singly, 0x80 would look like a control
    // character, but decoded it is U+00C0 and passes.
    for (size_t i = 0; i < value.size();) {
        size_t len = 1;
        std::int32_t cp = text::decodeRune(value, i, len);
        // Refuses the ASCII controls (tab included), DEL, the range 0x80 to 0x9f with the
        // next-line character 0x85, and the Unicode line and paragraph separators. A negative code
        // point falls under the first test too.
        bool bad = cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029;
        if (bad) {
            return fail(newExitf(ExitUsage, "{} must be one line of printable text; got {}", option,
                                 text::quote(value)));
        }
        i += len;
    }
    // An empty value also ends here as valid, so callers must reject emptiness themselves before
    // this call.
    return {};
}

}  // namespace

Result<CreateRequest> flowCreateRequest(const std::string& name, const std::string& loadType) {
    // The match is exact, so "total" is refused. This check precedes the name check, so with both
    // options wrong the load type is what gets reported.
    if (loadType != "Total" && loadType != "Incremental" && loadType != "Temporal") {
        return fail(newExitf(ExitUsage, "--load-type must be Total, Incremental or Temporal; got {}",
                             text::quote(loadType)));
    }
    if (auto st = requireName(name); !st) return fail(st.error());
    // Both lists are sent as empty arrays, so the new flow starts without nodes.
    json::Value nodes = {{"Connections", json::Value::array()}, {"Processors", json::Value::array()}};
    return CreateRequest{
        "flow", "/flow", documentBody("flow", {{"nome", name}, {"load_type", loadType}, {"nodes", nodes}}),
        fmt::format("# Created by `kivo new flow --name {}`. Next: run `kivo scaffold flow` for the field "
                    "reference, then edit this file and `kivo push`.",
                    text::quote(name))};
}

Result<CreateRequest> tableCreateRequest(const std::string& name, const std::string& fromFlow,
                                         const std::string& node, const std::string& fromNode) {
    if (auto st = requireName(name); !st) return fail(st.error());
    // Both options name the same node, so repeating one value is accepted and only two different
    // values are a conflict.
    if (!fromNode.empty() && !node.empty() && fromNode != node) {
        return fail(newExitf(ExitUsage, "--node and --from-node both set with different values; pass only one"));
    }
    // After the conflict check the preference matters only when one option is empty: node "n1"
    // with an empty fromNode gives "n1".
    std::string chosen = !fromNode.empty() ? fromNode : node;
    if (fromFlow.empty() || chosen.empty()) {
        return fail(newExitf(ExitUsage,
                             "--from-flow and --node must be supplied together (workflow C). See `kivo new table "
                             "--help`."));
    }
    // The parsed id, not the raw argument, goes into both the body and the comment.
    auto flowID = parseFromFlowArg(fromFlow);
    if (!flowID) return fail(newExitf(ExitUsage, "--from-flow: {}", flowID.error().text()));
    // The node is written unquoted into the comment below, so a line break in it must be caught
    // here.
    if (auto st = requireOneLine("--node", chosen); !st) return fail(st.error());
    return CreateRequest{
        "table", "/table/create-from-flow", {{"flowId", *flowID}, {"nodeInternalId", chosen}, {"nome", name}},
        fmt::format("# Table derived from flow:{} node {}. Schema is read-only — to change it, edit the flow's "
                    "InsertDatawarehouse node and re-run `kivo flow run-node`, then `kivo fetch table:<id>`.",
                    *flowID, chosen)};
}

Result<CreateRequest> appCreateRequest(const std::string& name, const std::vector<std::string>& tables) {
    if (auto st = requireName(name); !st) return fail(st.error());
    json::Value links = json::Value::array();
    for (const auto& value : tables) {
        // A bare id is taken as a table: "7001" becomes "table:7001". A value with a colon is kept
        // as typed, so "flow:1" is left for the parser and the kind check below.
        std::string arg = value.find(':') == std::string::npos ? "table:" + value : value;
        auto ref = parseResourceArg(arg);
        if (!ref) return fail(newExitf(ExitUsage, "--table {}: {}", text::quote(value), ref.error().text()));
        if (ref->Kind != "table") {
            return fail(newExitf(ExitUsage, "--table expects a table (table:<id>), got {}", text::quote(value)));
        }
        // Links keep the order of the options, and a table given twice is linked twice.
        links.push_back({{"tableId", ref->ID}, {"tipo", "dimension"}});
    }
    json::Value body = {{"app_data", {{"nome", name}}}};
    // Without --table the key is left out altogether instead of being sent as an empty list.
    if (!tables.empty()) body["tables"] = links;
    return CreateRequest{"app", "/app", body,
                         fmt::format("# Created by `kivo new app --name {}`. Next: run `kivo scaffold app` for the "
                                     "field reference, then edit this file (dashboards/tables/relationships) and "
                                     "`kivo push`.",
                                     text::quote(name))};
}

Result<CreateRequest> credentialCreateRequest(const std::string& name, const std::string& type) {
    if (name.empty() || type.empty()) return fail(newExitf(ExitUsage, "--name and --type are required"));
    // The type appears unquoted twice in the comment, once in the command and once in the scaffold
    // hint.
    if (auto st = requireOneLine("--type", type); !st) return fail(st.error());
    return CreateRequest{
        "credential", "/credential", documentBody("credential", {{"nome", name}, {"type", type}}),
        fmt::format("# Created by `kivo new credential --name {} --type {}`. Next: run `kivo scaffold credential "
                    "{}` for the field reference, then edit this file (connection details) and `kivo push`.",
                    text::quote(name), type, type)};
}

Result<CreateRequest> scheduleCreateRequest(const std::string& name, const std::string& cron) {
    // Only the name is checked; cron goes into the body as given, even when empty, and is not
    // copied into the comment.
    if (auto st = requireName(name); !st) return fail(st.error());
    return CreateRequest{
        "schedule", "/schedule", documentBody("schedule", {{"nome", name}, {"cron", cron}}),
        fmt::format("# Created by `kivo new schedule --name {}`. Next: run `kivo scaffold schedule` for the field "
                    "reference, then edit this file and `kivo push`.",
                    text::quote(name))};
}

Result<CreateRequest> deskCreateRequest(const std::string& kind, const std::string& name) {
    if (auto st = requireName(name); !st) return fail(st.error());
    // Every kind other than "dw-desk" gets the app hint. The kind also forms the request path, so
    // "dw-desk" is posted to "/dw-desk", and callers must pass a real desk kind.
    std::string publish = kind == "dw-desk" ? "`kivo flow publish`" : "`kivo app publish`";
    return CreateRequest{kind, "/" + kind, documentBody(kind, {{"nome", name}}),
                         fmt::format("# {} created by `kivo new {} --name {}`. A desk starts empty — populate it by "
                                     "publishing resources to it ({}).",
                                     kind, kind, text::quote(name), publish)};
}

Result<CreateRequest> deckCreateRequest(const std::string& name) {
    // The deck is created with an empty slides array, to be filled by editing the file and
    // pushing.
    if (auto st = requireName(name); !st) return fail(st.error());
    return CreateRequest{
        "deck", "/deck", documentBody("deck", {{"nome", name}, {"slides", json::Value::array()}}),
        fmt::format("# Created by `kivo new deck --name {}`. Next: run `kivo scaffold deck` for the field "
                    "reference, then edit slides and `kivo push`.",
                    text::quote(name))};
}

Result<CreateRequest> presentationCreateRequest(const std::string& name) {
    // Same shape as a deck, except that the empty list is named items.
    if (auto st = requireName(name); !st) return fail(st.error());
    return CreateRequest{
        "presentation", "/presentation",
        documentBody("presentation", {{"nome", name}, {"items", json::Value::array()}}),
        fmt::format("# Created by `kivo new presentation --name {}`. Next: run `kivo scaffold presentation` for "
                    "the field reference, then edit items and `kivo push`.",
                    text::quote(name))};
}

}  // namespace kivo::cli
