#include <gtest/gtest.h>

#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/output.hpp"

using namespace kivo;
using namespace kivo::cli;

// The unit-test binary's standard output is not a terminal, so every glyph
// takes its ASCII form here.

TEST(Output, FormatTests) {
    struct Case { const char* format; bool json; bool yaml; } cases[] = {
        {"json", true, false}, {"JSON", true, false}, {" json ", true, false},
        {"yaml", false, true}, {"xml", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        mutableGlobals().format = c.format;
        EXPECT_EQ(asJSON(), c.json) << c.format;
        EXPECT_EQ(asYAML(), c.yaml) << c.format;
    }
    mutableGlobals().format = " YAML ";
    EXPECT_EQ(effectiveFormat("table", "json"), "yaml");
    mutableGlobals().format = "";
    EXPECT_EQ(effectiveFormat("table", "json"), "json");
    EXPECT_FALSE(useGlyphs());
    EXPECT_EQ(glyph("✓", "[ok]"), "[ok]");
}

TEST(Output, HumanImperativeBlocks) {
    imperativeOutput o{.command = "flow clone", .status = "success", .exitCode = 0,
                       .resource = resourceOutputRef{"flow", 9, "flows/a--9.yaml"}};
    o.created = {{"flow", 10, ""}, {"flow", 9, ""}, {"app", 3, ""}};
    o.modified = {{"table", 2, ""}};
    o.affected = o.modified;  // not printed twice
    o.warnings = {json::Value{{"reason", "kept old value"}}, json::Value{{"message", "m"}},
                  json::Value{{"code", "X"}}};
    std::string err;
    std::string out = renderHumanImperative(o, err);
    EXPECT_EQ(out,
              "[ok] flow clone flow:9  (flows/a--9.yaml)\n\n"
              "Created:\n  app:3\n  flow:9\n  flow:10\n\n"
              "Modified:\n  table:2\n\n"
              "Warnings:\n  - kept old value\n  - m\n  - {\"code\":\"X\"}\n\n");
    EXPECT_EQ(err, "");

    imperativeOutput dry{.command = "rm", .status = "dry-run", .resource = resourceRefOf("flow", 1)};
    EXPECT_EQ(renderHumanImperative(dry, err), "");

    imperativeOutput failed{.command = "rm", .status = "error", .exitCode = 13};
    failed.error = OutputError{.code = "DEPENDENTS", .message = "blocked"};
    renderHumanImperative(failed, err);
    EXPECT_EQ(err, "Error: blocked\n  Code: 13 / DEPENDENTS\n\n");
}

TEST(Output, ImperativeJSONOmitsEmptyMembers) {
    imperativeOutput o{.command = "rm", .status = "dry-run", .resource = resourceRefOf("flow", 4)};
    EXPECT_EQ(json::write(o.toJSON()),
              R"({"schemaVersion":1,"command":"rm","status":"dry-run","exitCode":0,"resource":{"kind":"flow","id":4}})");
    o.details = {{"cascade", true}};
    o.fieldDiff = fielddiff::Result{};
    EXPECT_EQ(json::write(o.toJSON()),
              R"({"schemaVersion":1,"command":"rm","status":"dry-run","exitCode":0,"resource":{"kind":"flow","id":4},)"
              R"("fieldDiff":{"accepted":null,"ignored":null,"normalized":null,"augmented":null},"details":{"cascade":true}})");
}

TEST(Output, FieldDiffRendering) {
    fielddiff::Result r;
    r.accepted.push_back({.path = "body.nome", .from = json::Value("A"), .to = json::Value("B")});
    r.ignored.push_back({.path = "body.descricao", .intent = json::Value("x"), .reason = "read-only"});
    r.normalized.push_back({.path = "body.sql", .intent = json::Value("a"), .final_ = json::Value("A")});
    r.augmented.push_back({.path = "body.updated_at", .value = json::Value(3)});
    EXPECT_EQ(writeFieldDiff(r),
              "Field diff:\n"
              "  Accepted (1):\n    - body.nome: \"A\" -> \"B\"\n"
              "  Ignored by server (1):\n    [?] body.descricao: server kept null (your value: \"x\")\n"
              "       Reason: read-only\n"
              "  Normalized (1):\n    ~ body.sql: \"a\" -> \"A\"\n"
              "  Augmented by server (1):\n    + body.updated_at = 3\n\n");
}

// What a server says (paths, reasons, warnings, kinds) is printed with its
// control characters escaped.
TEST(Output, ServerTextIsEscaped) {
    fielddiff::Result r;
    r.ignored.push_back({.path = "body.\x1b[2J", .intent = json::Value("x\x1b"), .reason = "kept\nError: forged"});
    r.augmented.push_back({.path = "body.a\rb", .value = json::Value(1)});
    EXPECT_EQ(writeFieldDiff(r),
              "Field diff:\n"
              "  Ignored by server (1):\n    [?] body.\\x1b[2J: server kept null (your value: \"x\\x1b\")\n"
              "       Reason: kept\\nError: forged\n"
              "  Augmented by server (1):\n    + body.a\\rb = 1\n\n");
    EXPECT_EQ(formatWarning(json::Value{{"reason", "\x1b]0;t\x07"}}), "\\x1b]0;t\\a");
    EXPECT_EQ(formatWarning(json::Value{{"code", "X"}}), R"({"code":"X"})");
    imperativeOutput o{.command = "new", .status = "success"};
    o.affected.push_back({"flow\x1b[2J", 3, ""});
    std::string err;
    EXPECT_EQ(renderHumanImperative(o, err), "Affected:\n  flow\\x1b[2J:3\n\n");
}

TEST(Output, FmtVal) {
    EXPECT_EQ(fmtVal(std::nullopt), "null");
    EXPECT_EQ(fmtVal(json::Value("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\"");
    EXPECT_EQ(fmtVal(json::Value("ação")), "\"ação\"");
    EXPECT_EQ(fmtVal(json::Value(3)), "3");
    EXPECT_EQ(fmtVal(json::Value(3.0)), "3");
    EXPECT_EQ(fmtVal(json::Value{{"b", 1}, {"a", nullptr}}), "{\"a\":null,\"b\":1}");
}

TEST(Errors, EntryReportTable) {
    struct Case { Error err; int code; std::string report; } cases[] = {
        {Error("boom"), 1, "Error: boom\n"},
        {wrap(Error("boom"), "ctx"), 1, "Error: ctx: boom\n"},
        {newExit(5, Error("not there")), 5, "Error: not there\n"},
        {wrap(newExit(7, Error("net")), "outer"), 7, "Error: net\n"},
        {newSilentExit(1), 1, ""},
        {newExitf(2, "bad {}", "x"), 2, "Error: bad x\n"},
        {newDetailExit(21, OutputError{.code = "UPDATE_SWAP", .message = "m", .detail = "d", .fix = "f"}), 21,
         "Error: m\n  Code: 21 / UPDATE_SWAP\n  Detail: d\n  Fix: f\n"},
        // No error text drives the terminal or forges a line.
        {wrap(Error("\x1b]0;t\x07\x1b[2Jx\nError: forged"), "list flow"), 1,
         "Error: list flow: \\x1b]0;t\\a\\x1b[2Jx\\nError: forged\n"},
        {newExit(7, Error("bad byte \xFF\xC2\x9b")), 7, "Error: bad byte \\xff\\u009b\n"},
        {newDetailExit(9, OutputError{.code = "C\x1b", .message = "m\r", .detail = "d\x07", .fix = "f\n"}), 9,
         "Error: m\\r\n  Code: 9 / C\\x1b\n  Detail: d\\a\n  Fix: f\\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitCodeOf(c.err), c.code) << c.err.text();
        EXPECT_EQ(errorReport(c.err), c.report) << c.err.text();
    }
    // An exit status without an error, not silent, prints nothing.
    Error bare("exit 4");
    bare.withExit(ExitBlock{.code = 4, .hasErr = false});
    EXPECT_EQ(errorReport(bare), "");
    EXPECT_EQ(newSilentExit(3).text(), "exit 3");
    // newExit of a success stays a success.
    EXPECT_TRUE(newExit(5, Status{}));
    EXPECT_EQ(formatError(OutputError{.message = "m"}, 0), "Error: m\n");
}
