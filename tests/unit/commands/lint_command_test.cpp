// kivo lint: targets, per-file results, reports and exit statuses.
#include <gtest/gtest.h>

#include "cli/errors.hpp"
#include "commands/lint/lint.hpp"
#include "core/text.hpp"
#include "support/lint_test_util.hpp"
#include "support/lint_test_workspace.hpp"

namespace {

using kivo::json::Value;
using lint_test::LintRun;
using lint_test::TempDir;
using lint_test::TempWorkspace;
namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& content = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const char* kValidDesk = "kind: desk\nkivo: v2\ntenantId: 1\nid: 2\n---\nnome: D\n";

TEST(LintCommand, TargetsFromArguments) {
    TempDir d;
    fs::path r = d.path;
    for (const char* f : {"b/x.yaml", "b/y.yml", "b/z.YAML", "b/notes.txt", "b/.kivo/s.yaml", "b/c/.git/g.yaml",
                          "b/c/node_modules/m.yaml", "b/c/deep.yaml", "a.txt", ".kivo/state.yaml"})
        touch(r / f);
    std::string b = (r / "b").string();
    LintRun run({" @" + b + "/ ", (r / "a.txt").string(), (r / "missing.yaml").string(), (r / "b/x.yaml").string(),
                 (r / ".kivo").string()});
    auto t = kivo::cli::resolveLintTargets(run.inv());
    ASSERT_TRUE(t) << t.error().text();
    std::vector<std::string> want = {(r / "a.txt").string(),       b + "/c/deep.yaml", b + "/x.yaml",
                                     b + "/x.yaml",                b + "/y.yml",       (r / "missing.yaml").string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*t, want);
}

TEST(LintCommand, NoArgumentsNeedAWorkspace) {
    TempWorkspace outside(false);
    auto t = kivo::cli::resolveLintTargets(LintRun().inv());
    ASSERT_FALSE(t);
    EXPECT_EQ(kivo::exitCodeOf(t.error()), kivo::ExitUsage);
    EXPECT_EQ(t.error().text(), "kivo lint requires either file arguments or a workspace (run `kivo init` first)");
}

TEST(LintCommand, NoArgumentsLintTheTrackedFiles) {
    TempWorkspace w;
    auto empty = kivo::cli::resolveLintTargets(LintRun().inv());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kivo::cli::runLint(LintRun().inv(), false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No tracked YAML files to lint.\n");

    w.add("flows/b--2.yaml", "flow", 2, Value::object());
    w.add("desks/a--1.yaml", "desk", 1, Value{{"nome", "x"}});
    auto t = kivo::cli::resolveLintTargets(LintRun().inv());
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (std::vector<std::string>{(w.dir.path / "desks/a--1.yaml").string(),
                                            (w.dir.path / "flows/b--2.yaml").string()}));
}

TEST(LintCommand, OneFile) {
    TempDir d;
    auto missing = kivo::cli::lintOneFile((d.path / "nope.yaml").string());
    EXPECT_EQ(missing.Kind, "");
    ASSERT_EQ(missing.Issues.size(), 1u);
    EXPECT_EQ(missing.Issues[0].path, "/");
    EXPECT_TRUE(kivo::text::startsWith(missing.Issues[0].message, "read file: ")) << missing.Issues[0].message;
    EXPECT_EQ(missing.Errors, 1);

    touch(d.path / "foo.yaml", "kind: foo\n---\na: 1\n");
    auto foo = kivo::cli::lintOneFile((d.path / "foo.yaml").string());
    EXPECT_EQ(foo.Kind, "");
    ASSERT_EQ(foo.Issues.size(), 1u);
    EXPECT_EQ(foo.Issues[0].message, "lint: no schema for kind \"foo\"");

    touch(d.path / "ok.yaml", kValidDesk);
    auto ok = kivo::cli::lintOneFile((d.path / "ok.yaml").string());
    EXPECT_EQ(ok.Kind, "desk");
    EXPECT_TRUE(ok.Issues.empty());
    EXPECT_EQ(kivo::json::write(ok.toJSON()), R"({"path":")" + (d.path / "ok.yaml").string() +
                                                  R"(","kind":"desk","errors":0,"warnings":0})");
    EXPECT_EQ(kivo::json::write(missing.toJSON()).find("\"kind\""), std::string::npos);
}

TEST(LintCommand, TextReport) {
    kivo::cli::lintFileResult clean{"a.yaml", "desk", {}, 0, 0};
    kivo::cli::lintFileResult bad{"b.yaml", "flow", {}, 0, 0};
    bad.add({"/body", "missing property 'nome'", kivo::lint::Severity::Error});
    bad.add({"/body/nodes/Processors", "w", kivo::lint::Severity::Warning});
    EXPECT_EQ(kivo::cli::printLintResults({clean, bad}, true),
              "✓ a.yaml\n✗ b.yaml [/body]: missing property 'nome'\n! b.yaml [/body/nodes/Processors]: w\n"
              "\nSummary: 1 error(s), 1 warning(s) across 2 file(s).\n");
    EXPECT_EQ(kivo::cli::printLintResults({clean, bad}, false),
              "[ok] a.yaml\n[!] b.yaml [/body]: missing property 'nome'\n! b.yaml [/body/nodes/Processors]: w\n"
              "\nSummary: 1 error(s), 1 warning(s) across 2 file(s).\n");
    EXPECT_EQ(kivo::cli::printLintResults({clean}, false), "[ok] a.yaml\n\nAll 1 file(s) valid.\n");
}

TEST(LintCommand, ExitStatuses) {
    TempWorkspace outside(false);
    TempDir d;
    std::string warn = (d.path / "w.yaml").string();
    touch(warn,
          "kind: flow\nkivo: v2\ntenantId: 1\nid: 2\n---\nnome: F\nload_type: Temporal\nload_type_column: dt\n"
          "nodes:\n  Connections: []\n  Processors:\n    - {internalId: n1, kind: K, options: {Query: select 1}}\n");
    std::string ok = (d.path / "ok.yaml").string();
    touch(ok, kValidDesk);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(kivo::cli::runLint(LintRun({ok, warn}).inv(), false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Summary: 0 error(s), 1 warning(s) across 2 file(s)."), std::string::npos) << out;

    testing::internal::CaptureStdout();
    auto strict = kivo::cli::runLint(LintRun({warn}).inv(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(strict);
    EXPECT_EQ(kivo::exitCodeOf(strict.error()), kivo::ExitUsage);
    EXPECT_EQ(strict.error().text(), "1 warning(s) across 1 file(s) (--strict)");

    testing::internal::CaptureStdout();
    auto errors = kivo::cli::runLint(LintRun({(d.path / "missing.yaml").string(), ok}).inv(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(errors);
    EXPECT_EQ(kivo::exitCodeOf(errors.error()), kivo::ExitLint);
    EXPECT_EQ(errors.error().text(), "1 error(s) across 2 file(s)");
}

}  // namespace
