// kivo diff: WORKING / STATE / SERVER compared on canonical data, shown as a
// full line listing of their indented JSON.
#include <optional>
#include <span>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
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
#include "core/jsonrecording.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/complete.hpp"
#include "sync/linediff.hpp"
#include "sync/listing.hpp"
#include "sync/resource.hpp"
#include "sync/serverdoc.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

struct docDiff {
    bool Equal = false;
    std::string HashLeft;
    std::string HashRight;
    std::string Unified;
    // Or the two listings it is made of, made into the listing only where it
    // is shown (never held whole in text).
    const LinedText* leftLines = nullptr;
    const LinedText* rightLines = nullptr;

    json::Record toJSON() const {
        json::Record r;
        r["equal"] = Equal;
        r["hashLeft"] = HashLeft;
        r["hashRight"] = HashRight;
        if (leftLines && rightLines && !Equal) {
            r["unified"] = unifiedDiff(*leftLines, *rightLines);
        } else if (!Unified.empty()) {
            r["unified"] = Unified;
        }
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
    v["header"] = std::move(doc->Header);
    v["body"] = std::move(doc->Body);
    if (field.empty()) return v;
    json::Value* cur = &v;
    for (const auto& part : text::split(field, '.')) {
        if (!cur->is_object()) return std::nullopt;
        auto it = cur->find(part);
        if (it == cur->end()) return std::nullopt;
        cur = &*it;
    }
    return std::move(*cur);
}

std::string prettyJSON(const Scoped& v) {
    if (!v) return "null";
    return json::write(*v, {.indent = 2, .escapeHTML = true});
}

// One side of the comparisons: its hash, then its listing text once a
// comparison that differs needs it (the document itself is let go by then).
struct ComparedDoc {
    Scoped value;
    std::string hash;
    std::string listing;
    bool listed = false;

