#include "sync/working.hpp"

#include <cerrno>
#include <filesystem>

#include <unistd.h>

#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

json::Value normalizeMaps(const json::Value& v) { return v; }

Status projectToYaml(const std::string& root, const std::string& relPath, const json::Value& header,
                     const json::Value& body) {
    fs::path full = fs::path(root) / relPath;
    fs::path dir = full.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), fmt::format("mkdir {}", dir.string())));
    dualdoc::Document doc{header.is_object() ? header : json::Value::object(),
                          body.is_object() ? body : json::Value::object()};
    auto bytes = dualdoc::EncodeBytes(doc);
    if (!bytes) return fail(wrap(bytes.error(), fmt::format("encode {}", relPath)));
    return fsutil::writeFile(full, *bytes);
}

Result<std::string> projectStateEntryToYaml(const std::string& root, const workspace::StateEntry& entry) {
    if (auto st = projectToYaml(root, entry.linkPath, entry.payload.header, entry.payload.body); !st) {
        return fail(st.error());
    }
    return entry.linkPath;
}

Status removeWorkingFile(const std::string& root, const std::string& relPath) {
    if (relPath.empty()) return {};
    fs::path full = fs::path(root) / relPath;
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) return fail(fsutil::errnoError("remove", full, errno));
    return {};
}

}  // namespace kivo::sync
