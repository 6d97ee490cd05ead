// The lint gate of a push: the document is validated offline against the
// schema of its kind (the kind from STATE, not from the header).
#include "lint/lint.hpp"
#include "sync/push.hpp"

namespace kivo::sync {

std::optional<std::string> lintGate(const std::string& kind, const json::Value& header, const json::Value& body,
                                    const std::string& linkPath) {
    auto result = lint::ValidateDoc(kind, header, body);
    // A validator that cannot run (no schema for the kind) does not block a push.
    if (!result || !result->hasErrors()) return std::nullopt;
    return lint::FormatIssues(&*result, linkPath);
}

}  // namespace kivo::sync
