#pragma once
// File helpers: whole-file reads, atomic replacement through a temporary
// sibling, and the home folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::fsutil {

namespace fs = std::filesystem;

// Identity of "the file does not exist" read errors.
extern const ErrorId ErrNotExist;

// Reads a whole file. A missing file gives an error with identity ErrNotExist.
Result<std::string> readFile(const fs::path& p);

// Writes bytes to a temporary file beside target (named "<base>.tmp.<random>"),
// sets its mode and renames it over target. Errors are returned with the
// step's context ("temp file", "write temp", "close temp", "chmod temp",
// "rename") and the temporary file is removed on failure.
Status writeAtomicRandom(const fs::path& target, std::string_view bytes, fs::perms mode,
                         std::string_view contextPrefix = "");

// Writes bytes to "<target>.tmp" with the mode and renames it over target.
Status writeAtomicFixed(const fs::path& target, std::string_view bytes, fs::perms mode);

// Writes bytes in place (truncating), creating the file with mode 0644.
Status writeFile(const fs::path& target, std::string_view bytes);

// An errno-based error text ("open x: no such file or directory").
Error errnoError(std::string_view op, const fs::path& p, int err);
Error fsError(const std::error_code& ec);

// The user's home folder ($HOME, else the password database); empty if none.
std::string homeDir();

// A random hexadecimal text of n bytes from the system's random source.
Result<std::string> randomHex(size_t n);

}  // namespace kivo::fsutil
