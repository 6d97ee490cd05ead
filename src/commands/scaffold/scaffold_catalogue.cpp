// The catalogue of templates: the top-level menu, the grouped manuals of
// processors and widget types, and the flat list.
#include <algorithm>
#include <map>

#include "commands/scaffold/scaffold.hpp"
#include "core/embedded.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// Holds the fixed grouping of kinds and renders it together with what the embedded templates
// provide. The group tables are the source of order and headings, while variants and taglines are
// looked up for each print, so a new template file shows up without a change to the tables. The
// menu and the help footer share printScaffoldCatalogue, the node and widget manuals use groupsOf,
// and the flat list ignores the groups and walks the embedded files. The tables are function-local
// statics, built on first use and shared by reference afterwards.
const std::vector<CatalogueGroup>& topLevelGroups() {
    static const std::vector<CatalogueGroup> groups = {
        {.title = "Bodies (full file — apply or push)",
         .kinds = {"flow", "app", "table", "calendar", "credential", "schedule", "dw-desk", "bi-desk", "agent",
                   "variables", "deck", "presentation"}},
        {.title = "Fragments (paste inside a parent body)", .kinds = {"node", "widget", "expression", "fact"}},
    };
    return groups;
}

// The order of the groups is the order of the manual's sections, but the order of kinds within a
// group does not matter there, because the manual sorts them. The spelling here is the one
// printed.
const std::vector<CatalogueGroup>& nodeGroups() {
    static const std::vector<CatalogueGroup> groups = {
        {.title = "Extract",
         .header = "Read data from external sources.",
         .kinds = {"ExtractMySQL", "ExtractPostgreSQL", "ExtractSQLServer", "ExtractOracleDB", "ExtractFirebird",
                   "ExtractInformix", "ExtractInterSystemsIRIS", "ExtractODBC", "ExtractBigQuery", "ExtractMongoDB",
                   "ExtractGoogleSheet", "ExtractStaticCSV", "ExtractStaticExcel", "ExtractExcel", "ExtractParquet",
                   "ExtractDatalake", "ExtractDatawarehouse", "ExtractLakehouse", "ExtractHIPA", "HTTPRequest",
                   "Download", "AIExtract"}},
        {.title = "Transform",
         .header = "Reshape, enrich, or join in-flight.",
         .kinds = {"PythonProcessor", "PythonConfigurator", "SQLProcessor", "Join", "Filter", "Map", "Union"}},
        {.title = "Load",
         .header = "Persist results to a destination.",
         .kinds = {"InsertDatawarehouse", "InsertGoogleSheet", "DumpParquet"}},
    };
    return groups;
}

// "Map" is both a widget type and a processor kind, so a name is meaningful only together with the
// catalogue it is looked up in.
const std::vector<CatalogueGroup>& widgetGroups() {
    static const std::vector<CatalogueGroup> groups = {
        {.title = "Numbers", .header = "Single value or small composition.", .kinds = {"Kpi", "Gauge"}},
        {.title = "Series",
         .header = "Quantitative comparisons over a dimension.",
         .kinds = {"Barline", "Pie", "Forecast", "Punchcard"}},
        {.title = "Tabular",
         .header = "Rows of data; supports drill, sort, conditional formatting.",
         .kinds = {"Table", "Matrix", "ComposedMatrix", "ListBox"}},
        {.title = "Spatial", .header = "Geographic or relational layouts.", .kinds = {"Map", "Calendar", "Diagram"}},
        {.title = "Custom", .header = "Arbitrary HTML/SVG via Svelte template.", .kinds = {"Svelte", "ParametricSvelte"}},
    };
    return groups;
}

// The comparison is exact: "flow" is found and "Flow" is not. Callers normalise the kind first, as
// runScaffold does.
bool inTopLevelCatalogue(std::string_view kind) {
    for (const auto& g : topLevelGroups()) {
        if (std::find(g.kinds.begin(), g.kinds.end(), kind) != g.kinds.end()) return true;
    }
    return false;
}

// Must name the same kinds as groupsOf. A kind added here alone would be sent to
// printScaffoldKindManual and fail there with "no catalogue for".
bool hasGroupedCatalogue(std::string_view kind) { return kind == "node" || kind == "widget"; }

namespace {

const std::vector<CatalogueGroup>* groupsOf(std::string_view kind) {
    if (kind == "node") return &nodeGroups();
    if (kind == "widget") return &widgetGroups();
    return nullptr;
}

std::string dashLine(std::string_view title) {
    std::string out;
    // Counts characters, not bytes, so the underline is as wide as the title. The "—" in the first
    // top-level title takes three bytes in UTF-8 and would otherwise add two dashes too many.
    for (size_t i = 0; i < text::charCount(title); ++i) out += "─";
    return out;
}

}  // namespace

// Folds letter case, unlike inTopLevelCatalogue, so a variant named "kpi" is recognised as the
// widget type "Kpi". A kind without groups gives false.
bool inGroupedCatalogue(std::string_view kind, std::string_view name) {
    const auto* groups = groupsOf(kind);
    if (!groups) return false;
    for (const auto& g : *groups) {
        for (const auto& k : g.kinds) {
            if (text::equalFoldASCII(k, name)) return true;
        }
    }
    return false;
}

void printScaffoldMenu(std::string& out) {
    out += "Kivo scaffold catalogue — paste-ready YAMLs with embedded docs.\n";
    printScaffoldCatalogue(out, "");
}

