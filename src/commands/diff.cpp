// kivo diff: WORKING / STATE / SERVER compared on canonical data, shown as a
// full line listing of their indented JSON.
#include <optional>
#include <utility>
#include <vector>

#include "canonical/canonical.hpp"
#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/fsutil.hpp"
#include "core/heap.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/complete.hpp"
#include "sync/linediff.hpp"
#include "sync/resource.hpp"
#include "sync/serverdoc.hpp"
#include "sync/streamdiff.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

// The outcome of one comparison. The two listing pointers are borrowed from whoever made the
// listings, so that owner must outlive this value. They stay null when the hashes match, and
// readers test both before using them.
struct docDiff {
    bool Equal = false;
    std::string HashLeft;
    std::string HashRight;
    // When they differ, the two listings the line listing is made of, made
    // only where it is shown (never held whole in text).
    const LinedText* leftLines = nullptr;
    const LinedText* rightLines = nullptr;

    json::Record toJSON() const {
        json::Record r;
        r["equal"] = Equal;
        r["hashLeft"] = HashLeft;
        r["hashRight"] = HashRight;
        // The diff text is computed here, on demand, so an equal comparison has no "unified" key
        // at all.
        if (leftLines && rightLines) r["unified"] = unifiedDiff(*leftLines, *rightLines);
        return r;
    }
};

using OptDoc = std::optional<dualdoc::Document>;
using Scoped = std::optional<json::Value>;

// The part of a document that is compared: {"header", "body"}, or the value
// at the dotted field path (none when the path leads nowhere). The document
// is taken apart, not copied.
Scoped scopeForFilter(OptDoc doc, const std::string& field) {
    if (!doc) return std::nullopt;
    json::Value v = json::Value::object();
    // The wrapper object makes every path start at "header" or "body": "body.nodes" finds the
    // nodes, while a bare "nodes" finds nothing.
    v["header"] = std::move(doc->Header);
    v["body"] = std::move(doc->Body);
    if (field.empty()) return v;
    json::Value* cur = &v;
    for (const auto& part : text::split(field, '.')) {
        // Only objects can be stepped into. If body.nodes is an array, "body.nodes.0" gives none
        // rather than its first element.
        if (!cur->is_object()) return std::nullopt;
        auto it = cur->find(part);
        if (it == cur->end()) return std::nullopt;
        cur = &*it;
    }
    // cur points into the local v, so the selected subtree is moved out before v and the rest of
    // the document are destroyed.
    return std::move(*cur);
}

std::string prettyJSON(const Scoped& v) {
    if (!v) return "null";
    return json::write(*v, {.indent = 2, .escapeHTML = true});
}

// One side of the comparisons: its hash, then its listing once a
// comparison that differs needs it (the document itself is let go by then).
struct ComparedDoc {
    // Filled until compareDocs sets it aside; afterwards only the hash and any listing remain
    // usable.
    Scoped value;
    std::string hash;
    std::optional<LinedText> lines;

    // An absent value is hashed as a default-constructed one, so two sides where the path leads
    // nowhere get the same hash and compare as equal.
    explicit ComparedDoc(Scoped v) : value(std::move(v)) {
        static const json::Value kNone;
        // Hashed where it is: value_or would copy the whole tree.
        hash = canonical::Hash(value ? *value : kNone).value_or("");
    }
};

// A comparison of two sides, and where its outcome goes.
struct Comparison {
    // All three pointers are borrowed and must stay valid through compareDocs. The same side may
    // appear in several comparisons, but each needs its own into, which is overwritten.
    ComparedDoc* left;
    ComparedDoc* right;
    std::optional<docDiff>* into;
};

// A document that is done with: its tree is only let go when the process
// ends, which takes it back whole, instead of node by node (milliseconds for
// a large flow).
void keepUntilExit(Scoped& v) {
    // The vector is allocated with new and never deleted, so no static destructor walks the trees
    // at exit. Appending takes no lock, so callers must stay on one thread.
    static auto* const kept = new std::vector<json::Value>();
    if (v) kept->push_back(std::move(*v));
    v.reset();
}

// Runs the comparisons: each side is hashed once and written out once, and
// every document is set aside before the listings are computed.
void compareDocs(const std::vector<Comparison>& comparisons) {
    // This pass must finish before any value is set aside, because a listing is written from the
    // value. A side that differs in two comparisons, such as STATE against both WORKING and
    // SERVER, is rendered only the first time.
    for (const auto& c : comparisons) {
        if (c.left->hash == c.right->hash) continue;
        for (ComparedDoc* d : {c.left, c.right}) {
            if (!d->lines) d->lines.emplace(prettyJSON(d->value));
        }
    }
    // A side shared by two comparisons gets here twice; the second call finds its value already
    // empty and does nothing.
    for (const auto& c : comparisons) keepUntilExit(c.left->value), keepUntilExit(c.right->value);
    for (const auto& c : comparisons) {
        docDiff& d = c.into->emplace();
        d.HashLeft = c.left->hash;
        d.HashRight = c.right->hash;
        d.Equal = d.HashLeft == d.HashRight;
        // These point into the ComparedDoc objects, so the caller has to keep both sides alive
        // until the result has been reported.
        if (!d.Equal) d.leftLines = &*c.left->lines, d.rightLines = &*c.right->lines;
    }
}

