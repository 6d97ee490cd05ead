#pragma once
// File helpers: whole-file reads, atomic replacement through a temporary
// sibling, and the home folder.
#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace kivo::fsutil {

namespace fs = std::filesystem;

// Identity of "the file does not exist" read errors.
extern const ErrorId ErrNotExist;

// Reads a whole file. A missing file gives an error with identity ErrNotExist.
Result<std::string> readFile(const fs::path& p);
// The last n bytes of a file (all of a shorter one).
Result<std::string> readTail(const fs::path& p, size_t n);

// Writes all of bytes to a descriptor (retrying short writes and EINTR).
Status writeAll(int fd, std::string_view bytes);

// Creates "<target>.tmp.<random>" exclusively (never through a link), with
// mode less the umask. Gives the descriptor and the path.
Result<std::pair<int, fs::path>> createTempSibling(const fs::path& target, mode_t mode);

// Writes bytes to a temporary file beside target (named "<base>.tmp.<random>",
// created with mode less the process's umask) and renames it over target.
// Errors are returned with the step's context ("temp file", "write temp",
// "close temp", "rename") and the temporary file is removed on failure.
Status writeAtomicRandom(const fs::path& target, std::string_view bytes, fs::perms mode,
                         std::string_view contextPrefix = "");

// Replaces target with bytes so that a reader (or a crash) sees either the
// old content or the new one, never a truncated file: the bytes go to a
// temporary sibling, are flushed to the disk and renamed over target. A
// symbolic link at target is replaced, never followed. A new file gets mode
// less the umask; an existing regular file keeps its permissions, narrowed
// to mode (so a file can be made stricter, never looser).
Status replaceFile(const fs::path& target, std::string_view bytes, mode_t mode);

// The first half of replaceFile: the bytes in a temporary sibling of target
// with the permissions replaceFile gives, flushed to the disk when flush is
// set. With unnamed, a target that does not exist yet is staged as an
// unnamed file in its folder where the system can, open until it is placed.
// The caller places it (placeStaged) or drops it.
struct StagedFile {
    fs::path temp;     // the temporary sibling; empty for an unnamed file
    dev_t device = 0;  // the file system it lies on
    int fd = -1;       // an unnamed file's descriptor
};
Result<StagedFile> stageFile(const fs::path& target, std::string_view bytes, mode_t mode, bool flush,
                             bool unnamed = false);
// Puts a staged file at target: an unnamed one is linked there (a file that
// took the name meanwhile is replaced, as a rename replaces it), a temporary
// sibling is renamed over it. The staged file is gone afterwards, placed or
// not.
Status placeStaged(StagedFile& staged, const fs::path& target);
// Removes a staged file that is not to be placed.
void dropStaged(StagedFile& staged);

// Reads a whole regular file: a symbolic link (at the last component), a
// folder, a FIFO or a device is refused without being opened for reading,
// and a file above maxBytes is refused with an error naming the limit.
Result<std::string> readRegularFile(const fs::path& p, std::uint64_t maxBytes);

// Writes bytes to "<target>.tmp" with the mode and renames it over target.
Status writeAtomicFixed(const fs::path& target, std::string_view bytes, fs::perms mode);

// Writes bytes in place (truncating), creating the file with mode 0644.
// Only for files nothing depends on; WORKING files go through replaceFile.
Status writeFile(const fs::path& target, std::string_view bytes);

// An errno-based error text ("open x: no such file or directory").
Error errnoError(std::string_view op, const fs::path& p, int err);
Error fsError(const std::error_code& ec);

// The user's home folder ($HOME, else the password database); empty if none.
std::string homeDir();

// A random hexadecimal text of n bytes from the system's random source.
Result<std::string> randomHex(size_t n);

}  // namespace kivo::fsutil
