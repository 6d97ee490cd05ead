#include "sync/working.hpp"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "canonical/canonical.hpp"
#include "core/digest.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "kinds/kinds.hpp"
#include "sync/persist.hpp"
#include "sync/scan.hpp"
#include "workspace/files.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

namespace {

bool within(const fs::path& p, const fs::path& root) {
    std::string s = p.string(), r = root.string();
    if (s == r) return true;
    if (!r.ends_with('/')) r += '/';
    return s.starts_with(r);
}

// Whether every folder of relPath (a clean relative path, one folder at
// least) exists under root as a real folder, not a link: such a path stays
// inside the root without resolving anything, which spares the common case
// the resolution of the root and the folder on every file.
bool plainFolders(const std::string& root, const std::string& relPath) {
    std::string dir = root;
    size_t start = 0, folders = 0;
    for (size_t slash; (slash = relPath.find('/', start)) != std::string::npos; start = slash + 1) {
        dir += '/';
        dir.append(relPath, start, slash - start);
        struct stat st{};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        ++folders;
    }
    return folders > 0;
}

// The digest under which the hash of a WORKING file's bytes is remembered.
// The tag names the way files are read: a change to how YAML reads (and so
// to the hash a file gives) changes the tag, and old digests no longer match.
Result<std::string> workingDigestOf(std::string_view bytes) {
    constexpr std::string_view kTag = "kivo working file, read 1\n";
    std::string tagged;
    tagged.reserve(kTag.size() + bytes.size());
    tagged.append(kTag).append(bytes);
    return digest::sha256Hex(tagged);
}

}  // namespace

json::Value normalizeMaps(const json::Value& v) { return v; }

Result<fs::path> resolveWorkingPath(const std::string& root, const std::string& relPath) {
    if (auto s = workspace::files::checkWorkingPath(relPath); !s) {
        return fail(wrap(s.error(), "refusing WORKING path"));
    }
    if (plainFolders(root, relPath)) return fs::path(root) / relPath;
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

mode_t workingFileMode(const std::string& relPath, std::string_view bytes) {
    if (relPath == kVariablesPath) return 0600;
    std::string_view folder = std::string_view(relPath).substr(0, relPath.find('/'));
    for (const auto& k : kinds::all()) {
        if (k.folder != folder || k.secrets.empty()) continue;
        auto doc = dualdoc::ParseBytes(bytes);
        if (!doc || !kinds::secretValues(k.name, doc->Body).empty()) return 0600;
    }
    return 0644;
}

Result<fs::path> workingTarget(const std::string& root, const std::string& relPath) {
    auto full = resolveWorkingPath(root, relPath);
    if (!full) return fail(full.error());
    fs::path dir = full->parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), fmt::format("mkdir {}", dir.string())));
    return full;
}

Status writeWorkingFile(const std::string& root, const std::string& relPath, std::string_view bytes) {
    auto full = workingTarget(root, relPath);
    if (!full) return fail(full.error());
    return fsutil::replaceFile(*full, bytes, workingFileMode(relPath, bytes));
}

Result<WorkingImage> encodeWorking(const std::string& relPath, const json::Value& header, const json::Value& body,
                                   std::string_view hash) {
    bool whole = header.is_object() && body.is_object();
    dualdoc::Document doc{header.is_object() ? header : json::Value::object(),
                          body.is_object() ? body : json::Value::object()};
    auto bytes = dualdoc::EncodeBytes(doc);
    if (!bytes) return fail(wrap(bytes.error(), fmt::format("encode {}", relPath)));
    WorkingImage image{std::move(*bytes), {}, {}};
    // The writer and the reader agree, so the file reads as the documents it
    // was written from: their hash is the file's, without reading it back.
    Result<std::string> known = std::string(hash);
    if (!whole || hash.empty()) known = canonical::Hash(json::Value{{"header", doc.Header}, {"body", doc.Body}});
    auto digest = workingDigestOf(image.bytes);
    if (digest && known) {
        image.digest = std::move(*digest);
        image.hash = std::move(*known);
    }
    return image;
}

void rememberWorking(workspace::StateEntry& e, const WorkingImage& image) {
    e.workingDigest = image.digest;
    e.workingHash = image.hash;
}

Result<std::string> workingHashOf(const workspace::StateEntry& e, std::string_view bytes) {
    if (!e.workingDigest.empty() && !e.workingHash.empty()) {
        auto digest = workingDigestOf(bytes);
        if (digest && *digest == e.workingDigest) return e.workingHash;
    }
    return hashYAML(bytes);
}

Result<WorkingImage> projectToYaml(const std::string& root, const std::string& relPath, const json::Value& header,
                                   const json::Value& body) {
    auto image = encodeWorking(relPath, header, body);
    if (!image) return fail(image.error());
    if (auto st = writeWorkingFile(root, relPath, image->bytes); !st) return fail(st.error());
    return image;
}

Status projectStateEntryToYaml(const std::string& root, workspace::StateEntry& entry) {
    // The documents are hashed anew: the entry's hash is only what STATE says.
    auto image = projectToYaml(root, entry.linkPath, entry.payload.header, entry.payload.body);
    if (!image) return fail(image.error());
    rememberWorking(entry, *image);
    return {};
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
