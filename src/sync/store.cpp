// Storing one resource read back from the server after a write: STATE,
// WORKING (with an optional first-line comment) and the index.
#include "sync/store.hpp"

#include "api/classify.hpp"
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/persist.hpp"
#include "sync/resource.hpp"
#include "sync/serverdoc.hpp"
#include "sync/tombstone.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

using api::classifyAPIErr;

std::int64_t createdID(const api::MutationResponse& m) {
    // A negative envelope id gives 0 at once; only an id of exactly 0 leads to the search in the
    // header.
    if (m.resource.id < 0) return 0;
    if (m.resource.id != 0) return m.resource.id;
    const json::Value* header = memberFold(m.data, "header");
    const json::Value* id = header ? memberFold(*header, "id") : nullptr;
    if (!id) return 0;
    // payloadID is handed a fresh object with the exact key "id", whatever case the answer's key
    // had.
    auto n = payloadID(json::Value{{"id", *id}});
    return n ? *n : 0;
}

std::string degradedSlugWarning(const std::string& kind, const json::Value& body, const std::string& slug,
                                std::int64_t id) {
    const json::Value* nome = json::member(body, "nome");
    if (!nome || !nome->is_string()) return {};
    std::string name = text::trimSpace(nome->get<std::string>());
    // A name of one or two characters has a short slug by nature, so it is not reported.
    if (name.empty() || text::charCount(name) <= 2) return {};
    // The name "R&D" has three characters but gives the slug "rd", so it is warned about; "A & B"
    // gives "a-b" and is not.
    if (slug != "untitled" && slug.size() >= 3) return {};
    return fmt::format("warning: name {} produced a degraded slug {}; {}/{}--{}.yaml may not match the resource intent",
                       text::quote(name), text::quote(slug), kindFolder(kind), slug, id);
}

Status prependFileLine(const std::string& root, const std::string& path, const std::string& line) {
    // One line: a line break inside it would turn the rest into YAML.
    std::string_view body = line;
    // A single closing line feed is allowed and left out of the check; a second one, or a carriage
    // return, is refused.
    if (body.ends_with("\n")) body.remove_suffix(1);
    if (body.find_first_of("\r\n") != std::string_view::npos) {
        return fail(errorf("first line {} spans several lines", text::quote(line)));
    }
    std::string full = path.starts_with("/") ? path : root + "/" + path;
    auto old = fsutil::readFile(full);
    // The file must already exist: a failed read ends the call before anything is written.
    if (!old) return fail(old.error());
    std::string content = line;
    if (!content.ends_with("\n")) content += '\n';
    content += *old;
    // Paths under root go through writeWorkingFile; an absolute path bypasses it and is replaced
    // directly.
    if (!path.starts_with("/")) return writeWorkingFile(root, path, content);
    return fsutil::replaceFile(full, content, 0644);
}

Result<workspace::StateEntry> loadStateOrHint(const workspace::Workspace& ws, const resourceRef& ref) {
    auto entry = ws.LoadState(ref.Kind, ref.ID);
    // Only a missing entry gets the advice to fetch. Other read errors are returned unchanged,
    // since their cause lies elsewhere.
    if (!entry && entry.error().is(workspace::ErrStateNotFound)) {
        return fail(newExitf(ExitNotFound, "no STATE entry for {}; run `kivo fetch {}` first", ref.String(),
                             ref.String()));
    }
    return entry;
}

Result<workspace::StateEntry> fetchAndStoreOne(api::Context ctx, const api::Client& client,
                                               const workspace::Workspace& ws, const std::string& kind,
                                               std::int64_t id, const std::string& comment) {
    std::string refText = fmt::format("{}:{}", kind, id);
    // createdID gives 0 when an answer names no resource, so such an id stops here before a
    // request is sent.
    if (id <= 0) return fail(errorf("get {} after create: invalid id", refText));
    json::Value answer;
    auto r = client.Send(ctx, {.method = "GET", .path = kinds::detailPath(kind, id), .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), fmt::format("get {} after create", refText)));
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), fmt::format("decode {}", refText)));

    // The hash covers one object with "header" and "body", the same shape hashYAML builds from a
    // WORKING file. Changing it on one side only would make equal content compare as different.
    json::Value whole = {{"header", doc->Header}, {"body", doc->Body}};
    auto hash = canonical::Hash(whole);
    if (!hash) return fail(hash.error());
    std::string slug = deriveSlug(kind, doc->Body, doc->Header);
    // The warning is advice only: it goes to stderr and the resource is stored under that slug all
    // the same.
    if (std::string w = degradedSlugWarning(kind, doc->Body, slug, id); !w.empty()) {
        std::fprintf(stderr, "%s\n", w.c_str());
    }
    // The path follows the slug of the document just read, so a rename on the server leads to a
    // new path.
    std::string path = workingPath(kind, slug, id);

    // The STATE the current WORKING file was written from decides whether
    // the file holds local edits; such a file is kept, whatever the server
    // changed (its name included).
    auto prior = priorEntry(ws, kind, id);
    // Without a prior entry a null pointer is passed, as for a resource stored here for the first
    // time.
    auto stored = reprojectWorking(ws, newStateEntry(kind, id, *hash, doc->Header, doc->Body, path),
                                   prior ? &*prior : nullptr, EditedWorking::Keep, comment);
    if (!stored) return fail(stored.error());
    (void)dropTombstone(ws, kind, id);
    // The index is updated last and as best effort: failing to load or save it does not fail the
    // call, because the resource is already stored. It records the stored entry's linkPath, not
    // the path computed above, so that it agrees with STATE.
    if (auto idx = ws.LoadIndex()) {
        recordIndexPath(*idx, kind, id, stored->linkPath);
        (void)ws.SaveIndex(*idx);
    }
    return stored;
}

}  // namespace kivo::sync
