/*
 * Finds where session files live and works out the local times recorded in them. The global folder
 * is created on demand under the home folder, while a local session is searched for from the
 * current folder upward, accepting only files that pass an ownership and permission check. Two
 * pieces of process-wide state are kept here, the local-session switch and the source of the
 * loaded session, and neither is guarded by a lock.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <ctime>

#include "config/config.hpp"
#include "core/fsutil.hpp"

namespace kivo::config {

namespace {
bool gLocalSession = false;
}  // namespace

// A static inside the function is built on first use, so callers don't depend on the order in
// which source files initialize their globals.
std::string& authSourceRef() {
    static std::string source;
    return source;
}

void setLocalSession(bool local) { gLocalSession = local; }
bool LocalSession() { return gLocalSession; }
const std::string& AuthSource() { return authSourceRef(); }

Result<fs::path> Dir() {
    std::string home = fsutil::homeDir();
    if (home.empty()) return fail(wrapText(Error("$HOME is not defined"), "cannot find home directory: $HOME is not defined"));
    fs::path dir = fs::path(home) / ".kivo";
    std::error_code ec;
    // Only a folder created here has its permissions set; an existing one keeps those it has.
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

namespace {

// A session file the user made: a regular file (not a link) owned by the
// user and writable by no one else.
bool isOwnSessionFile(const fs::path& p) {
    // lstat examines a link itself instead of its target, which is how links fail the regular-file
    // test.
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<fs::path> findLocalSession() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec || dir.empty()) return std::nullopt;
    std::optional<fs::path> home;
    if (std::string h = fsutil::homeDir(); !h.empty()) {
        // The current path normally comes with links resolved, so home is resolved too. Otherwise
        // a home reached through a link would never equal dir, and the search would run past it to
        // the root.
        fs::path hp = fs::weakly_canonical(fs::absolute(h, ec), ec);
        if (!ec) home = hp;
    }
    for (;;) {
        fs::path candidate = dir / ".kivo-session";
        if (isOwnSessionFile(candidate)) return candidate;
        if (home && dir == *home) return std::nullopt;
        fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the loop when home is unknown or not above the
        // starting folder.
        if (parent == dir) return std::nullopt;
        dir = parent;
    }
}

timefmt::Timestamp expiryAfter(std::int64_t expiresIn, timefmt::SysTime now) {
    if (expiresIn <= 0) expiresIn = 3600;
    // Capping before the addition keeps a huge lifetime from overflowing the time point: 40000000
    // seconds become 31622400, which is 366 days.
    expiresIn = std::min(expiresIn, kMaxExpiresInSeconds);
    return timefmt::Timestamp{now + std::chrono::seconds(expiresIn), localOffsetSeconds(now), true};
}

// The offset is the one in force at t, so daylight saving follows that date. If the conversion
// fails, the result is 0, meaning UTC.
int localOffsetSeconds(timefmt::SysTime t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
    std::tm tm{};
    if (::localtime_r(&secs, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace kivo::config
