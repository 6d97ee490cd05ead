// kivo scaffold through the built binary: the catalogue, templates, grouped
// manuals and every failure status. Nothing here needs a workspace or server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// HOME and the current folder are the temporary folder itself.
class ScaffoldTest : public KivoTest {
protected:
    // Replaces the base SetUp without calling it, so any preparation done there does not run for
    // these tests.
    void SetUp() override { home = ws = tmp.path(); }
    // Reads the expected text from the template in the source tree, so editing a template needs no
    // change here. The binary must come from the same tree, or the comparisons fail. The name must
    // match the file's exact spelling, as in widget.Kpi.yaml.
    std::string source(const std::string& name) {
        return readFile(fs::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "src" / "commands" / "scaffold" / "scaffolds" / name);
    }
};

// A final newline adds no empty element, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Many needles below begin with a newline to pin the match to the start of a line. Such a needle
// cannot match the first line of the output, which is why first lines are checked with
// starts_with.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// Adding or removing a scaffold means updating the 67, the indexes 65 and 66, the sorted range and
// the count inside the expected message together.
TEST_F(ScaffoldTest, FlatListHasSixtyFiveRows) {
    for (const char* verb : {"ls", "list"}) {
        auto r = kivo({"scaffold", verb});
        ASSERT_EQ(r.status, 0) << r.err;
        auto ls = lines(r.out);
        // Must be an ASSERT, because the indexing below would run past the end of a shorter list.
        ASSERT_EQ(ls.size(), 67u) << r.out;  // 65 rows, an empty line, the count
        EXPECT_EQ(ls[65], "");
        EXPECT_EQ(ls[66], "65 scaffolds. Emit one with: kivo scaffold <kind> [variant]");
        // Summaries line up in one column: "app" is 3 characters plus 28 spaces, and
        // "credential.postgres" is 19 plus 12, both 31.
        EXPECT_TRUE(ls[0].starts_with("app                            One BI application")) << ls[0];
        // Compares whole rows by byte value, so capitals sort before lower case and a base kind,
        // followed by a space, sorts before its dotted variants. The range stops before the empty
        // line, which would break the order.
        EXPECT_TRUE(std::is_sorted(ls.begin(), ls.begin() + 65));
        EXPECT_TRUE(contains(r.out, "\ncredential.postgres            PostgreSQL connection")) << r.out;
        EXPECT_TRUE(contains(r.out, "\nwidget.Kpi                     Single number")) << r.out;
    }
}

