#include "workspace/files.hpp"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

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

}  // namespace kivo::workspace::files