    explicit ComparedDoc(Scoped v) : value(std::move(v)) {
        static const json::Value kNone;
        // Hashed where it is: value_or would copy the whole tree.
        hash = canonical::Hash(value ? *value : kNone).value_or("");
    }
};

// A comparison of two sides, and where its outcome goes.
struct Comparison {
    ComparedDoc* left;
    ComparedDoc* right;
    std::optional<docDiff>* into;
};

// A document that is done with: its tree is only let go when the process
// ends, which takes it back whole, instead of node by node (milliseconds for
// a large flow).
void keepUntilExit(Scoped& v) {
    static auto* const kept = new std::vector<json::Value>();
    if (v) kept->push_back(std::move(*v));
    v.reset();
}

// Runs the comparisons: each side is hashed once and written out once, and
// every document is set aside before the listings are computed.
void compareDocs(const std::vector<Comparison>& comparisons) {
    for (const auto& c : comparisons) {
        if (c.left->hash == c.right->hash) continue;
        for (ComparedDoc* d : {c.left, c.right}) {
            if (!d->listed) d->listing = prettyJSON(d->value);
            d->listed = true;
        }
    }
    for (const auto& c : comparisons) keepUntilExit(c.left->value), keepUntilExit(c.right->value);
    for (const auto& c : comparisons) {
        docDiff& d = c.into->emplace();
        d.HashLeft = c.left->hash;
        d.HashRight = c.right->hash;
        d.Equal = d.HashLeft == d.HashRight;
        if (!d.Equal) d.Unified = unifiedDiff(c.left->listing, c.right->listing);
    }
}

namespace {

enum class ReadOutcome { Ok, Missing };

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

void printSection(const Output& out, const std::string& title, const std::optional<docDiff>& d) {
    if (!d) return;
    if (d->Equal) return out.print("{}: clean (hash {})\n\n", title, short8(d->HashLeft));
    out.print("{}:\n  hash {} {} {}\n", title, short8(d->HashLeft), ours(glyph("→", "->")), short8(d->HashRight));
    if (d->leftLines && d->rightLines) {
        unifiedDiff(*d->leftLines, *d->rightLines, [&](std::string_view piece) { out.lines(piece); });
    } else {
        out.lines(d->Unified);
    }
    out.text("\n");
}

json::Record diffJSON(const std::optional<docDiff>& d) { return d ? d->toJSON() : json::Record(nullptr); }

// WORKING against STATE with each side read straight into its listing and
// hash, no tree of either built, the four on threads at once. nullopt when a
// side cannot be read that way (missing, damaged, or laid out otherwise than
// kivo writes it): the trees are then built, with their errors.
struct Streamed {
    std::string linkPath;
    docDiff diff;
};

// One side: its hash and its listing split into lines, each made by a
// reading of its own.
struct ReadSide {
    std::optional<std::string> hash;
    std::optional<LinedText> lines;
};

// Makes the parts of a side: read hands the side's two documents to the
// receivers it is given, once for all of them.
bool readParts(std::span<const SideListing::Part> parts, const std::function<bool(json::Events&, json::Events&)>& read,
               size_t sizeHint, ReadSide& side) {
    std::optional<SideListing> listing, hash;
    for (SideListing::Part part : parts) (part == SideListing::Part::Hash ? hash : listing).emplace(part, sizeHint);
    bool ok = false;
    if (listing && hash) {
        json::Tee header(listing->header(), hash->header()), body(listing->body(), hash->body());
        ok = read(header, body);
    } else {
        SideListing& only = listing ? *listing : *hash;
        ok = read(only.header(), only.body());
    }
    if (!ok) return false;
    if (hash) {
        side.hash = hash->finish();
        if (!side.hash) return false;
    }
    if (listing) {
        auto text = listing->finish();
        if (!text) return false;
        side.lines.emplace(std::move(*text));
    }
    return true;
}

// Runs f on a thread of its own and g on this one; returns when both are done.
template <class F, class G>
void atOnce(F&& f, G&& g) {
    std::jthread other(std::forward<F>(f));
    g();
}

// The two sides are read into left and right, which the outcome refers to.
std::optional<Streamed> workingVsStateStreamed(const workspace::Workspace& ws, const std::string& root,
                                               const kinds::resourceRef& ref, ReadSide& left, ReadSide& right) {
    using Part = SideListing::Part;
    // The WORKING file the end of the entry names is read while the entry is.
    std::optional<std::string> path = ws.GuessLinkPath(ref.Kind, ref.ID);
    std::optional<workspace::StateEntry> entry;
    bool done[4] = {};  // the listing and the hash of STATE, then of WORKING
    // The listing and the hash of each side are made by separate readings
    // of its text, at the same time.
    auto readState = [&] {
        auto text = ws.ReadState(ref.Kind, ref.ID);
        if (!text) return;
        // STATE keeps its members in the tree's order: one reading makes both.
        constexpr Part kBoth[] = {Part::Listing, Part::Hash};
        done[0] = done[1] = readParts(kBoth, [&](json::Events& header, json::Events& body) {
            entry = workspace::Workspace::StreamState(*text, header, body);
            return entry.has_value();
        }, text->size(), left);
    };
    auto readWorking = [&] {
        auto bytes = path ? sync::readWorkingFile(root, *path) : Result<std::string>(fail(Error("no path")));
        if (!bytes) return;
        auto streamed = [&](json::Events& header, json::Events& body) {
            return dualdoc::StreamBytes(*bytes, header, body);
        };
        // The writer lays WORKING out in its natural order, which is often
        // the tree's too. The listing is made from the events as they come,
        // which fails where they come out of that order; meanwhile they are
        // recorded, the hash made from them sorted, and the listing too once
        // the first way failed. A listing takes about twice the YAML.
        const size_t listingSize = 2 * bytes->size();
        const auto lines = static_cast<size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
        json::Recording header(16, 4096), body(3 * lines, bytes->size());  // about three events a line
        auto sorted = [&](json::Events& h, json::Events& b) { return header.replaySorted(h) && body.replaySorted(b); };
        constexpr Part kListing[] = {Part::Listing};
        constexpr Part kHash[] = {Part::Hash};
        std::atomic<int> direct{0};  // 1 once the listing is made as the events came, 2 when that failed
        atOnce(
            [&] {
                if (!streamed(header, body)) return;
                atOnce([&] { done[3] = readParts(kHash, sorted, listingSize, right); },
                       [&] {
                           direct.wait(0);
                           if (direct.load() == 2) done[2] = readParts(kListing, sorted, listingSize, right);
                       });
            },
            [&] {
                done[2] = readParts(kListing, streamed, listingSize, right);
                direct.store(done[2] ? 1 : 2);
                direct.notify_all();
            });
    };
    atOnce(readState, readWorking);
    if (!done[0] || !done[1] || entry->linkPath.empty()) return std::nullopt;
    if (path != entry->linkPath) {
        path = entry->linkPath;
        done[2] = done[3] = false;
        readWorking();
    }
    if (!done[2] || !done[3]) return std::nullopt;
    Streamed s{entry->linkPath, {}};
    s.diff.HashLeft = std::move(*left.hash);
    s.diff.HashRight = std::move(*right.hash);
    s.diff.Equal = s.diff.HashLeft == s.diff.HashRight;
    s.diff.leftLines = &*left.lines;
    s.diff.rightLines = &*right.lines;
    return s;
}

struct DiffOptions {
    bool includeRemote = false;
    std::string field;
};

Status report(Invocation& inv, const kinds::resourceRef& ref, const std::string& linkPath, bool workingMissing,
              const std::optional<docDiff>& wVsS, const std::optional<docDiff>& sVsR,
              const std::optional<docDiff>& wVsR);

Status runDiff(Invocation& inv, const DiffOptions& o) {
    heap::growInLargeSteps();
    heap::shareAcrossThreads();
    const std::vector<std::string>& args = inv.args();
    if (args.empty()) {
        return fail(Error("missing resource (e.g. `kivo diff flow:42`); run `kivo status` for a workspace overview"));
    }
    if (args.size() > 1) return fail(errorf("accepts exactly 1 resource; got {}", args.size()));
    auto root = inv.workspaceRoot();
    if (!root) return fail(root.error());
    auto ref = inv.ref(args[0]);
    if (!ref) return fail(ref.error());
    auto wsOr = inv.workspace();
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    if (o.field.empty() && !o.includeRemote) {
        ReadSide left, right;
        if (auto fast = workingVsStateStreamed(ws, *root, *ref, left, right)) {
            return report(inv, *ref, fast->linkPath, false, fast->diff, std::nullopt, std::nullopt);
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

    auto objectOrEmpty = [](json::Value& v) { return v.is_object() ? std::move(v) : json::Value::object(); };
    ComparedDoc state(scopeForFilter(dualdoc::Document{objectOrEmpty(entry->payload.header),
                                                       objectOrEmpty(entry->payload.body)},
                                     o.field));
    ComparedDoc workingPart(scopeForFilter(std::move(working), o.field));
    ComparedDoc serverPart(scopeForFilter(std::move(server), o.field));
    std::optional<docDiff> wVsS, sVsR, wVsR;
    std::vector<Comparison> comparisons;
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
        if (workingMissing) {
            out.print("{} WORKING file is missing (resource is locally deleted).\n", ours(glyph("✗", "[!]")));
        } else {
            printSection(out, "WORKING vs STATE", wVsS);
            printSection(out, "STATE vs SERVER", sVsR);
            printSection(out, "WORKING vs SERVER", wVsR);
        }
    }
    if (hasDiff) return fail(newSilentExit(ExitGeneral));
    return {};
}

}  // namespace

void registerDiffCommand(Command& root) {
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
