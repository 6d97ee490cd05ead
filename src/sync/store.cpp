// Storing one resource read back from the server after a write: STATE,
// WORKING (with an optional first-line comment) and the index.
#include "sync/store.hpp"

#include "api/classify.hpp"
#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/persist.hpp"
#include "sync/resource.hpp"
#include "sync/serverdoc.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

using api::classifyAPIErr;

std::int64_t createdID(const api::MutationResponse& m) {
    if (m.resource.id != 0) return m.resource.id;
    const json::Value* header = memberFold(m.data, "header");
    const json::Value* id = header ? memberFold(*header, "id") : nullptr;
    if (!id) return 0;
    return payloadID(json::Value{{"id", *id}});
}

std::string degradedSlugWarning(const std::string& kind, const json::Value& body, const std::string& slug,
                                std::int64_t id) {
    const json::Value* nome = json::member(body, "nome");
    if (!nome || !nome->is_string()) return {};
    std::string name = text::trimSpace(nome->get<std::string>());
    if (name.empty() || text::charCount(name) <= 2) return {};
    if (slug != "untitled" && slug.size() >= 3) return {};
    return fmt::format("warning: name {} produced a degraded slug {}; {}/{}--{}.yaml may not match the resource intent",
                       text::quote(name), text::quote(slug), kindFolder(kind), slug, id);
}

Status prependFileLine(const std::string& root, const std::string& path, const std::string& line) {
    std::string full = path.starts_with("/") ? path : root + "/" + path;
    auto old = fsutil::readFile(full);
    if (!old) return fail(old.error());
    std::string content = line;
    if (!content.ends_with("\n")) content += '\n';
    content += *old;
    return fsutil::writeFile(full, content);
}

Result<workspace::StateEntry> fetchAndStoreOne(api::Context ctx, const api::Client& client,
                                               const workspace::Workspace& ws, const std::string& kind,
                                               std::int64_t id, const std::string& comment) {
    std::string refText = fmt::format("{}:{}", kind, id);
    json::Value answer;
    auto r = client.Do(ctx, "GET", fmt::format("/{}/{}", kind, id), {}, {}, {}, &answer);
    if (!r) return fail(classifyAPIErr(r.error(), fmt::format("get {} after create", refText)));
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeResourceDoc(data ? *data : json::Value());
    if (!doc) return fail(wrap(doc.error(), fmt::format("decode {}", refText)));

    json::Value whole = {{"header", doc->Header}, {"body", doc->Body}};
    auto hash = canonical::Hash(whole);
    if (!hash) return fail(hash.error());
    std::string slug = deriveSlug(kind, doc->Body, doc->Header);
    if (std::string w = degradedSlugWarning(kind, doc->Body, slug, id); !w.empty()) {
        std::fprintf(stderr, "%s\n", w.c_str());
    }
    std::string path = workingPath(kind, slug, id);

    // A server-side name change moves the WORKING file to the new slug.
    if (auto prev = ws.LoadState(kind, id); prev && !prev->linkPath.empty() && prev->linkPath != path) {
        if (removeWorkingFile(ws.Root, prev->linkPath)) {
            std::fprintf(stderr, "note: %s renamed (server changed nome): %s -> %s\n", refText.c_str(),
                         prev->linkPath.c_str(), path.c_str());
        }
        if (auto idx = ws.LoadIndex()) {
            idx->pathToRef.erase(prev->linkPath);
            (void)ws.SaveIndex(*idx);
        }
    }

    workspace::StateEntry e =
        newStateEntry(kind, id, *hash, doc->Header, doc->Body, path);
    if (auto st = ws.SaveState(e); !st) return fail(st.error());
    if (auto st = projectToYaml(ws.Root, path, doc->Header, doc->Body); !st) return fail(st.error());
    if (!comment.empty()) {
        if (auto st = prependFileLine(ws.Root, path, comment); !st) return fail(st.error());
    }
    if (auto idx = ws.LoadIndex()) {
        idx->pathToRef[path] = {kind, id};
        idx->refToPath[refText] = path;
        (void)ws.SaveIndex(*idx);
    }
    return e;
}

}  // namespace kivo::sync
