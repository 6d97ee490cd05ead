// Other files named like the program on the search path, and whether a file
// is a copy of this program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::release {

// Every build carries this text, so that a copy of the program can be told
// apart from an unrelated file of the same name.
extern const char kProgramMarker[];
const char kProgramMarker[] = "kivo-program-identity:5c8e0f7a-6b1d-4e92-a3f4-kivo-cli";

std::string_view programMarker() { return kProgramMarker; }

bool isThisProgram(const fs::path& p) {
    // A FIFO or a device opens at once without blocking and is then passed over.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLargestProgram) {
        ::close(fd);
        return false;
    }
    const std::string_view marker(kProgramMarker);
    std::string window;
    char buf[1 << 16];
    bool found = false;
    for (std::uint64_t total = 0; total <= kLargestProgram;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
        window.append(buf, static_cast<size_t>(n));
        if (window.find(marker) != std::string::npos) {
            found = true;
            break;
        }
        // Keep the tail that may hold the start of the marker.
        if (window.size() > marker.size()) window.erase(0, window.size() - marker.size() + 1);
    }
    ::close(fd);
    return found;
}

std::vector<Conflict> scanConflicts(const fs::path& program) {
    std::vector<Conflict> out;
    fs::path self = resolveBinary(program);
    const char* path = std::getenv("PATH");
    if (!path) return out;
    std::set<std::string> seen;
    for (const auto& entry : text::split(path, ':')) {
        if (entry.empty()) continue;
        fs::path candidate = fs::path(entry) / programFileName();
        std::error_code ec;
        auto st = fs::status(candidate, ec);
        if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
        fs::path resolved = resolveBinary(candidate);
        if (resolved == self) continue;
        if (!seen.insert(text::toLowerASCII(resolved.string())).second) continue;
        out.push_back(Conflict{
            .path = candidate,
            .writable = dirWritable(candidate.parent_path()),
            .ours = isThisProgram(resolved),
            .package = packageOwner(candidate),
        });
    }
    return out;
}

}  // namespace kivo::release
