/*
 * Both the path and each pattern are reduced to the same index-free text, then compared as whole
 * paths or as a prefix that ends on a segment boundary.
 */
#include "fielddiff/fielddiff.hpp"

namespace kivo::fielddiff {

std::string normalizeArrayIndices(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '[') {
            size_t j = i + 1;
            while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
            // At least one digit and a closing bracket are needed; "[]" and "[a]" are copied
            // unchanged, while "nodes[12].id" becomes "nodes[].id".
            if (j > i + 1 && j < path.size() && path[j] == ']') {
                out += "[]";
                i = j + 1;
                continue;
            }
        }
        out += path[i++];
    }
    return out;
}

bool isExcluded(std::string_view path, const std::vector<std::string>& excluded) {
    if (path.empty()) return false;
    std::string p = normalizeArrayIndices(path);
    for (const auto& pattern : excluded) {
        std::string q = normalizeArrayIndices(pattern);
        if (p == q) return true;
        // The next character must open a new segment: "body.config" covers "body.config.x" but not
        // "body.configs".
        if (p.size() > q.size() && p.compare(0, q.size(), q) == 0 && (p[q.size()] == '.' || p[q.size()] == '[')) {
            return true;
        }
    }
    return false;
}

}  // namespace kivo::fielddiff
