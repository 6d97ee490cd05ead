// Release numbers (major.minor.patch) and the change notes between two of them.
#include <charconv>

#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

// After the digit check the conversion can fail only by overflow: 18446744073709551616 gives no
// value. Signs and inner blanks are refused, leading zeros accepted.
std::optional<std::uint64_t> parsePart(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

// "v1.2.3" and "1.2.3" give the same version. "1.2" fails on the number of parts, "1.2.3-rc1"
// because "3-rc1" is not all digits.
std::optional<Version> parseVersion(std::string_view s) {
    std::string t = text::trimSpace(s);
    std::string_view v = t;
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    auto parts = text::split(v, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = parsePart(parts[0]);
    auto minor = parsePart(parts[1]);
    auto patch = parsePart(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

bool isNewer(std::string_view a, std::string_view b) {
    auto va = parseVersion(a);
    auto vb = parseVersion(b);
    if (!va || !vb) return false;
    // The parts are compared as numbers, so 1.10.0 is newer than 1.9.0.
    if (va->major != vb->major) return va->major > vb->major;
    if (va->minor != vb->minor) return va->minor > vb->minor;
    return va->patch > vb->patch;
}

std::string headerVersion(std::string_view line) {
    if (!line.starts_with("##")) return {};
    std::string rest = text::trimSpace(line.substr(2));
    auto end = rest.find_first_of(" \t\r\n\v\f");
    // Without a blank, end is npos and the whole rest is the word.
    std::string word = rest.substr(0, end);
    return parseVersion(word) ? word : std::string();
}

// Each "## " heading switches the copying on or off until the next one; "### " lines stay with
// their section. With 1.2.0 running, the sections 1.4.0 and 1.3.0 are kept and 1.2.0 is dropped,
// whatever their order.
std::string notesAbove(std::string_view changelog, std::string_view running) {
    std::vector<std::string> kept;
    bool include = false;
    for (const auto& line : text::split(changelog, '\n')) {
        if (line.starts_with("## ")) {
            std::string v = headerVersion(line);
            include = !v.empty() && isNewer(v, running);
        }
        if (include) kept.push_back(line);
    }
    return text::trimSpace(text::join(kept, "\n"));
}

}  // namespace kivo::release
