#include "sync/streamdiff.hpp"

#include <functional>
#include <mutex>
#include <system_error>

#include "core/thread.hpp"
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
    parallel::Thread other;
    try {
        other = parallel::Thread(f);
    } catch (const std::system_error&) {
        g();
        f();
        return;
    }
    g();
}

// A side's listing and its hash, made at once, each from a reading of its own.
bool readBoth(const Read& read, size_t sizeHint, Side side) {
    bool listed = false, hashed = false;
    atOnce([&] { hashed = readPart(Part::Hash, read, sizeHint, side); },
           [&] { listed = readPart(Part::Listing, read, sizeHint, side); });
    return listed && hashed;
}

// STATE's documents, with the entry they come in.
bool readState(const workspace::Workspace& ws, const kinds::resourceRef& ref,
               std::optional<workspace::StateEntry>& entry, Side side) {
    auto text = ws.ReadState(ref.Kind, ref.ID);
    if (!text) return false;
    // Each reading decodes the entry; the last one to finish keeps it.
    std::mutex kept;
    return readBoth([&](json::Events& header, json::Events& body) {
        auto read = workspace::Workspace::StreamState(*text, header, body);
        if (!read) return false;
        std::lock_guard lock(kept);
        entry = std::move(read);
        return true;
    }, text->size(), side);
}

// WORKING's documents, from its lines split once.
bool readWorking(const std::string& root, const std::string& path, Side side) {
    auto bytes = readWorkingFile(root, path);
    if (!bytes) return false;
    auto file = dualdoc::SplitFile::Split(*bytes);
    if (!file) return false;
    const size_t listingSize = 2 * bytes->size();  // a listing takes about twice the YAML
    return readBoth([&](json::Events& header, json::Events& body) { return file->Stream(header, body); },
                    listingSize, side);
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
