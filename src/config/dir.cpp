#include <sys/stat.h>

#include <ctime>

#include "config/config.hpp"
#include "core/fsutil.hpp"

namespace kivo::config {

namespace {
bool gLocalSession = false;
}  // namespace

std::string& authSourceRef() {
    static std::string source;
    return source;
}

void SetLocalSession(bool local) { gLocalSession = local; }
bool LocalSession() { return gLocalSession; }
const std::string& AuthSource() { return authSourceRef(); }

Result<fs::path> Dir() {
    std::string home = fsutil::homeDir();
    if (home.empty()) return fail(wrapText(Error("$HOME is not defined"), "cannot find home directory: $HOME is not defined"));
    fs::path dir = fs::path(home) / ".kivo";
    std::error_code ec;
    bool existed = fs::is_directory(dir, ec);
    if (!existed) {
        fs::create_directories(dir, ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "cannot create " + dir.string()));
        // A new folder gets exactly 0700, whatever the umask allowed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "cannot create " + dir.string()));
    }
    return dir;
}

std::optional<fs::path> findLocalSession() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec || dir.empty()) return std::nullopt;
    for (;;) {
        fs::path candidate = dir / ".kivo-session";
        if (fs::exists(fs::symlink_status(candidate, ec))) return candidate;
        fs::path parent = dir.parent_path();
        if (parent == dir) return std::nullopt;
        dir = parent;
    }
}

int localOffsetSeconds(timefmt::SysTime t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
    std::tm tm{};
    if (::localtime_r(&secs, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace kivo::config
