#pragma once
// `kivo scaffold`: the built-in reference library. The embedded folder
// `scaffolds` holds one YAML template per kind ("flow.yaml") or per variant of
// a kind ("flow.python.yaml"); the catalogue is derived from the file names at
// run time. Kinds without a curated template get a field reference derived
// from their embedded JSON Schema.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::cli {

// One variant of a kind: "credential" + "postgres" from credential.postgres.yaml.
struct scaffoldEntry {
    std::string kind;
    std::string variant;
    std::string description;  // the file's tagline
    std::string filename;     // "credential.postgres.yaml"
};

// A group of the catalogue (the top-level one, processors, widget types).
struct CatalogueGroup {
    std::string title;
    std::string header;  // one-line blurb (empty for the top-level groups)
    std::vector<std::string> kinds;
};

const std::vector<CatalogueGroup>& topLevelGroups();
const std::vector<CatalogueGroup>& nodeGroups();
const std::vector<CatalogueGroup>& widgetGroups();

// ---- templates and taglines ------------------------------------------------

// The tagline of a template: its first meaningful comment line, cleaned and
// cut to its first clause (empty when the file starts with anything else).
std::string readScaffoldDescription(std::string_view fileBytes);
// The text up to the first ". " (below limit), else the text when short
// enough, else cut at the last blank, comma or semicolon and ended with "…".
std::string firstClause(std::string_view text, size_t limit);

// The bytes of scaffolds/<kind>.<variant>.yaml (or <kind>.yaml without a
// variant); variants also match regardless of letter case.
std::optional<std::string_view> readScaffoldFile(std::string_view kind, std::string_view variant);
// The variants of a kind, sorted by variant name (byte order).
std::vector<scaffoldEntry> variantsFor(std::string_view kind);

// trim + lower-case; plural aliases of the fragment subjects; then normalizeKind.
std::string normalizeScaffoldKind(std::string_view subject);
bool inTopLevelCatalogue(std::string_view kind);
bool hasGroupedCatalogue(std::string_view kind);
// Whether name (any letter case) is a kind of the grouped catalogue of kind.
bool inGroupedCatalogue(std::string_view kind, std::string_view name);

// ---- printers (each appends to out) ----------------------------------------

void printScaffoldMenu(std::string& out);
void printScaffoldCatalogue(std::string& out, std::string_view indent);
Status printScaffoldKindManual(std::string& out, std::string_view kind);
Status printScaffoldFlatList(std::string& out);

// Prints what `kivo scaffold <subject> [<variant>]` prints.
Status runScaffold(std::string& out, std::string subject, std::string variant);

// ---- schema-derived references ---------------------------------------------

// The field reference of a kind with an embedded schema, or the error that
// the kind has none.
Result<std::string> schemaDerivedScaffold(std::string_view kind);
// The same reference from a given schema text (the kind names the header).
Result<std::string> schemaDerivedFromSchema(std::string_view kind, std::string_view schemaText);
Status emitSchemaDerived(std::string& out, std::string_view kind);

struct FlattenedObject {
    json::Value properties = json::Value::object();
    std::vector<std::string> required;
};

// The member at a dotted path ("properties.body"), or nullptr.
const json::Value* getProp(const json::Value& tree, std::string_view dotted);
FlattenedObject flattenAllOf(const json::Value& schema);
// (required fields' text, commented optional lines)
std::pair<std::string, std::vector<std::string>> emitObject(const FlattenedObject& obj, int depth);
std::string emitField(std::string_view name, const json::Value* prop, int depth);
std::string formatOptionalComment(std::string_view name, const json::Value* prop, std::string_view hint);
std::string schemaHint(const json::Value* prop);
std::string schemaTypeLabel(const json::Value* prop);

}  // namespace kivo::cli
