#pragma once
// Offline validation of one resource document: the embedded JSON Schema of
// its kind, then the semantic rules a schema cannot express (flow graph,
// temporal contract, widget info block).
//
// A document is the object {header, body}. Validation never fails because a
// document is invalid; it fails only when the kind has no schema or the
// embedded schemas cannot be compiled.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "dualdoc/dualdoc.hpp"

namespace kivo::lint {

// Severity of an issue: schema violations are always errors; warnings come
// only from the semantic rules.
enum class Severity { Error, Warning };

std::string_view severityName(Severity s);  // "error" or "warning"

struct Issue {
    std::string path;  // slash path into {header, body}; "/" for the whole file
    std::string message;
    Severity severity = Severity::Error;

    bool operator==(const Issue&) const = default;
};

struct Result {
    std::string kind;  // the kind whose schema was used; empty when none was found
    std::vector<Issue> issues;  // schema issues first, then rule issues

    bool hasErrors() const;
    bool hasWarnings() const;
};

// {"path", "message", "severity"} in that order.
json::Record issueToJson(const Issue& issue);

// The kinds that have an embedded schema, sorted byte-wise ("shared" excluded).
std::vector<std::string> supportedKinds();

// The bytes of the embedded schema of kind, or "lint: no schema for kind %q".
kivo::Result<std::string_view> SchemaJSON(std::string_view kind);

// Validates the bytes of a two-document YAML file (header, then body). A file
// that does not parse gives one issue at "/" with the parser's error.
kivo::Result<Result> Validate(std::string_view kind, std::string_view data);

// Validates a document {"header", "body"} whose sections are objects (see
// documentOf). kind may be empty, in which case the header's kind decides.
kivo::Result<Result> validateDocument(std::string_view kind, const json::Value& document);

// The document {"header", "body"} of a parsed file, a section that is not an
// object made an empty one.
json::Value documentOf(dualdoc::Document doc);

// What Validate gives for a file that does not parse: one issue at "/".
Result parseFailure(std::string_view kind, const Error& error);

// Validates a parsed document. kind may be empty, in which case the header's
// kind decides. The header and body are taken as given (normalise first).
kivo::Result<Result> ValidateDoc(std::string_view kind, const json::Value& header,
                                 const json::Value& body);

// Makes a decoded document look like a JSON tree: a header or body that is
// not an object becomes an empty object.
json::Value normalizeSection(const json::Value& section);

// One line per issue: "<glyph> <label> [<path>]: <message>\n", glyph "!" for
// a warning and "✗" otherwise. Empty for an empty result.
std::string FormatIssues(const Result* result, std::string_view label);

// Semantic rules. Each tolerates any shape (the schema reports wrong types).
std::vector<Issue> validateFlowGraph(const json::Value& body);
std::vector<Issue> validateTemporalContract(const json::Value& body);
std::string nodeQueryText(const json::Value& node);
std::vector<Issue> validateAppDashboards(const json::Value& body);
std::vector<Issue> validateWidgets(const json::Value& body, std::string_view prefix);

// The processors of a flow body: the mapping entries of nodes.Processors
// (or nodes.processors when that is the list), in order.
std::vector<const json::Value*> flowProcessors(const json::Value& body);

}  // namespace kivo::lint
