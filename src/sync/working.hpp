#pragma once
// WORKING-file operations shared by every command: writing a resource's two
// documents as a YAML file, writing a STATE entry's payload to its path,
// reading and removing a WORKING file. Paths come from metadata that a user,
// a repository or an earlier version may have changed, so every operation
// resolves its path under the root first and refuses one that would reach
// outside it (an absolute path, "..", or a folder that is a symbolic link
// leading elsewhere).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// The largest WORKING file kivo reads: far above any real resource, low
// enough that a file fed from a device cannot exhaust memory.
inline constexpr std::uint64_t kMaxWorkingFileBytes = 64ull * 1024 * 1024;

// A deep copy in which every map has text keys. Decoded trees already have
// text keys (the YAML reader renders other keys as text), so this is a copy.
json::Value normalizeMaps(const json::Value& v);

// root/relPath, when relPath is a clean relative path whose folder resolves
// (through symbolic links) inside the root; otherwise an error naming it.
Result<std::filesystem::path> resolveWorkingPath(const std::string& root, const std::string& relPath);

// A WORKING file as kivo writes it: its bytes, their digest and the hash
// they read as (hashYAML's; empty with the digest when unknown).
struct WorkingImage {
    std::string bytes;
    std::string digest;
    std::string hash;
};

// Encodes header and body as a two-document file (a document that is not a
// map as an empty one); an error names relPath ("encode <relPath>: ...").
// hash, when given, is the canonical hash of {"header", "body"}, which the
// file then reads as when both are maps.
Result<WorkingImage> encodeWorking(const std::string& relPath, const json::Value& header, const json::Value& body,
                                   std::string_view hash = {});

// Records in e what its WORKING file was written as.
void rememberWorking(workspace::StateEntry& e, const WorkingImage& image);

// The hash of a WORKING file's bytes: the one e remembers for bytes with
// their digest, else hashYAML's.
Result<std::string> workingHashOf(const workspace::StateEntry& e, std::string_view bytes);

// Writes header and body as the two-document file root/relPath, replacing
// the file atomically (a kill or a full disk leaves the old file); gives
// what it wrote.
Result<WorkingImage> projectToYaml(const std::string& root, const std::string& relPath, const json::Value& header,
                                   const json::Value& body);

// Writes the entry's payload to its linkPath and records it in the entry.
Status projectStateEntryToYaml(const std::string& root, workspace::StateEntry& entry);

// WORKING files are the user's (0644 before the umask), except those that
// hold secrets, which stay the owner's: the tenant variables always, and a
// file of a kind with secret members when one is set (a file that does not
// read counts as holding one).
mode_t workingFileMode(const std::string& relPath, std::string_view bytes);

// Where the WORKING file root/relPath is written: the path as
// resolveWorkingPath gives it, its folder made when missing.
Result<std::filesystem::path> workingTarget(const std::string& root, const std::string& relPath);

// Replaces the WORKING file root/relPath with bytes, atomically.
Status writeWorkingFile(const std::string& root, const std::string& relPath, std::string_view bytes);

// Reads the WORKING file root/relPath: only a regular file (a link, FIFO or
// device is refused), at most kMaxWorkingFileBytes. A missing file gives an
// error with identity fsutil::ErrNotExist.
Result<std::string> readWorkingFile(const std::string& root, const std::string& relPath);

// Removes root/relPath; a missing file or an empty path is success.
Status removeWorkingFile(const std::string& root, const std::string& relPath);

// Makes the root's .gitignore list ".kivo-session" (a local session holds
// the user's tokens and must not be committed): appended when missing, the
// file created when absent, left as it is when it already lists it.
Status ignoreLocalSession(const std::string& root);

}  // namespace kivo::sync
