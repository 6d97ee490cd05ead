// Whether a file belongs to a package of the system's package manager, from
// dpkg's own records: the file lists under <admin folder>/info (DPKG_ADMINDIR,
// as dpkg itself reads it, else /var/lib/dpkg).
#include <algorithm>
#include <cstdlib>

#include "core/fsutil.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

constexpr std::uint64_t kListLimit = 64ull << 20;

// The names under which dpkg may have recorded p: as given, with links
// resolved, and without the /usr of a merged /usr (/usr/bin/x as /bin/x).
std::vector<std::string> recordedNames(const fs::path& p) {
    std::vector<std::string> names{p.lexically_normal().string()};
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (!ec) names.push_back(real.string());
    for (size_t i = 0, n = names.size(); i < n; ++i) {
        if (names[i].starts_with("/usr/")) names.push_back(names[i].substr(4));
    }
    return names;
}

}  // namespace

std::optional<std::string> packageOwner(const fs::path& p) {
    const char* admin = std::getenv("DPKG_ADMINDIR");
    fs::path info = fs::path(admin && *admin ? admin : "/var/lib/dpkg") / "info";
    auto names = recordedNames(p);
    std::error_code ec;
    std::vector<fs::path> lists;
    for (fs::directory_iterator it(info, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".list") lists.push_back(it->path());
    }
    std::sort(lists.begin(), lists.end());
    for (const auto& list : lists) {
        auto content = fsutil::readRegularFile(list, kListLimit);
        if (!content) continue;
        std::string lines = "\n" + *content + "\n";
        for (const auto& name : names) {
            if (lines.find("\n" + name + "\n") == std::string::npos) continue;
            std::string pkg = list.stem().string();
            return pkg.substr(0, pkg.find(':'));
        }
    }
    return std::nullopt;
}

}  // namespace kivo::release
