// kivo info: read-only metadata and runtime status of one resource as the
// server computes it, or the resources that depend on it; the extended
// listing of an app; `info agent` without an id summarises every agent.
#include <memory>

#include "api/classify.hpp"
#include "cli/kvtable.hpp"
#include "cli/output.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/exit.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "dualdoc/yaml_write.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

namespace {

// Fetches one resource's info or dependents document with a GET, optionally narrows it to one
// field, and writes it as JSON, YAML or text. runInfo drives the steps in a fixed order: the
// answer's "data" becomes the payload, a full app listing gets its qualified names added, the
// field path is applied, and only then is a format chosen. The renderer must therefore cope with
// whatever shape the field path left, down to a single number. A bare agent kind leaves this path
// at the start for the aggregate summary.
const char* const kInfoLongHelp =
    "Show read-only metadata and runtime status of a resource, as the server\n"
    "computes it: values that do not live in the YAML files (last run, row\n"
    "counts, test results, agent instances).\n"
    "\n"
    "Endpoints: GET /<kind>/<id>/info, or GET /<kind>/<id>/dependents with\n"
    "--dependents (the resources that reference this one).\n"
    "\n"
    "`kivo info agent` (a bare kind, no id) lists every agent of the tenant with\n"
    "a one-line health summary.\n"
    "\n"
    "--full, for an app, prints an extended listing meant for people and AI\n"
    "agents: tables with column ids and the qualified names to use in\n"
    "expressions ([table].\"column\"), expressions, relationships and dashboards.\n"
    "\n"
    "--field narrows the answer to one dotted JSON path (list elements by\n"
    "number), for example body.last_run_at or body.instances.0.ip.\n"
    "\n"
    "Formats: text (default), json, yaml (--format yaml writes the payload as\n"
    "YAML).\n"
    "\n"
    "Examples:\n"
    "  kivo info flow:48241\n"
    "  kivo info app:3101 --full\n"
    "  kivo info table:9120 --dependents\n"
    "  kivo info agent\n"
    "  kivo info agent:526 --field body.instances.0.ip";

struct InfoOptions {
    bool full = false;
    bool dependents = false;
    std::string field;
};

// JSON is decided by the output object and wins; otherwise the raw format option is compared after
// trimming and lowercasing, so " YAML " selects yaml. Other values fall through to text.
std::string infoFormat(const Invocation& inv) {
    if (inv.out().json()) return "json";
    if (text::toLowerASCII(text::trimSpace(inv.globals().format)) == "yaml") return "yaml";
    return "text";
}

// A member's whole number; 0 when missing, not a number or beyond int64.
std::int64_t idOf(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v ? number::wholeInt64(*v).value_or(0) : 0;
}

// A missing key and a value of another type both come back as the empty string, so callers need
// just one emptiness test.
std::string nonEmptyText(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The value's default text form (%v).
std::string plainText(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return json::write(v);
}

// The text view of the payload; every text the server sent in it has been
// escaped by the caller.
std::string renderInfoText(const sync::resourceRef& ref, const json::Value& v, const InfoOptions& o) {
    std::string out = ref.String() + ":\n";
    if (o.dependents) {
        if (!v.is_object()) return out + "  " + plainText(v) + "\n";
        if (std::string coverage = nonEmptyText(v, "coverage"); !coverage.empty()) {
            out += "  Coverage: " + coverage + "\n";
        }
        const json::Value* items = json::member(v, "items");
        if (items && items->is_array() && !items->empty()) {
            out += "  Dependents:\n";
            for (const auto& item : *items) {
                const json::Value* id = json::member(item, "id");
                out += fmt::format("    - {}:{}  {}\n", nonEmptyText(item, "kind"), id ? plainText(*id) : "<nil>",
                                   nonEmptyText(item, "reason"));
            }
        } else {
            out += "  (no dependents)\n";
        }
        return out;
    }
    if (!v.is_object()) return out + "  " + plainText(v) + "\n";
    const json::Value* bodyPtr = json::member(v, "body");
    const json::Value& body = bodyPtr && bodyPtr->is_object() ? *bodyPtr : v;
    if (ref.Kind == "app" && o.full && bodyPtr && bodyPtr->is_object()) return out + renderAppFull(body);
    if (ref.Kind == "app" && !json::member(body, "cloned_from")) {
        out += fmt::format("  {} {}\n", text::padRight("cloned_from", 20), clonedFromNote(nullptr));
    }
    return out + renderKVTable("", body);
}

}  // namespace

// Changes the payload in place. The body may sit under "body", under "data" with or without an
// inner "body", or be the payload itself; the first match in that order is used. Elements of an
// unexpected type are skipped, leaving the rest to be processed.
void enrichAppQualifiedNames(json::Value& payload) {
    json::Value* body = &payload;
    if (json::Value* b = payload.is_object() && payload.contains("body") ? &payload["body"] : nullptr;
        b && b->is_object()) {
        body = b;
    } else if (json::Value* d = payload.is_object() && payload.contains("data") ? &payload["data"] : nullptr;
               d && d->is_object()) {
        body = d->contains("body") && (*d)["body"].is_object() ? &(*d)["body"] : d;
    }
    if (!body->is_object()) return;
    if (body->contains("tables") && (*body)["tables"].is_array()) {
        for (auto& t : (*body)["tables"]) {
            if (!t.is_object()) continue;
            std::string name = nonEmptyText(t, "nome");
            if (name.empty()) name = nonEmptyText(t, "name");
            if (!t.contains("columns") || !t["columns"].is_array()) continue;
            for (auto& c : t["columns"]) {
                if (!c.is_object()) continue;
                std::string column = nonEmptyText(c, "column_name");
                if (!name.empty() && !column.empty()) {
                    // Both names are required: table Sales with column NET gives [Sales]."NET".
                    c["qualifiedName"] = fmt::format("[{}].{}", name, text::quote(column));
                }
                // Depends on the id alone, so a column without a usable name still gets it: id 812
                // gives "812:<AGG>".
                if (std::int64_t id = idOf(c, "id"); id > 0) c["dataSource"] = fmt::format("{}:<AGG>", id);
            }
        }
    }
    if (body->contains("expressions") && (*body)["expressions"].is_array()) {
        for (auto& e : (*body)["expressions"]) {
            if (!e.is_object()) continue;
            if (std::string label = nonEmptyText(e, "label"); !label.empty()) {
                // Expressions belong to no table, so the label stands alone in the brackets:
                // Margin gives ["Margin"], and id 77 gives the data source "X77:EXPR".
                e["qualifiedName"] = fmt::format("[{}]", text::quote(label));
            }
            if (std::int64_t id = idOf(e, "id"); id > 0) e["dataSource"] = fmt::format("X{}:EXPR", id);
        }
    }
}

// Walks one segment at a time: "body.instances.0.ip" goes object, object, array element 0, object.
// The result points into v, so it is valid only while v is alive and unchanged; null means that a
// segment did not match.
const json::Value* pickJSONPath(const json::Value& v, const std::string& path) {
    if (path.empty()) return &v;
    const json::Value* cur = &v;
    for (const auto& seg : text::split(path, '.')) {
        if (cur->is_object()) {
            cur = json::member(*cur, seg);
            if (!cur) return nullptr;
        } else if (cur->is_array()) {
            size_t digits = 0;
            while (digits < seg.size() && seg[digits] >= '0' && seg[digits] <= '9') ++digits;
            if (digits == 0) return nullptr;
            // Eighteen decimal digits always fit a signed 64-bit integer, so the cut keeps the
            // parse from overflowing; the next check rejects indexes past the end.
            auto n = text::parseInt64(seg.substr(0, std::min<size_t>(digits, 18)));
            if (!n || *n < 0 || static_cast<size_t>(*n) >= cur->size()) return nullptr;
            cur = &(*cur)[static_cast<size_t>(*n)];
        } else {
            return nullptr;
        }
    }
    return cur;
}

namespace {

Status runInfo(Invocation& inv, const InfoOptions& o) {
    const std::string& arg = inv.arg(0);
    std::string trimmed = text::trimSpace(arg);
    if (sync::normalizeKind(trimmed) == "agent" && trimmed.find_first_of(":/\\") == std::string::npos) {
        return runInfoAgentAggregate(inv);
    }
    auto ref = inv.ref(arg);
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    std::string path = fmt::format("/{}/{}/{}", ref->Kind, ref->ID, o.dependents ? "dependents" : "info");
    api::Query query;
    if (o.full && !o.dependents) query["full"] = {"true"};
    json::Value answer;
    auto r = (*client)->Send({}, {.method = "GET", .path = path, .query = query, .dest = &answer});
    if (!r) {
        if (const api::APIError* e = api::asAPIError(r.error()); e && e->statusCode == 404) {
            return fail(newExitf(ExitNotFound, "{} not found", ref->String()));
        }
        return fail(api::classifyAPIErr(r.error(), "info " + ref->String()));
    }
    const json::Value* data = json::member(answer, "data");
    json::Value payload = data ? *data : json::Value();
    if (ref->Kind == "app" && o.full && !o.dependents) enrichAppQualifiedNames(payload);
    if (!o.field.empty()) {
        const json::Value* picked = pickJSONPath(payload, o.field);
        if (!picked) {
            return fail(newExitf(ExitNotFound, "field {} not found in {} response", text::quote(o.field), ref->String()));
        }
        json::Value copy = *picked;
        payload = std::move(copy);
    }
    std::string format = infoFormat(inv);
    if (format == "json") {
        json::Record data2;
        data2["dependents"] = o.dependents;
        data2["payload"] = json::toRecord(payload);
        inv.out().envelope("info", resourceRefOf(ref->Kind, ref->ID), data2);
        return {};
    }
    // YAML quotes and escapes control characters itself.
    if (format == "yaml") {
        inv.out().text(yaml::emit(payload));
        return {};
    }
    inv.out().text(renderInfoText(*ref, escapedTexts(payload), o));
    return {};
}

}  // namespace

void registerInfoCommand(Command& root) {
    auto o = std::make_shared<InfoOptions>();
    Command& c = addCommand(root,
                            {.use = "info <flow|table|app|credential|dw-desk|bi-desk|schedule|agent|deck>:<id>",
                             .shortHelp = "Show read-only metadata and runtime status for a resource",
                             .longHelp = kInfoLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runInfo(inv, *o); });
    c.app->addFlag("--full", o->full,
                    "for app:<id>: include LLM-friendly markdown body with column ids, expressions, relationships");
    c.app->addFlag("--dependents", o->dependents,
                    "list dependents (resources that reference this one) instead of metadata");
    c.app->addOption("--field", o->field,
                      "limit output to one dotted JSON path (e.g. body.last_run_at, body.instances.0.ip)");
}

}  // namespace kivo::cli
