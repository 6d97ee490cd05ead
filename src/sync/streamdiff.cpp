#include "sync/streamdiff.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <system_error>
#include <thread>

#include "core/jsonrecording.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/listing.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace {

using Part = SideListing::Part;
using Read = std::function<bool(json::Events&, json::Events&)>;

// One side's outcome: its hash and its listing by line.
struct Side {
    std::string& hash;
    std::optional<LinedText>& lines;
};

// Makes the parts of a side: read hands the side's two documents to the
// receivers it is given, once for all the parts.
bool readParts(std::span<const Part> parts, const Read& read, size_t sizeHint, Side side) {
    std::optional<SideListing> listing, hash;
    for (Part part : parts) (part == Part::Hash ? hash : listing).emplace(part, sizeHint);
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
        auto h = hash->finish();
        if (!h) return false;
        side.hash = std::move(*h);
    }
    if (listing) {
        auto text = listing->finish();
        if (!text) return false;
        side.lines.emplace(std::move(*text));
    }
    return true;
}

// Runs f on a thread of its own and g on this one; returns when both are
// done. Where no thread can be started, g runs first, then f (f may wait for
// what g does, never the other way).
template <class F, class G>
void atOnce(F f, G g) {
    std::jthread other;
    try {
        other = std::jthread(f);
    } catch (const std::system_error&) {
        g();
        f();
        return;
    }
    g();
}

constexpr Part kListing[] = {Part::Listing};
constexpr Part kHash[] = {Part::Hash};
constexpr Part kBoth[] = {Part::Listing, Part::Hash};

// STATE keeps its members in the tree's order: one reading makes both parts.
bool readState(const workspace::Workspace& ws, const kinds::resourceRef& ref,
               std::optional<workspace::StateEntry>& entry, Side side) {
    auto text = ws.ReadState(ref.Kind, ref.ID);
    if (!text) return false;
    return readParts(kBoth, [&](json::Events& header, json::Events& body) {
        entry = workspace::Workspace::StreamState(*text, header, body);
        return entry.has_value();
    }, text->size(), side);
}

// The writer lays WORKING out in its natural order, which is often the
// tree's too: the listing and the hash are made at once from the events as
// they come, which fails where they come out of that order. Meanwhile the
// events are recorded, to be handed on sorted for what failed; the
// recording stops once both made it.
bool readWorking(const std::string& root, const std::string& path, Side side) {
    auto bytes = readWorkingFile(root, path);
    if (!bytes) return false;
    const Read streamed = [&](json::Events& header, json::Events& body) {
        return dualdoc::StreamBytes(*bytes, header, body);
    };
    const size_t listingSize = 2 * bytes->size();  // a listing takes about twice the YAML
    const auto lines = static_cast<size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
    json::Recording header(16, 4096), body(3 * lines, bytes->size());  // about three events a line
    bool listed = false, hashed = false, recorded = false;
    atOnce([&] { recorded = streamed(header, body); },
           [&] {
               atOnce([&] { hashed = readParts(kHash, streamed, listingSize, side); },
                      [&] { listed = readParts(kListing, streamed, listingSize, side); });
               if (listed && hashed) header.cancel(), body.cancel();
           });
    if (listed && hashed) return true;
    if (!recorded) return false;
    const Read sorted = [&](json::Events& h, json::Events& b) { return header.replaySorted(h) && body.replaySorted(b); };
    atOnce([&] { hashed = hashed || readParts(kHash, sorted, listingSize, side); },
           [&] { listed = listed || readParts(kListing, sorted, listingSize, side); });
    return listed && hashed;
}

}  // namespace

bool readSidesStreamed(const workspace::Workspace& ws, const std::string& root, const kinds::resourceRef& ref,
                       StreamedSides& out) {
    // The WORKING file the end of the entry names is read while the entry is.
    const std::optional<std::string> guess = ws.GuessLinkPath(ref.Kind, ref.ID);
    std::optional<workspace::StateEntry> entry;
    bool state = false, working = false;
    atOnce([&] { state = readState(ws, ref, entry, {out.stateHash, out.state}); },
           [&] { working = guess && readWorking(root, *guess, {out.workingHash, out.working}); });
    if (!state || entry->linkPath.empty()) return false;
    if (guess != entry->linkPath) working = readWorking(root, entry->linkPath, {out.workingHash, out.working});
    out.linkPath = entry->linkPath;
    return working;
}

}  // namespace kivo::sync