TEST_F(ScaffoldTest, MenuShowsTheCatalogue) {
    auto r = kivo({"scaffold"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Fixes the opening byte for byte, including the UTF-8 dashes and rules, with kinds indented
    // by two spaces and their variants by four.
    EXPECT_TRUE(r.out.starts_with("Kivo scaffold catalogue — paste-ready YAMLs with embedded docs.\n\n"
                                  "Bodies (full file — apply or push)\n"
                                  "──────────────────────────────────\n"
                                  "  flow                   Minimal flow body: one SQL extract loaded into a table\n"
                                  "    flow.ai-extract         "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n  table                  (schema-derived; no curated YAML yet)\n"));
    EXPECT_TRUE(contains(r.out, "\n  agent                  (schema-derived; no curated YAML yet)\n"));
    // A kind can have variants without a base template. The menu then says so on the kind's own
    // row and still lists the variants beneath it.
    EXPECT_TRUE(contains(r.out, "\n  credential             (no base body — see variants/catalogue)\n"
                                "    credential.bigquery           "));
    EXPECT_TRUE(contains(r.out, "\n  node                   (no base body — see variants/catalogue)\n"
                                "    node.AIExtract          Classify"));
    EXPECT_TRUE(contains(r.out, "\n  expression             (no base body — see variants/catalogue)\n"));
    EXPECT_TRUE(contains(r.out, "\nFragments (paste inside a parent body)\n"
                                "──────────────────────────────────────\n"
                                "  node "));
    EXPECT_TRUE(r.out.ends_with(
        "\nUsage: kivo scaffold <kind> [<variant>]   (e.g. `kivo scaffold flow python`)\n"
        "For processors/widgets: `kivo scaffold node` or `kivo scaffold widget` to see the full grouped manual.\n"));
    // --variant without a subject is ignored (but still announced as deprecated).
    auto v = kivo({"scaffold", "--variant", "postgres"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, r.out);
}

TEST_F(ScaffoldTest, HelpAppendsTheCatalogue) {
    auto r = kivo({"scaffold", "--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Usage:\n  kivo scaffold [<kind> [<variant>]] [flags]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "kivo new <kind>"));
    // Help carries the same catalogue two spaces deeper than the menu: the heading moves from
    // column 0 to 2 and the kind rows from 2 to 4.
    EXPECT_TRUE(contains(r.out, "\n\nAvailable scaffolds (auto-discovered):\n\n  Bodies (full file — apply or push)\n"
                                "  ──────────────────────────────────\n    flow  "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  For processors/widgets: `kivo scaffold node` or `kivo scaffold widget` to see "
                                "the full grouped manual.\n\nExamples:\n  kivo scaffold "))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("  kivo scaffold widget Kpi           # one KPI widget to paste into a dashboard\n"))
        << r.out;
    auto help = kivo({"help", "scaffold"});
    EXPECT_EQ(help.out, r.out);
}

// The capitalised plural "Flows" must resolve to flow, both for the template chosen and for the
// name printed in the footer.
TEST_F(ScaffoldTest, KindPrintsBaseAndVariantsFooter) {
    auto r = kivo({"scaffold", "Flows"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string base = source("flow.yaml");
    // Stops the test unless the template is a true prefix. Otherwise the substr below would cut at
    // the wrong place, or throw if the output were shorter than the template.
    ASSERT_TRUE(r.out.starts_with(base));
    auto footer = lines(r.out.substr(base.size()));
    // Counts an empty line, the heading and 11 variants at indexes 2 to 12, so a new flow variant
    // changes both this number and possibly the last index.
    ASSERT_EQ(footer.size(), 13u) << r.out;
    EXPECT_EQ(footer[0], "");
    EXPECT_EQ(footer[1], "# ── Variants for `flow` (run `kivo scaffold flow <variant>`): ──");
    EXPECT_TRUE(footer[2].starts_with("#   flow.ai-extract           LLM classification")) << footer[2];
    EXPECT_TRUE(footer[12].starts_with("#   flow.union                Two sources concatenated")) << footer[12];
}

TEST_F(ScaffoldTest, VariantFormsPrintTheFileUnchanged) {
    std::string python = source("flow.python.yaml");
    // Covers the dotted form, two positionals, and a --variant that repeats the positional.
    // Repeating the same value is accepted; only a differing one is an error, as the Failures test
    // shows.
    for (auto args : std::vector<std::vector<std::string>>{{"scaffold", "flow.python"},
                                                          {"scaffold", "flow", "python"},
                                                          {"scaffold", "flows", "python", "--variant", "python"}}) {
        auto r = kivo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, python) << args[1];
    }
    std::string kpi = source("widget.Kpi.yaml");
    // Variant names match in any letter case, although the template file itself is spelled Kpi.
    for (const char* v : {"kpi", "KPI", "Kpi"}) {
        auto r = kivo({"scaffold", "widget", v});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kpi) << v;
    }
    // In the dotted form both halves are normalised: "Widgets" becomes widget and "kpi" finds Kpi.
    auto dotted = kivo({"scaffold", "Widgets.kpi"});
    EXPECT_EQ(dotted.out, kpi);
}

TEST_F(ScaffoldTest, DeprecatedVariantOption) {
    auto r = kivo({"scaffold", "credential", "--variant", "postgres"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, source("credential.postgres.yaml"));
    // The warning goes to stderr alone, so stdout stays exactly the template and can be
    // redirected.
    EXPECT_EQ(r.err,
              "Flag --variant has been deprecated, use the second positional argument instead, e.g. `kivo scaffold "
              "credential postgres`\n");
}

TEST_F(ScaffoldTest, NodeManualIsGrouped) {
    auto r = kivo({"scaffold", "nodes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("# === kivo scaffold node — catalogue ===\n"
                                  "# Each entry below is a processor kind that can appear under\n"
                                  "# `nodes.Processors[]` inside a flow body. Run\n"
                                  "# `kivo scaffold node <Kind>` for a paste-ready fragment.\n\n"
                                  "# ── Extract ─ Read data from external sources.\n"
                                  "#   AIExtract                        Classify or enrich rows with a language model\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n#   ExtractMongoDB                   (generic placeholder)\n"));
    EXPECT_TRUE(contains(r.out, "\n#   ExtractPostgreSQL                Extract rows from PostgreSQL with a SQL query\n"));
    EXPECT_TRUE(contains(r.out, "\n# ── Transform ─ Reshape, enrich, or join in-flight.\n"));
    // The first two Load entries are pinned as neighbours, so a processor listed before or between
    // them changes this text.
    EXPECT_TRUE(contains(r.out, "\n# ── Load ─ Persist results to a destination.\n"
                                "#   DumpParquet                      (generic placeholder)\n"
                                "#   InsertDatawarehouse              Load the rows"));
    // Fails if the manual ever shows a group or entry with this word, so a new processor kind has
    // to land in a named group.
    EXPECT_FALSE(contains(r.out, "Uncategorised"));
    EXPECT_TRUE(r.out.ends_with("\n\n# Try: kivo scaffold node <Kind>\n"));
}

TEST_F(ScaffoldTest, WidgetManualIsGrouped) {
    auto r = kivo({"scaffold", "widget"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("# === kivo scaffold widget — catalogue ===\n"
                                  "# Each entry below is a widget type that can appear under\n"
                                  "# `dashboards[].widgets[]` inside an app body. Run\n"
                                  "# `kivo scaffold widget <Kind>` for a paste-ready fragment.\n\n"
                                  "# ── Numbers ─ Single value or small composition.\n"
                                  "#   Gauge                            Gauge: progress"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n# ── Custom ─ Arbitrary HTML/SVG via Svelte template.\n"
                                "#   ParametricSvelte                 Svelte template with parameters"));
    // Stricter than the node manual, where placeholder summaries are accepted: here every widget
    // type needs a summary of its own.
    EXPECT_FALSE(contains(r.out, "(generic placeholder)"));
    EXPECT_TRUE(r.out.ends_with("\n# Try: kivo scaffold widget <Kind>\n"));
}

TEST_F(ScaffoldTest, Failures) {
    // Unknown subjects, unknown variants and conflicting variants exit with 2; a wrong argument
    // count and a subject without a schema exit with 1. "Foo.bar" is split at the dot, and the
    // message names only "Foo", with its capital kept.
    struct Case {
        std::vector<std::string> args;
        int status;
        // The complete stderr, so the conflict case includes the deprecation warning printed ahead
        // of the error.
        std::string err;
    } cases[] = {
        {{"scaffold", "dashboard"}, 2,
         "Error: unknown scaffold subject \"dashboard\". Run `kivo scaffold` for the catalogue.\n"},
        {{"scaffold", "Foo.bar"}, 2, "Error: unknown scaffold subject \"Foo\". Run `kivo scaffold` for the catalogue.\n"},
        {{"scaffold", "flow", "nope"}, 2,
         "Error: no scaffold for flow.nope — run `kivo scaffold flow` to list variants.\n"},
        {{"scaffold", "credential", "postgres", "--variant", "mysql"}, 2,
         "Flag --variant has been deprecated, use the second positional argument instead, e.g. `kivo scaffold "
         "credential postgres`\nError: conflicting variant: positional \"postgres\" vs --variant \"mysql\"\n"},
        {{"scaffold", "expression"}, 1,
         "Error: schema-derived fallback only works for real resource kinds, not scaffold subjects like "
         "\"expression\"\n"},
        {{"scaffold", "a", "b", "c"}, 1,
         "Error: accepts at most 2 arg(s), received 3\nUsage:\n  kivo scaffold [<kind> [<variant>]] [flags]\n"
         "  kivo scaffold [command]\nRun `kivo scaffold --help` for details.\n"},
    };
    // args[1] labels each failure, so every row needs at least two arguments. The EXPECT checks
    // let the remaining rows run after one fails.
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
    }
}

namespace {

// The part of the reference that is the same for all kinds. It sits between the title line and
// "id: 0", so it must end with the header heading and a newline.
const char* const kReferenceHead =
    "# Files of every kind are created server-first via `kivo new <kind>`.\n"
    "# This output is documentation. Do not redirect it into a YAML file —\n"
    "# the hash will not match the server and `kivo push` will reject it.\n"
    "\n"
    "# ── Header (read-only — server assigns id on `new`) ──\n";

}  // namespace

TEST_F(ScaffoldTest, KindsWithoutTemplateGetTheSchemaDerivedReference) {
    // credential belongs here even though it has variants, because what counts is the lack of a
    // base template.
    for (const char* kind : {"table", "agent", "credential", "bi-desk", "dw-desk", "variables", "deck", "presentation"}) {
        auto r = kivo({"scaffold", kind});
        ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
        std::string k = kind;
        // For "table" the first line is "# === table body reference (kivo scaffold table) ===".
        // The kind appears again in the header, and the body starts after the "---" line.
        EXPECT_TRUE(r.out.starts_with("# === " + k + " body reference (kivo scaffold " + k + ") ===\n" +
                                      kReferenceHead + "id: 0\nkind: " + k + "\nkivo: v2\ntenantId: 0\n---\n# ── Body ──\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "criado_em")) << kind;  // audit fields come from a reference
    }
    auto desk = kivo({"scaffold", "bi-desks"});
    // The leading newline proves that nome is printed as a live field; a commented "# nome: "
    // would not match. Optional fields appear only as comments at the end.
    EXPECT_TRUE(contains(desk.out, "\nnome: ")) << desk.out;
    EXPECT_TRUE(desk.out.ends_with("\n\n# Optional fields (uncomment to use):\n"
                                   "# descricao: \"\"    # string | null\n"
                                   "# type: ...\n"
                                   "# version: ...\n"))
        << desk.out;
    // Unlike a kind with a base template, the reference is not followed by a list of variants.
    auto flow = kivo({"scaffold", "credential"});
    EXPECT_FALSE(contains(flow.out, "credential.postgres")) << flow.out;
}
