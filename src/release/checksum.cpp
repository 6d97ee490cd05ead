// The SHA-256 check of a downloaded archive against checksums.txt.
#include <sstream>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::release {

Status verifyChecksum(std::string_view bytes, std::string_view artifact, std::string_view checksums) {
    std::string expected;
    bool found = false;
    // The first line naming the artifact decides; later duplicates are not read.
    for (const auto& line : text::split(checksums, '\n')) {
        std::istringstream fields(line);
        std::string sum, name, extra;
        // Takes lines of exactly two fields, sum and name; blank lines and lines with a third
        // field are skipped.
        if (!(fields >> sum >> name) || (fields >> extra)) continue;
        // sha256sum puts "*" before the name of a file read in binary mode.
        if (name.starts_with("*")) name.erase(0, 1);
        if (name != artifact) continue;
        // Folded so that a list in upper-case hex compares equal to a lower-case digest.
        expected = text::toLowerASCII(sum);
        found = true;
        break;
    }
    std::string a(artifact);
    if (!found) return fail(errorf("checksum não encontrado para {}", a));
    auto sum = digest::sha256Hex(bytes);
    if (!sum) return fail(sum.error());
    if (*sum != expected) return fail(errorf("checksum não confere para {}", a));
    return {};
}

}  // namespace kivo::release
