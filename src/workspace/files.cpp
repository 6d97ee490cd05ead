/*
 * Makes folders, checks the kinds, paths and numbers that metadata carries, and sweeps away the
 * temporary files of interrupted writes. The checks look at the values alone and never touch the
 * disk, so a path that checkWorkingPath accepts can still lead through a symbolic link;
 * resolveWorkingPath deals with that. The sweep runs from removeLeftTemps to removeIn, where
 * listedType tells folders from links and isLeftTemp decides by name what may go.
 */
#include "workspace/files.hpp"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace kivo::workspace::files {
namespace {

bool isDir(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

template <class J>
Status encodable(const J& v) {
    // Only a float can be NaN or infinite, so other scalars pass; containers are walked depth
    // first and the first bad number ends the walk.
    if (v.is_number_float()) {
        double d = v.template get<double>();
        if (std::isnan(d)) return fail(Error("json: unsupported value: NaN"));
        if (std::isinf(d)) return fail(Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
        return {};
    }
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v) {
            if (auto s = encodable(e); !s) return s;
        }
    }
    return {};
}

}  // namespace

Status mkdirAll(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(fsutil::errnoError("mkdir", path, ENOTDIR));
    }
    std::filesystem::path p(path);
    std::filesystem::path parent = p.parent_path();
    if (!p.has_filename()) parent = parent.parent_path();  // "a/b/" names the folder b
    // For "a/b/c" the calls go down to "a" and the folders are made on the way back. The
    // comparison with p stops at a path that is its own parent, as "/" is.
    if (!parent.empty() && parent != p) {
        if (auto s = mkdirAll(parent.string(), mode); !s) return s;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        if (isDir(path)) return {};  // made meanwhile, or "a/b/" after "a/b"
        return fail(fsutil::errnoError("mkdir", path, err));
    }
    return {};
}

Status checkEncodable(const json::Value& v) { return encodable(v); }
Status checkEncodable(const json::Record& v) { return encodable(v); }

Status checkKind(std::string_view kind) {
    if (kind == "." || kind == ".." || kind.find('/') != std::string_view::npos ||
        kind.find('\0') != std::string_view::npos) {
        return fail(errorf("workspace: invalid kind {}", text::quote(kind)));
    }
    return {};
}

Status checkWorkingPath(std::string_view path) {
    auto bad = [&](std::string_view why) { return fail(errorf("path {} {}", text::quote(path), why)); };
    if (path.empty()) return bad("is empty");
    if (path.find('\0') != std::string_view::npos) return bad("holds a NUL byte");
    if (path.front() == '/') return bad("is absolute; WORKING paths are relative to the workspace root");
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Refused wherever it stands: "a/../b" fails although it would stay inside.
        if (part == "..") return bad("leaves the workspace");
        if (part.empty() || part == ".") return bad("is not in clean form");
        // Only the first part is compared, so ".kivo/x" is refused and "a/.kivo" is not.
        if (first && part == ".kivo") return bad("names the workspace metadata");
        first = false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

namespace {

// "<target>.tmp.<12 hex digits>", the target's name ending in suffix.
bool isLeftTemp(const std::string& name, std::string_view suffix) {
    constexpr std::string_view kTmp = ".tmp.";
    constexpr size_t kDigits = 12;
    if (name.size() <= kTmp.size() + kDigits) return false;
    // For "a.yaml.tmp.0123456789ab", 23 characters long, at is 23 - 12 - 5 = 6: ".tmp." starts
    // there and the target's name is "a.yaml".
    size_t at = name.size() - kDigits - kTmp.size();
    if (std::string_view(name).substr(at, kTmp.size()) != kTmp) return false;
    for (char c : std::string_view(name).substr(at + kTmp.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return at > 0 && std::string_view(name).substr(0, at).ends_with(suffix);
}

int removeIn(const std::filesystem::path& dir, bool recursive, std::string_view suffix) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened sets ec, so the loop never starts and the count is 0; an
    // error while advancing ends this folder's scan with the count so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code tec;
        auto type = listedType(*it, tec);
        if (tec) continue;
        // A link to a folder is listed as a link, so the sweep does not follow it out of the tree.
        if (type == fs::file_type::directory) {
            if (recursive) removed += removeIn(it->path(), true, suffix);
        } else if (type == fs::file_type::regular && isLeftTemp(it->path().filename().string(), suffix)) {
            if (::unlink(it->path().c_str()) == 0) ++removed;
        }
    }
    return removed;
}

}  // namespace

// Links are tested first because the other two tests follow them. Callers look at ec before the
// result: a failed test gives none or unknown.
std::filesystem::file_type listedType(const std::filesystem::directory_entry& e, std::error_code& ec) {
    namespace fs = std::filesystem;
    // Each test answers from the type the listing gave, when it gave one.
    if (e.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    if (e.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    return e.is_regular_file(ec) ? fs::file_type::regular : fs::file_type::unknown;
}

int removeLeftTemps(const std::string& root, const std::vector<std::string>& workingFolders) {
    std::filesystem::path r(root);
    // The empty suffix accepts any target name below .kivo. The WORKING folders hold the user's
    // own files, so there the name must also end in ".yaml", and subfolders are left alone.
    int removed = removeIn(r / ".kivo", true, "");
    for (const auto& folder : workingFolders) removed += removeIn(r / folder, false, ".yaml");
    return removed + removeIn(r, false, ".gitignore");
}

}  // namespace kivo::workspace::files