// The indent goes in front of each printed line except the blank ones: the menu passes none, the
// help footer two blanks.
void printScaffoldCatalogue(std::string& out, std::string_view indent) {
    for (const auto& g : topLevelGroups()) {
        out += fmt::format("\n{}{}\n{}{}\n", indent, g.title, indent, dashLine(g.title));
        for (const auto& kind : g.kinds) {
            auto variants = variantsFor(kind);
            std::string tagline;
            if (auto base = readScaffoldFile(kind, "")) tagline = readScaffoldDescription(*base);
            std::string note = tagline;
            if (note.empty()) {
                // Without a base tagline the note tells the reader where to look: at the variants
                // or the grouped manual when the kind has either, otherwise at the schema-derived
                // reference.
                note = (!variants.empty() || hasGroupedCatalogue(kind)) ? "(no base body — see variants/catalogue)"
                                                                        : "(schema-derived; no curated YAML yet)";
            }
            out += fmt::format("{}  {} {}\n", indent, text::padRight(kind, 22), note);
            for (const auto& v : variants) {
                // Only the variant part is padded, after the kind and the dot, so descriptions
                // line up within one kind but not from one kind to the next.
                out += fmt::format("{}    {}.{} {}\n", indent, kind, text::padRight(v.variant, 18), v.description);
            }
        }
    }
    out += "\n";
    out += fmt::format("{}Usage: kivo scaffold <kind> [<variant>]   (e.g. `kivo scaffold flow python`)\n", indent);
    out += fmt::format(
        "{}For processors/widgets: `kivo scaffold node` or `kivo scaffold widget` to see the full grouped manual.\n",
        indent);
}

Status printScaffoldKindManual(std::string& out, std::string_view kind) {
    const auto* groups = groupsOf(kind);
    if (!groups) return fail(errorf("no catalogue for {}", kind));
    // Taglines are keyed by the variant exactly as variantsFor reports it; names keeps the same
    // variants for the search for strays below.
    std::map<std::string, std::string> taglines;
    std::vector<std::string> names;
    for (const auto& v : variantsFor(kind)) {
        taglines[v.variant] = v.description;
        names.push_back(v.variant);
    }
    out += fmt::format("# === kivo scaffold {} — catalogue ===\n", kind);
    if (kind == "node") {
        out += "# Each entry below is a processor kind that can appear under\n"
               "# `nodes.Processors[]` inside a flow body. Run\n"
               "# `kivo scaffold node <Kind>` for a paste-ready fragment.\n";
    } else {
        out += "# Each entry below is a widget type that can appear under\n"
               "# `dashboards[].widgets[]` inside an app body. Run\n"
               "# `kivo scaffold widget <Kind>` for a paste-ready fragment.\n";
    }
    out += "\n";
    auto line = [&](const std::string& name, const std::string& tagline) {
        out += fmt::format("#   {} {}\n", text::padRight(name, 32), tagline);
    };
    for (const auto& g : *groups) {
        out += fmt::format("# ── {} ─ {}\n", g.title, g.header);
        // Sorted in a copy, since the table itself is a shared constant.
        std::vector<std::string> kinds = g.kinds;
        std::sort(kinds.begin(), kinds.end());
        for (const auto& k : kinds) {
            // The lower-case spelling is tried first and the table's own second: "Kpi" looks for
            // "kpi", then for "Kpi". A kind with neither is still listed, marked as a generic
            // placeholder.
            auto it = taglines.find(text::toLowerASCII(k));
            if (it == taglines.end()) it = taglines.find(k);
            line(k, it == taglines.end() ? "(generic placeholder)" : it->second);
        }
        out += "\n";
    }
    // Variants that belong to no group would otherwise be missing from the manual. They get a
    // section of their own, which shows that a template was added without a table entry.
    std::vector<std::string> stray;
    for (const auto& n : names) {
        if (!inGroupedCatalogue(kind, n)) stray.push_back(n);
    }
    std::sort(stray.begin(), stray.end());
    if (!stray.empty()) {
        out += "# ── Uncategorised (add to nodeGroups/widgetGroups) ──\n";
        // The index operator inserts nothing here, because each stray name was stored in taglines
        // together with names.
        for (const auto& n : stray) line(n, taglines[n]);
        out += "\n";
    }
    out += fmt::format("# Try: kivo scaffold {} <Kind>\n", kind);
    return {};
}

Status printScaffoldFlatList(std::string& out) {
    std::vector<std::pair<std::string, std::string>> rows;  // (ref, tagline)
    size_t width = 0;
    for (const auto& f : embedded::scaffolds()) {
        // Files with another extension are skipped. The five characters cut below are ".yaml", so
        // "flow.python.yaml" is listed as "flow.python".
        std::string_view name = f.path;
        if (!name.ends_with(".yaml")) continue;
        rows.emplace_back(std::string(name.substr(0, name.size() - 5)), readScaffoldDescription(f.bytes));
        // The column width can be known only after all rows are collected, which is why printing
        // waits for a second loop. With "flow" and "flow.python" as the only rows it would be 11.
        width = std::max(width, text::charCount(rows.back().first));
    }
    // Pairs compare by reference first, and a shorter name sorts before a longer one that starts
    // with it, so "flow" comes before "flow.python".
    std::sort(rows.begin(), rows.end());
    for (const auto& [ref, tagline] : rows) {
        if (tagline.empty()) {
            out += text::padRight(ref, width) + "\n";
        } else {
            out += fmt::format("{}   {}\n", text::padRight(ref, width), tagline);
        }
    }
    out += fmt::format("\n{} scaffolds. Emit one with: kivo scaffold <kind> [variant]\n", rows.size());
    return {};
}

}  // namespace kivo::cli
