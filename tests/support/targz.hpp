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
};

std::string makeTarGz(const std::vector<TarEntry>& entries);
// A zip archive of regular files.
std::string makeZip(const std::vector<TarEntry>& entries);

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(const std::string& bytes);

}  // namespace kivo::testing
