/*
 * Checks the scaffold templates embedded in the program and the functions that name, list, print
 * and derive them. The first tests pin the text helpers: cutting a tagline, reading it from a
 * template's leading comments, and normalizing a kind. The next ones cover lookup, the catalogue
 * and runScaffold, which chains those steps and falls back to a reference derived from a JSON
 * schema when a kind has no template. The rest run over the embedded templates themselves, parsing
 * them and passing them through the lint validator. Several expectations count templates, so
 * adding one means updating those numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "cli/errors.hpp"
#include "commands/scaffold/scaffold.hpp"
#include "core/embedded.hpp"
#include "dualdoc/dualdoc.hpp"
#include "dualdoc/yaml_read.hpp"
#include "lint/lint.hpp"

using namespace kivo;
using namespace kivo::cli;

namespace {

// Takes the text before the first dot, so both "flow.yaml" and "flow.python.yaml" give "flow". A
// path without a dot is returned whole.
std::string fileKind(std::string_view path) { return std::string(path.substr(0, path.find('.'))); }

// Tells the templates that are YAML list items from those that are complete two-document files.
// The template tests below use it to pick their half, so a new fragment kind missing here would be
// parsed as a full body and fail.
bool isFragmentKind(const std::string& kind) {
    return kind == "node" || kind == "widget" || kind == "expression" || kind == "fact";
}

}  // namespace

// The limit counts bytes. In the "keeps going well past" case the first 60 bytes end with "well",
// and the last blank among them is at index 55, so 55 bytes and the ellipsis remain. Separators
// left at the cut are dropped too: "abc; def; yyy" becomes "abc; def…", not "abc; def;…". A blank
// at index 0 is no place to cut, as nothing would be left before it.
TEST(FirstClause, Cases) {
    // Exactly as long as the limit, so it must come back whole and without an ellipsis.
    const std::string sixty(60, 'x');
    struct Case {
        std::string in;
        size_t limit;
        std::string want;
    } cases[] = {
        {"Short text", 60, "Short text"},
        {"First clause. Second clause", 60, "First clause"},
        {". leading stop is not a clause end", 60, ". leading stop is not a clause end"},
        {sixty, 60, sixty},
        // No ". " before the limit: cut at the last blank, comma or semicolon.
        {"A tagline that is much too long to fit, and keeps going well past sixty bytes", 60,
         "A tagline that is much too long to fit, and keeps going…"},
        {"A tagline that is long enough to be cut right after a comma, here and there", 60,
         "A tagline that is long enough to be cut right after a comma…"},
        {"abc; def; " + std::string(70, 'y'), 60, "abc; def…"},
        // A ". " beyond the limit does not count.
        {std::string(58, 'a') + " bb. cc", 60, std::string(58, 'a') + "…"},
        // No separator at all: the first limit bytes.
        {std::string(80, 'z'), 60, std::string(60, 'z')},
        {" " + std::string(80, 'z'), 60, " " + std::string(59, 'z')},
    };
    for (const auto& c : cases) EXPECT_EQ(firstClause(c.in, c.limit), c.want) << c.in;
}

// The search takes the first useful comment line and stops at the first line that is neither blank
// nor a comment, which is why "Too late" is not found. Empty comments, banners, paste instructions
// and lines starting with a dash are passed over. "Kivo Flow Template — Daily sales (kivo scaffold
// flow python)" loses its title up to the dash and then the command in brackets, leaving "Daily
// sales". One final dot goes, so two dots become one.
TEST(ReadScaffoldDescription, Cases) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"# Minimal flow body.\nkivo: v2\n", "Minimal flow body"},
        {"\n\n   # Indented comment\n", "Indented comment"},
        {"#\n#   \n# After empty comments\n", "After empty comments"},
        {"# === Banner ===\n# The real tagline\n", "The real tagline"},
        {"# ===\n# Next\n", "Next"},
        {"# Paste under `facts` of an app body.\n# Output is already a list item.\n# — aside\n# Indicator\n",
         "Indicator"},
        {"# Kivo Flow Template — Daily sales (kivo scaffold flow python)\n", "Daily sales"},
        {"# Kivo Widget Template — KPI card.\n", "KPI card"},
        {"# Application Template — Sales app\n", "Sales app"},
        {"# Expression Pattern — Share of total\n", "Share of total"},
        {"# Schedule Template\n# Runs flows\n", "Runs flows"},
        {"# (kivo scaffold x) at the start is kept\n", "(kivo scaffold x) at the start is kept"},
        {"# Two parts. The second is dropped\n", "Two parts"},
        {"# Ends with two dots..\n", "Ends with two dots."},
        {"## Double hash\n", "# Double hash"},
        {"kivo: v2\n# Too late\n", ""},
        {"", ""},
        {"# ===\n# Paste under x\n", ""},
        {"# Windows line ending\r\nkivo: v2\r\n", "Windows line ending"},
        {"# " + std::string(70, 'w') + " tail words here\n", std::string(60, 'w')},
    };
    for (const auto& c : cases) EXPECT_EQ(readScaffoldDescription(c.in), c.want) << c.in;
}

TEST(ReadScaffoldDescription, LineLongerThanReaderLimitEndsTheSearch) {
    // The first line is 71681 bytes long, the hash included. The result must be empty rather than
    // a cut of that line or the word "Later": an oversized line ends the reading and is not
    // skipped.
    std::string text = "#" + std::string(70 * 1024, 'a') + "\n# Later\n";
    EXPECT_EQ(readScaffoldDescription(text), "");
}

// Input is trimmed, lower-cased and mapped from plural to singular where the plural is known.
// Other words pass through without an error: "desks" stays as it is although "bi-desks" is mapped.
// Rejecting unknown subjects is therefore left to the caller, as the runScaffold failures show.
TEST(NormalizeScaffoldKind, Cases) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"flow", "flow"},          {" Flows ", "flow"},        {"FACTS", "fact"},
        {"nodes", "node"},         {"Widgets", "widget"},      {"expressions", "expression"},
        {"dashboard", "app-dashboard"}, {"credentials", "credential"}, {"bi-desks", "bi-desk"},
        {"calendar", "calendar"},  {"desks", "desks"},         {"variable", "variable"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeScaffoldKind(c.in), c.want) << c.in;
}

// The lists hold variants only. A base file such as app.yaml has no entry, which is why "app"
// gives an empty list although its template exists.
TEST(VariantsFor, ListsVariantsSortedByteWise) {
    auto names = [](std::string_view kind) {
        std::vector<std::string> out;
        for (const auto& v : variantsFor(kind)) out.push_back(v.variant);
        return out;
    };
    EXPECT_EQ(names("flow"), (std::vector<std::string>{"ai-extract", "configurator", "csv", "datalake", "duckdb",
                                                       "http", "join", "lakehouse", "postgresql", "python",
                                                       "union"}));
    EXPECT_EQ(names("credential"), (std::vector<std::string>{"bigquery", "firebird", "informix", "iris", "mysql",
                                                             "odbc", "oracle", "postgres", "sqlserver"}));
    EXPECT_EQ(names("expression"),
              (std::vector<std::string>{"contexts", "participation", "variation", "yoy", "ytd"}));
    // With the 11 flow, 9 credential and 5 expression variants above and the 15 widgets below,
    // these 20 make 60 of the 65 files counted in the Templates test. A new variant changes both
    // counts.
    EXPECT_EQ(names("node").size(), 20u);
    EXPECT_EQ(names("node").front(), "AIExtract");  // upper case sorts before lower case
    EXPECT_EQ(names("widget").size(), 15u);
    EXPECT_TRUE(names("app").empty());
    EXPECT_TRUE(names("table").empty());
    EXPECT_TRUE(names("Flow").empty());  // the kind prefix is matched exactly

    // Holds every credential variant; the postgres entry is picked out to check the remaining
    // fields of a list entry.
    auto pg = variantsFor("credential");
    auto it = std::find_if(pg.begin(), pg.end(), [](const auto& e) { return e.variant == "postgres"; });
    ASSERT_NE(it, pg.end());
    EXPECT_EQ(it->kind, "credential");
    EXPECT_EQ(it->filename, "credential.postgres.yaml");
    EXPECT_FALSE(it->description.empty());
}

// An empty variant asks for the base file of the kind. Node has variants but no base, so the same
// call succeeds for flow and fails for node.
TEST(ReadScaffoldFile, ExactThenCaseInsensitiveVariant) {
    auto kpi = readScaffoldFile("widget", "Kpi");
    ASSERT_TRUE(kpi);
    EXPECT_EQ(readScaffoldFile("widget", "kpi"), kpi);
    EXPECT_EQ(readScaffoldFile("widget", "KPI"), kpi);
    EXPECT_TRUE(readScaffoldFile("flow", ""));
    EXPECT_FALSE(readScaffoldFile("node", ""));
    EXPECT_FALSE(readScaffoldFile("Flow", ""));  // a base is never matched case-insensitively
    EXPECT_FALSE(readScaffoldFile("flow", "nope"));
}

// There are two separate catalogues: the top-level one lists kinds, the grouped one lists the
// variants of a kind by topic. Flow has variants but no groups, so even its existing variant
// "python" is not found in the grouped one. Variant names are compared there without regard to
// case.
TEST(Catalogue, GroupsAndLookups) {
    EXPECT_TRUE(inTopLevelCatalogue("calendar"));
    EXPECT_TRUE(inTopLevelCatalogue("fact"));
    EXPECT_FALSE(inTopLevelCatalogue("app-dashboard"));
    EXPECT_TRUE(hasGroupedCatalogue("node"));
    EXPECT_FALSE(hasGroupedCatalogue("flow"));
    EXPECT_TRUE(inGroupedCatalogue("node", "extractmongodb"));
    EXPECT_TRUE(inGroupedCatalogue("widget", "KPI"));
    EXPECT_FALSE(inGroupedCatalogue("widget", "Text"));
    EXPECT_FALSE(inGroupedCatalogue("flow", "python"));

    std::string out;
    // False tells the caller that this kind has no grouped manual, so it must print something
    // else.
    EXPECT_FALSE(printScaffoldKindManual(out, "flow"));
}

// Groups are kept apart from the embedded files, so a new node or widget template can be readable
// and still be absent from the manual. This test fails until the variant is put in a group.
TEST(Catalogue, EveryVariantOfNodeAndWidgetIsInAGroup) {
    for (const char* kind : {"node", "widget"}) {
        for (const auto& v : variantsFor(kind)) EXPECT_TRUE(inGroupedCatalogue(kind, v.variant)) << v.filename;
    }
}

// The indent of two blanks comes on top of the catalogue's own: a kind line then starts with four
// blanks and a variant line with six. Empty lines get no indent, as the line breaks at the start
// and before "Usage" show.
TEST(Catalogue, IndentGoesBeforeEveryPrintedLine) {
    std::string out;
    printScaffoldCatalogue(out, "  ");
    EXPECT_TRUE(out.starts_with("\n  Bodies (full file — apply or push)\n  ──────────────────────────────────\n"))
        << out;
    EXPECT_NE(out.find("\n    flow                   Minimal flow body"), std::string::npos) << out;
    EXPECT_NE(out.find("\n      flow.python             "), std::string::npos) << out;
    EXPECT_NE(out.find("\n    table                  (schema-derived; no curated YAML yet)\n"), std::string::npos);
    EXPECT_NE(out.find("\n    credential             (no base body — see variants/catalogue)\n"), std::string::npos);
    EXPECT_NE(out.find("\n    node                   (no base body — see variants/catalogue)\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with(
        "\n\n  Usage: kivo scaffold <kind> [<variant>]   (e.g. `kivo scaffold flow python`)\n"
        "  For processors/widgets: `kivo scaffold node` or `kivo scaffold widget` to see the full grouped manual.\n"))
        << out;
}

// Each row shows which name a message quotes. "foo.bar" is split at the dot and reported as "foo",
// while ".flow" has nothing before its dot and is quoted whole. "dashboard" is quoted as typed
// although it normalizes to "app-dashboard", whereas "flows" with a bad variant is reported as
// "flow". "expression" is a known subject without a base file, so it reaches the schema fallback
// and gets the general exit code instead of the usage one.
TEST(RunScaffold, Failures) {
    struct Case {
        std::string subject, variant;
        int status;
        std::string message;
    } cases[] = {
        {"dashboard", "", ExitUsage, "unknown scaffold subject \"dashboard\". Run `kivo scaffold` for the catalogue."},
        {"foo.bar", "", ExitUsage, "unknown scaffold subject \"foo\". Run `kivo scaffold` for the catalogue."},
        {".flow", "", ExitUsage, "unknown scaffold subject \".flow\". Run `kivo scaffold` for the catalogue."},
        {"flows", "nope", ExitUsage, "no scaffold for flow.nope — run `kivo scaffold flow` to list variants."},
        {"flow.nope", "", ExitUsage, "no scaffold for flow.nope — run `kivo scaffold flow` to list variants."},
        {"expression", "", ExitGeneral,
         "schema-derived fallback only works for real resource kinds, not scaffold subjects like \"expression\""},
    };
    for (const auto& c : cases) {
        std::string out;
        auto st = runScaffold(out, c.subject, c.variant);
        ASSERT_FALSE(st) << c.subject;
        EXPECT_EQ(exitCodeOf(st.error()), c.status) << c.subject;
        EXPECT_EQ(st.error().text(), c.message);
        // A failed run must leave the output untouched, so that a caller never prints half a
        // template before the error.
        EXPECT_TRUE(out.empty());
    }
}

// The three spellings must give the template's exact bytes. A named variant gets no footer, so the
// output can be saved as it is.
TEST(RunScaffold, DottedSubjectAndVariantGiveTheSameFile) {
    std::string a, b, c;
    ASSERT_TRUE(runScaffold(a, "flow.python", ""));
    ASSERT_TRUE(runScaffold(b, "flow", "python"));
    ASSERT_TRUE(runScaffold(c, "FLOWS", "Python"));
    EXPECT_EQ(a, *readScaffoldFile("flow", "python"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // With an explicit variant the subject is not split.
    std::string d;
    // The whole of "flow.python" is taken as the kind here, and no such kind exists. Splitting it
    // anyway would silently drop one of the two variants given.
    EXPECT_FALSE(runScaffold(d, "flow.python", "csv"));
}

TEST(RunScaffold, BaseThenVariantsFooter) {
    std::string out;
    ASSERT_TRUE(runScaffold(out, "Flows", ""));
    std::string base(*readScaffoldFile("flow", ""));
    ASSERT_TRUE(out.starts_with(base));
    // What follows the base template, which is printed unchanged first. The footer consists of
    // comment lines, so the whole output still reads as YAML.
    std::string footer = out.substr(base.size());
    EXPECT_TRUE(footer.starts_with("\n# ── Variants for `flow` (run `kivo scaffold flow <variant>`): ──\n#   flow.ai-extract "))
        << footer;
    EXPECT_LT(footer.find("flow.ai-extract"), footer.find("flow.union"));
    // One line break before the heading, one after it and one for each of the 11 flow variants
    // make 13.
    EXPECT_EQ(std::count(footer.begin(), footer.end(), '\n'), 13);

    std::string schedule;
    ASSERT_TRUE(runScaffold(schedule, "schedules", ""));
    EXPECT_EQ(schedule, *readScaffoldFile("schedule", ""));  // no variants, no footer
}

// The catalogue shows a tagline beside each template, so each must have one and no two may be
// alike. A new template whose first useful comment repeats another's wording fails here by name.
TEST(Templates, SixtyFiveFilesEachWithATagline) {
    const auto& files = embedded::scaffolds();
    EXPECT_EQ(files.size(), 65u);
    std::set<std::string> taglines;
    for (const auto& f : files) {
        EXPECT_TRUE(f.path.ends_with(".yaml")) << f.path;
        std::string tagline = readScaffoldDescription(f.bytes);
        EXPECT_FALSE(tagline.empty()) << f.path;
        // The size is in bytes, so a dash or an ellipsis written in UTF-8 takes three of the 60.
        EXPECT_LE(tagline.size(), 60u) << f.path;
        EXPECT_TRUE(taglines.insert(tagline).second) << "duplicate tagline in " << f.path;
        std::string lower(f.bytes);
        // The parameter is an unsigned char because std::tolower is undefined for negative values
        // other than EOF, and the bytes of a UTF-8 dash are negative where char is signed.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        // Templates are the product's own documentation: no design-document words.
        EXPECT_EQ(lower.find(std::string("speci") + "fication"), std::string::npos) << f.path;
    }
}

// Checks that a body template starts without an identity: both ids are present and zero, since the
// server assigns the real ones. The header must hold exactly the four keys read here, so a fifth
// key added to a template fails the size check.
TEST(Templates, BodiesAreTwoDocumentFilesWithAnEmptyIdentity) {
    for (const auto& f : embedded::scaffolds()) {
        std::string kind = fileKind(f.path);
        if (isFragmentKind(kind)) continue;
        auto doc = dualdoc::ParseBytes(f.bytes);
        ASSERT_TRUE(doc) << f.path << ": " << doc.error().text();
        const auto& h = doc->Header;
        EXPECT_EQ(h.value("kivo", ""), "v2") << f.path;
        // The calendar template has a file name of its own but describes a flow, so its header
        // names that kind.
        EXPECT_EQ(h.value("kind", ""), kind == "calendar" ? "flow" : kind) << f.path;
        // The fallback of -1 tells a missing key from a zero: an absent id would read as -1 and
        // fail.
        EXPECT_EQ(h.value("id", -1), 0) << f.path;
        EXPECT_EQ(h.value("tenantId", -1), 0) << f.path;
        EXPECT_EQ(h.size(), 4u) << f.path;
        EXPECT_TRUE(doc->Body.contains("nome")) << f.path;
    }
}

// A fragment must be a non-empty YAML list of objects, because it is pasted into an existing list
// of its parent. Both searched comments begin with a line break, so they must come after the first
// line, which leaves that line for the tagline.
TEST(Templates, FragmentsAreListItemsThatNameTheirParent) {
    for (const auto& f : embedded::scaffolds()) {
        std::string kind = fileKind(f.path);
        if (!isFragmentKind(kind)) continue;
        auto v = yaml::readOne(f.bytes);
        ASSERT_TRUE(v) << f.path << ": " << v.error().text();
        ASSERT_TRUE(v->is_array()) << f.path;
        EXPECT_FALSE(v->empty()) << f.path;
        for (const auto& item : *v) EXPECT_TRUE(item.is_object()) << f.path;
        EXPECT_NE(f.bytes.find("\n# Paste under "), std::string_view::npos) << f.path;
        EXPECT_NE(f.bytes.find("\n# Output is already a list item"), std::string_view::npos) << f.path;
        if (kind == "node") {
            // Cuts "node." (5 characters) from the front and ".yaml" (5) from the end.
            // "node.AIExtract.yaml" has 19 characters, so 9 are kept from index 5: "AIExtract".
            std::string variant(f.path.substr(5, f.path.size() - 10));
            EXPECT_EQ((*v)[0].value("kind", ""), variant) << f.path;
            // The composite id joins the kind and the internal id with a bar, so changing either
            // in a template means changing this value too. Only the first item is checked, because
            // a fragment may bring further nodes along.
            EXPECT_EQ((*v)[0].value("complete_id", ""), variant + "|" + (*v)[0].value("internalId", "")) << f.path;
        }
        if (kind == "widget") {
            // The same cut with "widget." as the prefix: 7 characters in front and 5 behind make
            // the 12 taken off the length.
            std::string variant(f.path.substr(7, f.path.size() - 12));
            EXPECT_EQ((*v)[0].value("type", ""), variant) << f.path;
        }
    }
}

// ---- schema-derived references ----------------------------------------------

namespace {

// A desk schema written the way the embedded ones are: the body is the
// conjunction of the shared audit fields (a reference) and the kind's object.
const char* const kDeskSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "required": ["header", "body"],
  "properties": {
    "header": {"$ref": "shared.schema.json#/$defs/resourceHeaderBase"},
    "body": {
      "allOf": [
        {"$ref": "shared.schema.json#/$defs/auditFields"},
        {
          "type": "object",
          "required": ["nome"],
          "properties": {
            "nome": {"type": "string", "minLength": 1},
            "descricao": {"type": ["string", "null"]},
            "type": {"const": "bi"},
            "version": {"$ref": "shared.schema.json#/$defs/readOnlyVersion"}
          }
        }
      ]
    }
  }
})";

}  // namespace

// References are not followed, which shows in two places: the audit fields behind the first allOf
// entry do not appear at all, and "version" gets "..." in place of a value. "type" has a const but
// no type, so it gets "..." as well. "descricao" may be a string or null and takes the placeholder
// of the string.
TEST(SchemaDerived, DeskReferenceLineByLine) {
    auto out = schemaDerivedFromSchema("bi-desk", kDeskSchema);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out,
              "# === bi-desk body reference (kivo scaffold bi-desk) ===\n"
              "# Files of every kind are created server-first via `kivo new <kind>`.\n"
              "# This output is documentation. Do not redirect it into a YAML file —\n"
              "# the hash will not match the server and `kivo push` will reject it.\n"
              "\n"
              "# ── Header (read-only — server assigns id on `new`) ──\n"
              "id: 0\n"
              "kind: bi-desk\n"
              "kivo: v2\n"
              "tenantId: 0\n"
              "---\n"
              "# ── Body ──\n"
              "# string\n"
              "nome: \"\"\n"
              "\n"
              "# Optional fields (uncomment to use):\n"
              "# descricao: \"\"    # string | null\n"
              "# type: ...\n"
              "# version: ...\n");
}

// A body without properties and a schema without any body give the same closing line. Neither is
// an error, and the heading for optional fields is left out.
TEST(SchemaDerived, NoRequiredFieldsAndNoOptionalFields) {
    auto out = schemaDerivedFromSchema("desk", R"({"properties": {"body": {"type": "object"}}})");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ends_with("# ── Body ──\n# (no required fields — all body keys are optional)\n")) << *out;
    auto noBody = schemaDerivedFromSchema("desk", R"({"properties": {}})");
    ASSERT_TRUE(noBody);
    EXPECT_TRUE(noBody->ends_with("# (no required fields — all body keys are optional)\n"));
}

// Broken schema text comes back as an error with a fixed prefix, not as an exception or an empty
// reference.
TEST(SchemaDerived, InvalidSchemaText) {
    auto out = schemaDerivedFromSchema("desk", "{not json");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with("parse schema: ")) << out.error().text();
}

// Covers each placeholder and each source of a hint. Placeholders follow the type alone: count
// gets 0 although its minimum is 1. A hint is made of the types or enum values, then a pattern,
// then the trimmed description, or the title where no description is given.
TEST(SchemaDerived, FieldsAndHints) {
    auto schema = json::parse(R"({
      "required": ["load_type", "nodes", "nome", "ativo", "count", "ratio", "tags"],
      "properties": {
        "load_type": {"$ref": "shared.schema.json#/$defs/loadType"},
        "nodes": {"type": "object", "required": ["Processors"]},
        "nome": {"type": "string"},
        "ativo": {"type": "boolean", "description": "  Whether it runs.  "},
        "count": {"type": "integer", "minimum": 1},
        "ratio": {"type": "number"},
        "tags": {"type": "array"},
        "config": {"type": ["object", "null"], "description": "Free settings."},
        "mode": {"enum": ["automatic", "manual", null, 3, true], "title": "Mode"},
        "code": {"type": "string", "pattern": "^[A-Z]+$"},
        "odd": {"type": [3, "string"]}
      }
    })");
    ASSERT_TRUE(schema);
    // The first part is finished text for the required fields, the second a list of commented
    // lines for the optional ones. Both come out in alphabetical order, not in the order of
    // "required": load_type is named first there but printed third. As a bare reference it has no
    // hint line and gets null.
    auto [required, optional] = emitObject(flattenAllOf(*schema), 0);
    EXPECT_EQ(required,
              "# boolean — Whether it runs.\nativo: false\n"
              "# integer\ncount: 0\n"
              "load_type: null\n"
              "# object\nnodes: {}\n"
              "# string\nnome: \"\"\n"
              "# number\nratio: 0\n"
              "# array\ntags: []\n");
    // The type list of "odd" begins with a number, which the hint leaves out. The placeholder
    // still becomes "...", not an empty string.
    EXPECT_EQ(optional, (std::vector<std::string>{
                            "# code: \"\"    # string; pattern: ^[A-Z]+$",
                            "# config: {}    # object | null — Free settings.",
                            "# mode: ...    # enum: automatic | manual | null | 3 | true — Mode",
                            "# odd: ...    # string",
                        }));
    // One level down, each line is indented by two blanks and the hint lines above the required
    // fields are dropped.
    auto [nested, none] = emitObject(flattenAllOf(*schema), 1);
    EXPECT_TRUE(nested.starts_with("  ativo: false\n  count: 0\n")) << nested;
}

// The object's own members come first, then each allOf entry in turn, including nested allOf
// lists. Where a name repeats, the later definition wins, so "a" changes from string to integer.
// Conditions and anyOf branches are not merged, since their fields apply only in some cases: "d"
// and "e" are absent, which leaves three properties.
TEST(SchemaDerived, FlattenAllOfMergesInOrder) {
    auto schema = json::parse(R"({
      "properties": {"a": {"type": "string"}},
      "required": ["a"],
      "allOf": [
        {"$ref": "shared.schema.json#/$defs/auditFields"},
        {"properties": {"a": {"type": "integer"}, "b": {}}, "required": ["b"]},
        {"allOf": [{"properties": {"c": {"type": "boolean"}}, "required": ["c"]}]},
        {"if": {"required": ["a"]}, "then": {"properties": {"d": {}}}},
        {"anyOf": [{"properties": {"e": {}}}]}
      ]
    })");
    ASSERT_TRUE(schema);
    auto flat = flattenAllOf(*schema);
    EXPECT_EQ(flat.required, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(flat.properties.size(), 3u);
    EXPECT_EQ(flat.properties["a"]["type"], "integer");
    // A schema that is not an object gives an empty result instead of a failure.
    EXPECT_TRUE(flattenAllOf(json::Value("text")).properties.empty());
}

// Each part of the dotted path is looked up as an object member. "list.0" finds nothing because
// arrays are not indexed, and a missing step gives a null pointer that callers must test for.
TEST(SchemaDerived, GetProp) {
    auto tree = json::parse(R"({"properties": {"body": {"x": 1}, "list": [1]}})");
    ASSERT_TRUE(tree);
    ASSERT_NE(getProp(*tree, "properties.body"), nullptr);
    EXPECT_EQ((*getProp(*tree, "properties.body"))["x"], 1);
    EXPECT_EQ(getProp(*tree, "properties.nope"), nullptr);
    EXPECT_EQ(getProp(*tree, "properties.list.0"), nullptr);
}

// This is the message that runScaffold passes on for "expression". "shared" fails as well:
// shared.schema.json holds definitions for other schemas to refer to and is no resource kind.
TEST(SchemaDerived, KindWithoutSchemaFails) {
    auto out = schemaDerivedScaffold("expression");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              "schema-derived fallback only works for real resource kinds, not scaffold subjects like \"expression\"");
    EXPECT_FALSE(schemaDerivedScaffold("shared"));
}

// ---- templates against the validator ------------------------------------------

namespace {

// Looks up a template by its exact file name, with no normalizing of kind or variant, so the tests
// below do not depend on the lookup rules checked above.
std::optional<std::string_view> readScaffoldFileByPath(std::string_view path) {
    for (const auto& f : embedded::scaffolds()) {
        if (f.path == path) return f.bytes;
    }
    return std::nullopt;
}

// Keeps the issues of severity Error and drops the rest, in their original order.
std::vector<lint::Issue> errorsOf(const lint::Result& r) {
    std::vector<lint::Issue> out;
    for (const auto& i : r.issues) {
        if (i.severity == lint::Severity::Error) out.push_back(i);
    }
    return out;
}

// Puts the issues on one line each. Comparing this text with an empty string makes a failed test
// print every issue, not just a count.
std::string describe(const std::vector<lint::Issue>& issues) {
    std::string out;
    for (const auto& i : issues) out += i.path + ": " + i.message + "\n";
    return out;
}

// The body of a template with its header ids filled in, as push would send it.
dualdoc::Document filledIn(std::string_view path) {
    // The result of the lookup is dereferenced at once, so the path must be that of an embedded
    // template.
    auto doc = dualdoc::ParseBytes(*readScaffoldFileByPath(path));
    EXPECT_TRUE(doc) << path;
    // The templates carry zeros for both ids. Non-zero ones stand for those of a created resource,
    // so the validator sees a body in its saved form.
    doc->Header["id"] = 48241;
    doc->Header["tenantId"] = 4242;
    return *doc;
}

}  // namespace

// Only full bodies are checked here, as a fragment has no header to validate. ValidateDoc can
// itself fail, which is kept apart from the issues it finds.
TEST(Templates, EveryBodyWithItsIdsFilledInPassesLint) {
    for (const auto& f : embedded::scaffolds()) {
        if (isFragmentKind(fileKind(f.path))) continue;
        auto doc = filledIn(f.path);
        auto r = lint::ValidateDoc("", doc.Header, doc.Body);
        ASSERT_TRUE(r) << f.path << ": " << r.error().text();
        EXPECT_EQ(describe(r->issues), "") << f.path;  // no warning either
    }
}

TEST(Templates, EveryFragmentPastedUnderItsParentKeepsTheBodyValid) {
    // Fragments are pasted as they are into the templates their comment names
    // (`kivo scaffold flow`, `kivo scaffold app`): every node a processor's
    // inputs name is in that flow or comes with the fragment.
    auto flow = filledIn("flow.yaml");
    auto app = filledIn("app.yaml");
    for (const auto& f : embedded::scaffolds()) {
        std::string kind = fileKind(f.path);
        if (!isFragmentKind(kind)) continue;
        auto items = yaml::readOne(f.bytes);
        ASSERT_TRUE(items && items->is_array()) << f.path;
        // A fresh copy for each fragment. Pasting into one shared document would let the fragments
        // pile up, and an issue could then come from an earlier one.
        dualdoc::Document doc = kind == "node" ? flow : app;
        // The four branches below match the four kinds that isFragmentKind accepts. A kind added
        // there needs a branch here too, or this pointer is still null when the items are pushed.
        json::Value* list = nullptr;
        if (kind == "node") list = &doc.Body["nodes"]["Processors"];
        if (kind == "widget") list = &doc.Body["dashboards"][0]["body"]["widgets"];
        if (kind == "fact") list = &doc.Body["facts"];
        if (kind == "expression") list = &doc.Body["expressions"];
        for (const auto& item : *items) list->push_back(item);
        auto r = lint::ValidateDoc("", doc.Header, doc.Body);
        ASSERT_TRUE(r) << f.path << ": " << r.error().text();
        // Only errors count here, while the full bodies above must be free of warnings too.
        EXPECT_EQ(describe(errorsOf(*r)), "") << f.path;
    }
}
