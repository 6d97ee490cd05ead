// kivo lint.
#include "commands/lint/lint.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "commands/lint/lint_crossref.hpp"
#include "core/fsutil.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;

// Checks YAML files and reports the issues found in each. runLint resolves the targets, lints them
// on several threads into one result per file, and prints text or JSON before it turns the totals
// into an exit status. Each result keeps its issue list and its two counters in step by taking
// issues only through add, where anything that is not a warning counts as an error. One
// lintCrossRef is shared by the whole run: target resolution hands it the index when it has loaded
// one, and the worker threads then query it for flows and schedules.
void lintFileResult::add(lint::Issue issue) {
    if (issue.severity == lint::Severity::Warning) ++Warnings;
    else ++Errors;
    Issues.push_back(std::move(issue));
}

// The two counters are written even when they are zero, so a reader of the JSON can rely on them
// for a file without issues.
json::Record lintFileResult::toJSON() const {
    json::Record r;
    r["path"] = Path;
    if (!Kind.empty()) r["kind"] = Kind;
    if (!Issues.empty()) {
        json::Record list = json::Record::array();
        for (const auto& i : Issues) list.push_back(lint::issueToJson(i));
        r["issues"] = list;
    }
    r["errors"] = Errors;
    r["warnings"] = Warnings;
    return r;
}

namespace {

// Threads that lint files at once.
bool skippedFolder(const std::string& name) { return name == ".kivo" || name == ".git" || name == "node_modules"; }

// Looks at the text after the last dot and is case-sensitive: "flow.v2.yml" matches, "flow.YAML"
// does not.
bool yamlName(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    return ext == "yaml" || ext == "yml";
}

// Walks dir in lexical order, adding YAML files and skipping tool folders.
Status walkYAML(const fs::path& dir, std::vector<std::string>& out) {
    // The test sits at the top of the recursion, so it also covers the folder the walk starts
    // from: naming .kivo itself as an argument adds no files.
    if (skippedFolder(dir.filename().string())) return {};
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The error_code forms keep a failing folder from throwing. An error ends the loop, and the
    // check after it tells that apart from a normal end.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return fail(fsutil::fsError(ec));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : entries) {
        std::error_code sec;
        // Symbolic links to folders are not entered, which keeps a link to a parent folder from
        // recursing without end. A link whose own name ends in .yaml or .yml is still added as a
        // file.
        bool isDir = e.is_directory(sec) && !e.is_symlink(sec);
        if (isDir) {
            if (auto st = walkYAML(e.path().lexically_normal(), out); !st) return st;
        } else if (yamlName(e.path().filename().string())) {
            out.push_back(e.path().lexically_normal().string());
        }
    }
    return {};
}

// A folder path's last component, ignoring trailing slashes ("a/.kivo/").
fs::path cleanFolder(const std::string& p) {
    fs::path path(p);
    // A path with a trailing slash has an empty filename, which would slip past skippedFolder.
    // "a/.kivo/" becomes "a/.kivo", whose filename is ".kivo". The root path is left as it is.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

}  // namespace

