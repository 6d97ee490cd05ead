#include "sync/working.hpp"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "workspace/files.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

namespace {

// WORKING files are the user's (0644 before the umask), except the tenant
// variables, whose secret values stay the owner's.
mode_t workingFileMode(const std::string& relPath) { return relPath == kVariablesPath ? 0600 : 0644; }

bool within(const fs::path& p, const fs::path& root) {
    std::string s = p.string(), r = root.string();
    if (s == r) return true;
    if (!r.ends_with('/')) r += '/';
    return s.starts_with(r);
}

}  // namespace

json::Value normalizeMaps(const json::Value& v) { return v; }

Result<fs::path> resolveWorkingPath(const std::string& root, const std::string& relPath) {
    if (auto s = workspace::files::checkWorkingPath(relPath); !s) {
        return fail(wrap(s.error(), "refusing WORKING path"));
    }
    std::error_code ec;
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), "resolve workspace root " + root));
    fs::path full = fs::path(root) / relPath;
    // The nearest folder of the path that exists decides where the file
    // lands; folders below it are created fresh by the writer.
    fs::path dir = full.parent_path();
    for (;;) {
        struct stat st{};
        if (::lstat(dir.c_str(), &st) == 0) break;
        fs::path up = dir.parent_path();
        if (up == dir) break;
        dir = up;
    }
    fs::path realDir = fs::canonical(dir, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), "resolve " + dir.string()));
    if (!within(realDir, realRoot)) {
        return fail(errorf("refusing WORKING path {}: its folder resolves to {}, outside the workspace",
                           text::quote(relPath), realDir.string()));
    }
    return full;
}

Status writeWorkingFile(const std::string& root, const std::string& relPath, std::string_view bytes) {
    auto full = resolveWorkingPath(root, relPath);
    if (!full) return fail(full.error());
    fs::path dir = full->parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), fmt::format("mkdir {}", dir.string())));
    return fsutil::replaceFile(*full, bytes, workingFileMode(relPath));
}

Status projectToYaml(const std::string& root, const std::string& relPath, const json::Value& header,
                     const json::Value& body) {
    dualdoc::Document doc{header.is_object() ? header : json::Value::object(),
                          body.is_object() ? body : json::Value::object()};
    auto bytes = dualdoc::EncodeBytes(doc);
    if (!bytes) return fail(wrap(bytes.error(), fmt::format("encode {}", relPath)));
    return writeWorkingFile(root, relPath, *bytes);
}

Result<std::string> projectStateEntryToYaml(const std::string& root, const workspace::StateEntry& entry) {
    if (auto st = projectToYaml(root, entry.linkPath, entry.payload.header, entry.payload.body); !st) {
        return fail(st.error());
    }
    return entry.linkPath;
}

Result<std::string> readWorkingFile(const std::string& root, const std::string& relPath) {
    auto full = resolveWorkingPath(root, relPath);
    if (!full) return fail(full.error());
    return fsutil::readRegularFile(*full, kMaxWorkingFileBytes);
}

Status removeWorkingFile(const std::string& root, const std::string& relPath) {
    if (relPath.empty()) return {};
    auto full = resolveWorkingPath(root, relPath);
    if (!full) return fail(full.error());
    if (::unlink(full->c_str()) != 0 && errno != ENOENT) return fail(fsutil::errnoError("remove", *full, errno));
    return {};
}

Status ignoreLocalSession(const std::string& root) {
    fs::path path = fs::path(root) / ".gitignore";
    std::string content;
    auto existing = fsutil::readRegularFile(path, kMaxWorkingFileBytes);
    if (existing) {
        content = *existing;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string line = text::trimSpace(std::string_view(content).substr(start, end - start));
            if (line == ".kivo-session" || line == "/.kivo-session") return {};
            start = end + 1;
        }
        if (!content.empty() && content.back() != '\n') content += '\n';
    } else if (!existing.error().is(fsutil::ErrNotExist)) {
        return fail(existing.error());
    }
    content += "# A local session (kivo auth login --local) holds your tokens.\n.kivo-session\n";
    return fsutil::replaceFile(path, content, 0644);
}

}  // namespace kivo::sync
