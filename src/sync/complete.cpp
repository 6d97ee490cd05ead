/*
 * Builds the completion candidates for a typed word from the index and the STATE of a workspace.
 * The colon decides the path: without one the word is matched against the kind prefixes, with one
 * against the index's references. The edited-file variant starts from that same result and puts
 * matching files in front of it. Read errors are not reported; they only lead to fewer candidates.
 */
#include "sync/complete.hpp"

#include <algorithm>

#include "core/fsutil.hpp"
#include "sync/resource.hpp"
#include "sync/scan.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

namespace {

// "daily-sales" of "flows/daily-sales--48242.yaml".
std::string describePath(const std::string& path) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole path is the name.
    // The last "--" is the one that counts, and a name without it keeps its extension.
    std::string name = path.substr(path.rfind('/') + 1);
    if (auto dash = name.rfind("--"); dash != std::string::npos) name.resize(dash);
    return name;
}

}  // namespace

Completion completeResourceRefs(const std::string& root, const std::string& partial) {
    Completion out;
    auto colon = partial.find(':');
    if (colon == std::string::npos) {
        out.mode = Completion::NoSpace;
        for (const auto& kind : syncKinds()) {
            if (kind.starts_with(partial)) out.candidates.push_back({kind + ":", ""});
        }
        return out;
    }
    out.mode = Completion::NoFiles;
    std::string kind = normalizeKind(partial.substr(0, colon));
    auto idx = workspace::Open(root).LoadIndex();
    if (!idx) return out;
    std::vector<std::pair<std::int64_t, std::string>> ids;
    const std::string prefix = kind + ":";
    for (const auto& [ref, path] : idx->refToPath) {
        if (!ref.starts_with(prefix)) continue;
        auto id = ref.substr(prefix.size());
        // The lookup uses the normalised kind, but the candidate repeats the prefix as typed, so
        // that it still begins with the user's word. "flow:48" keeps the id 48242 and drops 51000.
        std::string typed = partial.substr(0, colon + 1) + id;
        if (!typed.starts_with(partial)) continue;
        ids.emplace_back(std::strtoll(id.c_str(), nullptr, 10), path);
    }
    // Sorted by the numeric id, so 9 comes before 10.
    std::sort(ids.begin(), ids.end());
    for (const auto& [id, path] : ids) {
        out.candidates.push_back({partial.substr(0, colon + 1) + std::to_string(id), describePath(path)});
    }
    return out;
}

Completion completeEditedFiles(const std::string& root, const std::string& partial) {
    Completion out = completeResourceRefs(root, partial);
    if (partial.find(':') != std::string::npos) return out;
    std::vector<CompletionCandidate> edited;
    auto walked = workspace::Open(root).VisitStates(
        {},
        [&](workspace::StateEntry&& e) -> Status {
            // The prefix test comes first, so that only files that could be offered are compared
            // with STATE.
            if (!e.linkPath.starts_with(partial)) return {};
            auto cond = workingConditionOf(root, e);
            if (cond && *cond == WorkingCondition::Edited) edited.push_back({e.linkPath, "modified"});
            return {};
        },
        workspace::Workspace::StateRead::Heads);
    if (!walked) edited.clear();  // files are offered only from a whole walk
    std::sort(edited.begin(), edited.end(),
              [](const CompletionCandidate& a, const CompletionCandidate& b) { return a.value < b.value; });
    edited.insert(edited.end(), out.candidates.begin(), out.candidates.end());
    out.candidates = std::move(edited);
    out.mode |= Completion::KeepOrder;
    // A kind prefix such as "flow:" wants its id directly behind it, but a file name is a finished
    // argument. Edited files stand in front, so looking at the first candidate tells whether there
    // are any.
    if (!out.candidates.empty() && out.candidates.front().description == "modified") out.mode &= ~unsigned(Completion::NoSpace);
    return out;
}

}  // namespace kivo::sync