// Arguments win over the workspace index, which is read only when there are none. Duplicates are
// kept, so a file named directly and also found through its folder is linted and counted twice.
Result<std::vector<std::string>> resolveLintTargets(Invocation& inv, lintCrossRef* xref) {
    const std::vector<std::string>& args = inv.args();
    std::vector<std::string> targets;
    if (!args.empty()) {
        for (const auto& raw : args) {
            std::string arg = text::trimSpace(raw);
            // One leading @ is removed before the comparison with "-", so "@-" means standard
            // input too.
            if (arg.starts_with("@")) arg.erase(0, 1);
            if (arg == "-") {
                targets.push_back(arg);  // standard input
                continue;
            }
            std::error_code ec;
            auto st = fs::status(arg, ec);
            if (ec || !fs::exists(st)) {
                // A path that does not exist stays a target: reading it fails later and becomes
                // that file's issue, so the other files are still linted. A folder that cannot be
                // walked, by contrast, ends the run.
                targets.push_back(arg);
            } else if (fs::is_directory(st)) {
                std::vector<std::string> found;
                fs::path start = cleanFolder(arg);
                if (auto w = walkYAML(start, found); !w) return fail(w.error());
                for (auto& f : found) targets.push_back(f);
            } else {
                // A file named directly is taken whatever its extension; the YAML name filter
                // applies only to folder walks.
                targets.push_back(arg);
            }
        }
        std::sort(targets.begin(), targets.end());
        return targets;
    }
    auto ws = inv.workspace();
    if (!ws) {
        // Only the missing workspace is reworded as a usage error, as file arguments would have
        // avoided it. Other workspace errors pass through unchanged.
        if (exitCodeOf(ws.error()) == ExitNoWorkspace)
            return fail(newExitf(ExitUsage,
                                 "kivo lint requires either file arguments or a workspace (run `kivo init` first)"));
        return fail(ws.error());
    }
    auto idx = (*ws)->LoadIndex();
    if (!idx) return fail(idx.error());
    for (const auto& [path, ref] : idx->pathToRef) targets.push_back((fs::path((*ws)->Root) / path).string());
    std::sort(targets.begin(), targets.end());
    // The index is moved away here, so the targets have to be collected from it first.
    if (xref) xref->adopt(*ws, std::move(*idx));
    return targets;
}

lintFileResult lintOneFile(const std::string& path) { return lintOneFile(path, fsutil::readFile(path)); }

lintFileResult lintOneFile(const std::string& path, const Result<std::string>& bytes) {
    return lintOneFile(path, bytes, nullptr);
}

// Failures to read, parse or validate become issues in the result and not errors of the call, so
// one bad file cannot stop the run.
lintFileResult lintOneFile(const std::string& path, const Result<std::string>& bytes, lintCrossRef* xref) {
    lintFileResult r;
    r.Path = path;
    if (!bytes) {
        r.add(lint::Issue{"/", "read file: " + bytes.error().text(), lint::Severity::Error});
        return r;
    }
    // Stays null when parsing fails, and that null is what keeps the cross-reference checks from
    // running on such a file.
    json::Value document;  // {"header", "body"} once the file parses
    kivo::Result<lint::Result> res;
    if (auto parsed = dualdoc::ParseBytes(*bytes)) {
        document = lint::documentOf(std::move(*parsed));
        res = lint::validateDocument("", document);
    } else {
        res = lint::parseFailure("", parsed.error());
    }
    if (!res) {
        r.add(lint::Issue{"/", res.error().text(), lint::Severity::Error});
        return r;
    }
    r.Kind = res->kind;
    for (auto& i : res->issues) r.add(std::move(i));
    // Runs even when validation has already found issues, so one run can report both sorts.
    if (xref && !document.is_null()) {
        if (r.Kind == "flow") {
            for (auto& i : xref->flowIssuesOf(document)) r.add(std::move(i));
        } else if (r.Kind == "schedule") {
            for (auto& i : xref->scheduleContextIssuesOf(document)) r.add(std::move(i));
        }
    }
    return r;
}

// Paths and messages carry what the files hold (member names, values): they
// are escaped for the terminal.
std::string printLintResults(const std::vector<lintFileResult>& results, bool glyphs) {
    std::string out;
    int errors = 0, warnings = 0;
    for (const auto& r : results) {
        errors += r.Errors;
        warnings += r.Warnings;
        std::string path = text::escapeControls(r.Path);
        if (r.Issues.empty()) {
            out += fmt::format("{} {}\n", glyphs ? "✓" : "[ok]", path);
            continue;
        }
        for (const auto& i : r.Issues) {
            // Warnings have the same mark in both modes; only the marks for errors and for valid
            // files depend on glyphs.
            std::string_view mark = i.severity == lint::Severity::Warning ? "!" : (glyphs ? "✗" : "[!]");
            out += fmt::format("{} {} [{}]: {}\n", mark, path, text::escapeControls(i.path),
                               text::escapeControls(i.message));
        }
    }
    if (errors == 0 && warnings == 0) {
        out += fmt::format("\nAll {} file(s) valid.\n", results.size());
    } else {
        out += fmt::format("\nSummary: {} error(s), {} warning(s) across {} file(s).\n", errors, warnings,
                           results.size());
    }
    return out;
}

