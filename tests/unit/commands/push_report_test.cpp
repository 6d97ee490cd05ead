// The text report of kivo push.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/push.hpp"

using namespace kivo;
using namespace kivo::cli;
using sync::pushResult;
using json::Value;

namespace {

// Splits the printed pieces by their toStderr flag and joins each group in print order. How the
// two streams interleave is lost, so the tests can check order only within one stream.
std::pair<std::string, std::string> render(const std::vector<pushResult>& rs, int code) {
    std::string out, err;
    for (const auto& p : printPushResults(rs, code)) (p.toStderr ? err : out) += p.text;
    return {out, err};
}

}  // namespace

TEST(PushReport, TextReport) {
    fielddiff::Result diff;
    // One accepted change, shared by the plain success and the partial one. partial starts as a
    // copy, so its section shows this same accepted line before the ignored field.
    diff.accepted = {{.path = "body.nome", .from = Value("a"), .to = Value("b")}};
    fielddiff::Result partial = diff;
    partial.ignored = {{.path = "body.version", .intent = Value(9), .final_ = Value(7), .reason = "server-owned"}};
    // Full-length hashes of 64 characters. The report prints just the first eight, so h1 shows as
    // aaaaaaaa and h2 as bbbbbbbb.
    std::string h1(64, 'a'), h2(64, 'b');
    // One result for each kind of outcome, plus a second skipped one for a resource whose number
    // is not printed: variables 1 appears as plain "variables". The expected text follows the
    // order of this list, so moving an entry means moving its block below.
    std::vector<pushResult> rs = {
        {.Resource = {"flow", 1}, .Path = "flows/a--1.yaml", .Status = sync::PushStatus::Success, .HashBefore = h1,
         .HashAfter = h2, .FieldDiff = diff},
        {.Resource = {"flow", 2}, .Path = "flows/b--2.yaml", .Status = sync::PushStatus::Warning, .HashBefore = h1,
         .HashAfter = h2, .FieldDiff = partial},
        {.Resource = {"flow", 3}, .Status = sync::PushStatus::DryRun, .Message = "would push (dry-run)"},
        {.Resource = {"table", 4}, .Status = sync::PushStatus::Error, .ExitCode = 3, .Message = "drift: x"},
        {.Resource = {"table", 5}, .Status = sync::PushStatus::Skipped, .Message = "skipped after earlier failure"},
        {.Resource = {"variables", 1}, .Status = sync::PushStatus::Skipped, .Message = "no local changes; server in sync"},
    };
    auto [out, err] = render(rs, 3);
    // The message of the dry run appears in neither stream; its status alone gives the "Would
    // push" line. The lone line break after it stands in the place of table:4, whose message goes
    // to stderr.
    EXPECT_EQ(out,
              "[ok] Pushed flow:1 (hash aaaaaaaa -> bbbbbbbb)\n\nModified:\n  flows/a--1.yaml\n\n"
              "Field diff:\n  Accepted (1):\n    - body.nome: \"a\" -> \"b\"\n\n"
              "[partial] Pushed (partial) flow:2 (hash aaaaaaaa -> bbbbbbbb)\n\nModified:\n  flows/b--2.yaml\n\n"
              "Field diff:\n  Accepted (1):\n    - body.nome: \"a\" -> \"b\"\n"
              "  Ignored by server (1):\n    [?] body.version: server kept 7 (your value: 9)\n"
              "       Reason: server-owned\n\n"
              "* Would push flow:3\n\n"
              "\n"
              "- Skipped table:5 (skipped after earlier failure)\n\n"
              "- Skipped variables (no local changes; server in sync)\n\n");
    // The note comes from the partial push, then the error line of table:4 at its turn, then the
    // summary of failures. The last line shows the code passed to render, while "exit 3" in the
    // list is the result's own ExitCode.
    EXPECT_EQ(err,
              "Note: the server kept its own value for the field(s) shown above under 'ignored' — they are "
              "read-only or server-owned. Your other edits were saved and your local file now matches the server. "
              "No retry needed.\n"
              "[!] table:4: drift: x\n  Exit 3\n"
              "\nFailed:\n  [!] table:4 — exit 3: drift: x\nFinal exit code: 3\n");

    // A success with nothing in its field diff prints no field diff; code 0 prints no summary.
    auto [out0, err0] = render({{.Resource = {"flow", 1}, .Path = "p", .Status = sync::PushStatus::Success, .HashBefore = h1,
                                 .HashAfter = h2, .FieldDiff = fielddiff::Result{}}},
                               0);
    // The field diff is set here but holds no entries, so its heading must be left out as well.
    EXPECT_EQ(out0, "[ok] Pushed flow:1 (hash aaaaaaaa -> bbbbbbbb)\n\nModified:\n  p\n\n");
    EXPECT_EQ(err0, "");

    // A push found already saved says so under its head line.
    auto [outA, errA] = render({{.Resource = {"flow", 1}, .Path = "p", .Status = sync::PushStatus::Success,
                                 .Message = "already saved on the server by an earlier push", .HashBefore = h1,
                                 .HashAfter = h2}},
                               0);
    EXPECT_EQ(outA,
              "[ok] Pushed flow:1 (hash aaaaaaaa -> bbbbbbbb)\n  already saved on the server by an earlier push\n\n"
              "Modified:\n  p\n\n");
    EXPECT_EQ(errA, "");

    // A non-zero code without failed results (a skipped-only run cannot have one, but the tail is unconditional).
    auto [outS, errS] = render({{.Resource = {"flow", 1}, .Status = sync::PushStatus::Skipped, .Message = "m"}}, 5);
    EXPECT_EQ(errS, "Final exit code: 5\n");
}