namespace {

enum class ReadOutcome { Ok, Missing };

// A file that does not exist is a successful Missing with out left untouched; other read failures
// and parse failures are errors.
Result<ReadOutcome> readWorkingDoc(const std::string& root, const std::string& path, OptDoc& out) {
    auto bytes = sync::readWorkingFile(root, path);
    if (!bytes) {
        if (bytes.error().is(fsutil::ErrNotExist)) return ReadOutcome::Missing;
        return fail(bytes.error());
    }
    auto doc = dualdoc::ParseBytes(*bytes);
    if (!doc) return fail(doc.error());
    out = std::move(*doc);
    return ReadOutcome::Ok;
}

std::string short8(const std::string& h) { return h.substr(0, 8); }

// A comparison that was not run prints nothing, which is different from one that ran and came out
// clean.
void printSection(const Output& out, const std::string& title, const std::optional<docDiff>& d) {
    if (!d) return;
    if (d->Equal) return out.print("{}: clean (hash {})\n\n", title, short8(d->HashLeft));
    // The arrow runs from left to right, not in title order: "WORKING vs STATE" shows the STATE
    // hash first and "WORKING vs SERVER" the SERVER hash first.
    out.print("{}:\n  hash {} {} {}\n", title, short8(d->HashLeft), ours(glyph("→", "->")), short8(d->HashRight));
    if (d->leftLines && d->rightLines) {
        // The diff is handed to the output piece by piece, so a long one is never gathered into
        // one string.
        unifiedDiff(*d->leftLines, *d->rightLines, [&](std::string_view piece) { out.lines(piece); });
    }
    out.text("\n");
}

// A comparison that was not run becomes JSON null, so its key is still present in the report.
json::Record diffJSON(const std::optional<docDiff>& d) { return d ? d->toJSON() : json::Record(nullptr); }

struct DiffOptions {
    bool includeRemote = false;
    std::string field;
};

Status report(Invocation& inv, const kinds::resourceRef& ref, const std::string& linkPath, bool workingMissing,
              const std::optional<docDiff>& wVsS, const std::optional<docDiff>& sVsR,
              const std::optional<docDiff>& wVsR);

// Takes one of two routes to report: a streamed comparison for the plain WORKING against STATE
// case, or whole documents when a field or the server is involved, or when streaming declines.
Status runDiff(Invocation& inv, const DiffOptions& o) {
    heap::growInLargeSteps();
    heap::shareAcrossThreads();
    const std::vector<std::string>& args = inv.args();
    if (args.empty()) {
        return fail(Error("missing resource (e.g. `kivo diff flow:42`); run `kivo status` for a workspace overview"));
    }
    // The command is registered without an argument limit, so the count is enforced here, where no
    // argument at all gets its own hint.
    if (args.size() > 1) return fail(errorf("accepts exactly 1 resource; got {}", args.size()));
    auto root = inv.workspaceRoot();
    if (!root) return fail(root.error());
    auto ref = inv.ref(args[0]);
    if (!ref) return fail(ref.error());
    auto wsOr = inv.workspace();
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    if (o.field.empty() && !o.includeRemote) {
        // WORKING against STATE, whole: read without building either tree.
        sync::StreamedSides sides;
        // A false return is not an error: nothing has been reported yet, and the document route
        // below starts over and raises whatever error applies.
        if (sync::readSidesStreamed(ws, *root, *ref, sides)) {
            docDiff d{.Equal = sides.stateHash == sides.workingHash,
                      .HashLeft = sides.stateHash,
                      .HashRight = sides.workingHash};
            // The listings belong to sides, which is why report is called inside this block, while
            // sides is still alive.
            if (!d.Equal) d.leftLines = &*sides.state, d.rightLines = &*sides.working;
            return report(inv, *ref, sides.linkPath, false, d, std::nullopt, std::nullopt);
        }
    }
    auto entry = ws.LoadState(ref->Kind, ref->ID);
    if (!entry) {
        if (entry.error().is(workspace::ErrStateNotFound)) {
            return fail(newExitf(ExitNotFound, "no STATE entry for {}", ref->String()));
        }
        return fail(entry.error());
    }
    OptDoc working;
    // The outcome is only examined after the server fetch, so a client or fetch error is returned
    // ahead of a failure to read WORKING.
    auto readOutcome = readWorkingDoc(*root, entry->linkPath, working);

    OptDoc server;
    if (o.includeRemote) {
        auto client = inv.client();
        if (!client) return fail(client.error());
        auto s = fetchServerDoc(**client, ws, *ref);
        if (!s) return fail(s.error());
        server = std::move(*s);
    }
    if (!readOutcome) return fail(wrap(readOutcome.error(), fmt::format("read WORKING {}", entry->linkPath)));
    bool workingMissing = *readOutcome == ReadOutcome::Missing;

    // A header or body that is not an object, null for instance, is compared as {}. Objects are
    // moved out, so entry's payload must not be read after this; its linkPath still is.
    auto objectOrEmpty = [](json::Value& v) { return v.is_object() ? std::move(v) : json::Value::object(); };
    ComparedDoc state(scopeForFilter(dualdoc::Document{objectOrEmpty(entry->payload.header),
                                                       objectOrEmpty(entry->payload.body)},
                                     o.field));
    ComparedDoc workingPart(scopeForFilter(std::move(working), o.field));
    ComparedDoc serverPart(scopeForFilter(std::move(server), o.field));
    // Those not queued below stay empty. Without --include-remote only wVsS can be filled; with it
    // and a missing WORKING file, only sVsR is.
    std::optional<docDiff> wVsS, sVsR, wVsR;
    std::vector<Comparison> comparisons;
    // The left side is the baseline and the right side the one shown as changed, so WORKING is on
    // the right whenever it takes part.
    if (!workingMissing) comparisons.push_back({&state, &workingPart, &wVsS});
    if (o.includeRemote) {
        comparisons.push_back({&state, &serverPart, &sVsR});
        if (!workingMissing) comparisons.push_back({&serverPart, &workingPart, &wVsR});
    }
    compareDocs(comparisons);
    return report(inv, *ref, entry->linkPath, workingMissing, wVsS, sVsR, wVsR);
}

Status report(Invocation& inv, const kinds::resourceRef& ref, const std::string& linkPath, bool workingMissing,
              const std::optional<docDiff>& wVsS, const std::optional<docDiff>& sVsR,
              const std::optional<docDiff>& wVsR) {
    // A missing WORKING file counts as a difference by itself, even if STATE and SERVER agree.
    // Comparisons that were not run do not count.
    bool hasDiff = workingMissing;
    for (const auto* d : {&wVsS, &sVsR, &wVsR}) hasDiff = hasDiff || (*d && !(*d)->Equal);

    const Output& out = inv.out();
    if (out.json()) {
        json::Record data;
        data["hasDiff"] = hasDiff;
        data["stateVsServer"] = diffJSON(sVsR);
        data["workingMissing"] = workingMissing;
        data["workingVsServer"] = diffJSON(wVsR);
        data["workingVsState"] = diffJSON(wVsS);
        out.envelope("diff", resourceRefOf(ref.Kind, ref.ID), data);
    } else {
        out.print("Resource: {}\nWORKING:  {}\n\n", ref.String(), linkPath);
        // The text report ends with this notice; a STATE against SERVER result is then carried by
        // the JSON form only.
        if (workingMissing) {
            out.print("{} WORKING file is missing (resource is locally deleted).\n", ours(glyph("✗", "[!]")));
        } else {
            printSection(out, "WORKING vs STATE", wVsS);
            printSection(out, "STATE vs SERVER", sVsR);
            printSection(out, "WORKING vs SERVER", wVsR);
        }
    }
    // The differences are already printed, so the failure serves to give the exit status 1 that
    // the help text promises.
    if (hasDiff) return fail(newSilentExit(ExitGeneral));
    return {};
}

}  // namespace

void registerDiffCommand(Command& root) {
    // The flags below write into this object after this function has returned; the handler's
    // captured shared_ptr keeps it alive until then.
    auto o = std::make_shared<DiffOptions>();
    Command& c = addCommand(root,
                            {.use = "diff <resource>",
                             .shortHelp = "Show diff between WORKING / STATE / SERVER",
                             .longHelp = "Show diff between WORKING / STATE / SERVER.\n\n"
                                         "The comparison is made on canonical data: key order, quoting and comments\n"
                                         "never show. Exit status 0 means no difference, 1 a difference.\n\n"
                                         "Examples:\n"
                                         "  kivo diff flows/daily-sales--48241.yaml\n"
                                         "  kivo diff flow:48241 --include-remote --field body.nodes",
                             .maxArgs = -1},
                            [o](Invocation& inv) { return runDiff(inv, *o); });
    c.completeArgs = workspaceCompleter(sync::completeResourceRefs);
    c.app->addFlag("--include-remote", o->includeRemote, "also GET the server (3-way diff)");
    c.app->addOption("--field", o->field, "limit diff to a specific JSON path prefix (e.g. body.nodes)");
}

}  // namespace kivo::cli