Status runLint(Invocation& inv, bool strict) {
    const Output& out = inv.out();
    // Created before the targets are resolved so that it can adopt the index, and kept until all
    // files are linted because the threads use it.
    lintCrossRef xref(inv);
    auto targets = resolveLintTargets(inv, &xref);
    if (!targets) return fail(targets.error());
    // Having nothing to lint is a success, also under strict.
    if (targets->empty()) {
        if (out.json()) {
            json::Record data;
            data["status"] = "success";
            data["results"] = json::Record::array();
            out.envelope("lint", std::nullopt, data);
        } else {
            out.text("No tracked YAML files to lint.\n");
        }
        return {};
    }
    // "-" is standard input, read once however often it is named.
    std::optional<Result<std::string>> input;
    // Standard input is read before the threads start, since it can be consumed only once. Any
    // target equal to "-" then shares this content.
    if (std::find(targets->begin(), targets->end(), "-") != targets->end()) input = inv.readInput();
    // Files are linted on several threads; the report keeps the targets' order.
    std::vector<lintFileResult> results(targets->size());
    // The vector already has its full size and each index writes only its own slot, so the threads
    // need no lock for the results.
    parallel::forEach(targets->size(), parallel::fileWorkers(), [&](size_t i) {
        const std::string& t = (*targets)[i];
        results[i] = lintOneFile(t, t == "-" ? *input : fsutil::readFile(t), &xref);
    });
    int errors = 0, warnings = 0;
    for (const auto& r : results) {
        errors += r.Errors;
        warnings += r.Warnings;
    }
    if (out.json()) {
        json::Record data;
        // Two warnings and no errors give "warning", or "error" under strict, in line with the
        // exit status chosen below.
        data["status"] = errors > 0 || (strict && warnings > 0) ? "error" : (warnings > 0 ? "warning" : "success");
        data["errorCount"] = errors;
        data["warningCount"] = warnings;
        json::Record list = json::Record::array();
        for (const auto& r : results) list.push_back(r.toJSON());
        data["results"] = list;
        out.envelope("lint", std::nullopt, data);
    } else {
        out.text(printLintResults(results, useGlyphs()));
    }
    // The report goes out before a failure is returned, so that it comes ahead of the final error.
    out.flush();
    // Errors are tested first: a strict run with both errors and warnings ends with the lint
    // status, not the one for warnings.
    if (errors > 0) return fail(newExitf(ExitLint, "{} error(s) across {} file(s)", errors, results.size()));
    if (strict && warnings > 0)
        return fail(newExitf(ExitUsage, "{} warning(s) across {} file(s) (--strict)", warnings, results.size()));
    return {};
}

void registerLintCommand(Command& root) {
    // Shared between the flag binding and the handler, as both outlive this function.
    auto strict = std::make_shared<bool>(false);
    Command& c = addCommand(
        root,
        {.use = "lint [file...]",
         .shortHelp = "Validate dual-document YAML files against the v2 schemas",
         .longHelp =
             "Validate dual-document YAML files against the v2 schemas, offline.\n\n"
             "Schema layer: the embedded JSON Schema of the file's kind, chosen by header.kind, decides which\n"
             "keys are accepted, their types and the required fields. Semantic rules follow for flows (node\n"
             "inputs, the Temporal load contract) and apps and dashboards (widget info blocks); flows and\n"
             "schedules are also checked against the tables and flows of the workspace.\n\n"
             "With no arguments every WORKING file tracked by .kivo/index.json is linted. With arguments (with\n"
             "or without a leading @) only those paths are; folders are walked for .yaml and .yml files;\n"
             "- reads one document from standard input.\n\n"
             "Exit codes:\n"
             "  0  all files valid (warnings alone do not fail)\n"
             "  8  errors were found\n"
             "  2  warnings were found, with --strict\n\n"
             "Examples:\n"
             "  kivo lint flows/daily-sales--48241.yaml\n"
             "  kivo lint .\n"
             "  kivo lint flows schedules --strict",
         .minArgs = 0,
         .maxArgs = -1},
        [strict](Invocation& inv) { return runLint(inv, *strict); });
    c.app->addFlag("--strict", *strict, "treat warnings as errors (exit 2 if any warning is found)");
}

}  // namespace kivo::cli
