#include "sync/streamdiff.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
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

// Makes one part of a side: read hands the side's two documents to the
// receivers it is given.
bool readPart(Part part, const Read& read, size_t sizeHint, Side side) {
    SideListing listing(part, sizeHint);
    if (!read(listing.header(), listing.body())) return false;
    auto done = listing.finish();
    if (!done) return false;
    if (part == Part::Hash) {
        side.hash = std::move(*done);
    } else {
        side.lines.emplace(std::move(*done));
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

// STATE keeps its members in the tree's order: its listing and its hash are
// made at once, each by a reading of its own.
bool readState(const workspace::Workspace& ws, const kinds::resourceRef& ref,
               std::optional<workspace::StateEntry>& entry, Side side) {
    auto text = ws.ReadState(ref.Kind, ref.ID);
    if (!text) return false;
    auto part = [&](Part which, std::optional<workspace::StateEntry>& read) {
        return readPart(which, [&](json::Events& header, json::Events& body) {
            read = workspace::Workspace::StreamState(*text, header, body);
            return read.has_value();
        }, text->size(), side);
    };
    std::optional<workspace::StateEntry> other;
    bool listed = false, hashed = false;
    atOnce([&] { hashed = part(Part::Hash, entry); }, [&] { listed = part(Part::Listing, other); });
    return listed && hashed;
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
               atOnce([&] { hashed = readPart(Part::Hash, streamed, listingSize, side); },
                      [&] { listed = readPart(Part::Listing, streamed, listingSize, side); });
               if (listed && hashed) header.cancel(), body.cancel();
           });
    if (listed && hashed) return true;
    if (!recorded) return false;
    const Read sorted = [&](json::Events& h, json::Events& b) {
        return header.replaySorted(h) && body.replaySorted(b);
    };
    atOnce([&] { hashed = hashed || readPart(Part::Hash, sorted, listingSize, side); },
           [&] { listed = listed || readPart(Part::Listing, sorted, listingSize, side); });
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
