#pragma once
// Builds gzip-compressed tar archives in memory for tests: regular files,
// folders, symbolic and hard links, with any entry name.
#include <string>
#include <vector>

namespace kivo::testing {

struct TarEntry {
    enum class Type { File, Dir, Symlink, Hardlink };
    std::string name;
    std::string content;  // File: the bytes; Symlink and Hardlink: the target
    Type type = Type::File;
    int mode = 0644;
    // A tar type flag written over the header's own (0: keep it), such as
    // the old regular-file types '\0' ... given as kOldRegular, or '7'.
    char typeFlag = 0;
};

// The old regular-file type flag, a NUL byte.
inline constexpr char kOldRegular = '\x01';

std::string makeTarGz(const std::vector<TarEntry>& entries);
// A zip archive of regular files.
std::string makeZip(const std::vector<TarEntry>& entries);

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(const std::string& bytes);

}  // namespace kivo::testing
