/*
 * Turns command arguments into resource references, failing on the first one that does not parse,
 * and walks STATE for them only when no arguments are given.
 */
#include "sync/resource.hpp"

#include "workspace/workspace.hpp"

namespace kivo::sync {

Result<std::vector<resourceRef>> resolveTargets(const workspace::Workspace& ws, const std::vector<std::string>& args) {
    std::vector<resourceRef> refs;
    if (!args.empty()) {
        for (const auto& a : args) {
            auto r = parseResourceArg(a);
            if (!r) return fail(r.error());
            // Duplicates are kept: a resource named twice is listed twice.
            refs.push_back(*r);
        }
        return refs;
    }
    auto listed = ws.VisitStates({}, [&refs](workspace::StateEntry&& e) -> Status {
        refs.push_back({e.kind, e.id});
        return {};
    }, workspace::Workspace::StateRead::Heads);
    if (!listed) return fail(wrap(listed.error(), "read state"));
    return refs;
}

}  // namespace kivo::sync
