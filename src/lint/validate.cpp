// The validation entry points: schema first, then the kind's semantic rules.
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "lint/lint.hpp"
#include "lint/schemas.hpp"

namespace kivo::lint {

// Checks a resource document against the schema of its kind, then against that kind's semantic
// rules, and renders the issues as text or JSON. Raw bytes are parsed and put into one {header,
// body} object, and both they and already parsed sections end in validateDocument, which does the
// checking. Problems in the document come back as issues inside a successful Result; the error
// channel carries a schema that could not be loaded. Nothing is shared between calls here but a
// constant empty object.
std::string_view severityName(Severity s) { return s == Severity::Warning ? "warning" : "error"; }

bool Result::hasErrors() const {
    for (const auto& i : issues)
        if (i.severity == Severity::Error) return true;
    return false;
}

bool Result::hasWarnings() const {
    for (const auto& i : issues)
        if (i.severity == Severity::Warning) return true;
    return false;
}

json::Record issueToJson(const Issue& issue) {
    json::Record r;
    r["path"] = issue.path;
    r["message"] = issue.message;
    r["severity"] = std::string(severityName(issue.severity));
    return r;
}

json::Value normalizeSection(const json::Value& section) {
    return section.is_object() ? section : json::Value::object();
}

namespace {

// Flattens the error tree to its leaves, since the inner nodes only group failures. The leaves
// point into err, so err must outlive the loop.
std::vector<Issue> schemaIssues(const schema::CompiledSchema& compiled, const json::Value& instance) {
    std::vector<Issue> issues;
    auto err = compiled.validate(instance);
    if (!err) return issues;
    std::vector<const schema::ValidationError*> leaves;
    err->collectLeaves(leaves);
    for (const auto* leaf : leaves) {
        // Tokens body, nodes, 0 give "/body/nodes/0"; a failure at the root has no tokens and
        // gives "/".
        std::string path = "/" + text::join(leaf->instancePath, "/");
        std::string message = leaf->message.empty() ? "schema violation" : leaf->message;
        issues.push_back(Issue{std::move(path), std::move(message), Severity::Error});
    }
    return issues;
}

void appendAll(std::vector<Issue>& out, std::vector<Issue> more) {
    for (auto& i : more) out.push_back(std::move(i));
}

}  // namespace

kivo::Result<Result> validateDocument(std::string_view kind, const json::Value& document) {
    // Stands in for a missing body, so the rules below still get an object; static because body
    // may refer to it.
    static const json::Value kEmpty = json::Value::object();
    const json::Value* header = json::member(document, "header");
    const json::Value* bodyPtr = json::member(document, "body");
    const json::Value& body = bodyPtr ? *bodyPtr : kEmpty;
    Result result;
    result.kind = std::string(kind);
    // A kind given by the caller wins; the header's is read only when that is empty, and counts
    // only if it is a string.
    if (result.kind.empty() && header) {
        if (const json::Value* k = json::member(*header, "kind"); k && k->is_string())
            result.kind = k->get<std::string>();
    }
    if (result.kind.empty()) {
        result.issues.push_back(Issue{"/header/kind", "header.kind is required", Severity::Error});
        return result;
    }
    auto compiled = loadSchema(result.kind);
    if (!compiled) return fail(std::move(compiled.error()));
    // This assignment replaces the list, so it must come before the rules append theirs. The rules
    // run even when the schema found errors, hence they must cope with malformed bodies.
    result.issues = schemaIssues(**compiled, document);

    if (result.kind == "flow") {
        appendAll(result.issues, validateFlowGraph(body));
        appendAll(result.issues, validateTemporalContract(body));
    } else if (result.kind == "app") {
        appendAll(result.issues, validateAppDashboards(body));
    } else if (result.kind == "app-dashboard") {
        appendAll(result.issues, validateWidgets(body, "/body"));
    }
    return result;
}

kivo::Result<Result> ValidateDoc(std::string_view kind, const json::Value& header, const json::Value& body) {
    json::Value instance = json::Value::object();
    instance["header"] = header;
    instance["body"] = body;
    return validateDocument(kind, instance);
}

json::Value documentOf(dualdoc::Document doc) {
    // Moves the section out of doc, which documentOf owns by value.
    auto section = [](json::Value& v) { return v.is_object() ? std::move(v) : json::Value::object(); };
    json::Value instance = json::Value::object();
    instance["header"] = section(doc.Header);
    instance["body"] = section(doc.Body);
    return instance;
}

kivo::Result<Result> Validate(std::string_view kind, std::string_view data) {
    auto doc = dualdoc::ParseBytes(data);
    // A parse failure is returned as a normal result, with the kind as the caller gave it,
    // possibly empty.
    if (!doc) return parseFailure(kind, doc.error());
    return validateDocument(kind, documentOf(std::move(*doc)));
}

Result parseFailure(std::string_view kind, const Error& error) {
    Result result;
    result.kind = std::string(kind);
    result.issues.push_back(Issue{"/", error.text(), Severity::Error});
    return result;
}

std::string FormatIssues(const Result* result, std::string_view label) {
    std::string out;
    if (!result) return out;
    for (const auto& i : result->issues) {
        std::string_view glyph = i.severity == Severity::Warning ? "!" : "✗";
        out += fmt::format("{} {} [{}]: {}\n", glyph, label, i.path, i.message);
    }
    return out;
}

}  // namespace kivo::lint
