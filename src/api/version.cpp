/*
 * Keeps the process-wide version string behind a mutex and builds request bodies by serializing
 * JSON.
 */
#include <mutex>

#include "api/api.hpp"
#include "core/text.hpp"

namespace kivo::api {

namespace {
std::mutex gVersionMu;
std::string gVersion = "dev";
}  // namespace

void SetVersion(std::string_view version) {
    std::string v = text::trimSpace(version);
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    // Blank input or a lone "v" keeps the previous version; " v1.2 " is stored as "1.2".
    if (v.empty()) return;
    std::lock_guard lock(gVersionMu);
    gVersion = v;
}

std::string Version() {
    std::lock_guard lock(gVersionMu);
    return gVersion;
}

Body::Body(const json::Value& v) : text_(json::write(v)) {}
Body::Body(const json::Record& v) : text_(json::write(v)) {}

}  // namespace kivo::api
