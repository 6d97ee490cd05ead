#pragma once
// Releases of the program: the release number it runs, the latest one on the
// release download host, the once-a-day notice after a command, and the
// self-update (download, checksum, extraction, replacement of the program,
// the agent skills a release carries, competing copies on the search path).
//
// Messages of this component are in Brazilian Portuguese.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/timefmt.hpp"

namespace kivo::release {

namespace fs = std::filesystem;

// ---- release numbers and change notes -------------------------------------

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

// "major.minor.patch", optionally after one "v"; anything else (1.2,
// 1.2.3-rc1, dev) does not parse.
std::optional<Version> parseVersion(std::string_view s);
// True when both parse and a is strictly greater than b.
bool isNewer(std::string_view a, std::string_view b);
// The release of a "## " section header line, or empty.
std::string headerVersion(std::string_view line);
// The sections of a newest-first changelog whose release is newer than running.
std::string notesAbove(std::string_view changelog, std::string_view running);

// ---- the release download host --------------------------------------------

inline constexpr std::size_t kSmallBodyLimit = 1 << 20;    // latest.txt, CHANGELOG.md
inline constexpr std::size_t kArchiveBodyLimit = 64 << 20;  // the archive, checksums.txt
inline constexpr std::chrono::milliseconds kLatestTimeout{2'000};
inline constexpr std::chrono::milliseconds kChangelogTimeout{5'000};
inline constexpr std::chrono::milliseconds kArtifactTimeout{120'000};
inline constexpr std::chrono::milliseconds kChecksumsTimeout{30'000};

// The environment variable that points the program at another release host.
inline constexpr const char* kReleaseURLEnv = "KIVO_RELEASE_URL";

// Checks a release host address: https, or plain http for a loopback host
// only. Gives it without a trailing "/".
Result<std::string> checkReleaseBase(std::string_view url);
// The release host in use: KIVO_RELEASE_URL when set, else the build setting.
Result<std::string> releaseBase();
// The URL of a release file ("latest.txt", "CHANGELOG.md", ...).
Result<std::string> releaseFileURL(std::string_view file);

// One GET with a time limit; status 200 gives the body cut at limit bytes,
// any other status "GET <url>: status <n>".
Result<std::string> httpGetBytes(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit);
// httpGetBytes with the 1 MiB limit, trimmed of surrounding white space.
Result<std::string> httpGetString(const std::string& url, std::chrono::milliseconds timeout);
// The latest release number on the host.
Result<std::string> fetchLatest();

// "KivoCLI-<os>-<arch>.<tar.gz|zip>".
std::string artifactName(std::string_view os, std::string_view arch);
std::string hostOS();
std::string hostArch();
// The archive of this system.
std::string currentArtifact();
// The program file inside a release archive.
std::string programFileName();

// ---- the notice after a command ---------------------------------------------

inline constexpr const char* kNoNotifierEnv = "KIVO_NO_UPDATE_NOTIFIER";
inline constexpr std::chrono::hours kCheckInterval{24};

// What the check reads from the world, replaceable in tests.
struct CheckDeps {
    std::function<timefmt::SysTime()> now;
    std::function<Result<fs::path>()> configDir;
    std::function<Result<std::string>()> fetchLatest;
};
CheckDeps defaultCheckDeps();

// The check cache, ~/.kivo/version-check.json.
struct CacheEntry {
    std::string latest;
    std::optional<timefmt::SysTime> checkedAt;
};

bool shouldCheck(std::string_view running, std::string_view command);
Result<fs::path> cachePath(const CheckDeps& deps);
// Any failure gives an empty entry.
CacheEntry readCache(const CheckDeps& deps);
Status writeCache(const CheckDeps& deps, const CacheEntry& entry);

// After a successful command: prints at most one notice line on out when a
// newer release is known, asking the host at most once a day. Never fails.
void MaybeNotify(std::string_view running, std::string_view command, std::FILE* out,
                 const CheckDeps& deps = defaultCheckDeps());
// `kivo update --check`: always asks the host and prints the answer.
Status PrintCheck(std::FILE* out, std::string_view running,
                  const std::function<Result<std::string>()>& fetch = fetchLatest);

// ---- self-update --------------------------------------------------------------

// The failure of an update: exit status (20 when the program's folder needs
// privilege, 21 otherwise), machine-readable code, message and fix. Carried
// as the payload of the Error whose text is Msg.
struct UpdateError {
    int Code = 21;
    std::string ErrCode;
    std::string Msg;
    std::string Fix;
};

Error updateError(int code, std::string errCode, std::string msg, std::string fix = {});

// `kivo update`.
Status RunSelfUpdate(std::FILE* out, std::FILE* err, std::string_view running);

// Downloads the archive of this system into a new temporary folder, checks
// it against checksums.txt and extracts it; gives the folder (removed again
// on failure).
Result<fs::path> downloadRelease(std::FILE* out);

// Checks bytes against the line of checksums for the artifact.
Status verifyChecksum(std::string_view bytes, std::string_view artifact, std::string_view checksums);

// ---- archives -------------------------------------------------------------------

// Largest total of file bytes one archive may extract to.
inline constexpr std::uint64_t kExtractLimit = 512ull << 20;
// Most entries one archive may hold.
inline constexpr std::size_t kMaxArchiveEntries = 10'000;

// folder joined with an archive entry name; refuses absolute names and names
// that climb out of folder ("entrada insegura no arquivo: %q").
Result<fs::path> safeJoin(const fs::path& folder, std::string_view name);
// Extracts a "zip" or "tar.gz" archive into folder: regular files (tar
// type "0") and folders only; other entry types are skipped. An archive of
// more than kMaxArchiveEntries entries is refused before anything is written.
Status extractArchive(std::string_view bytes, std::string_view type, const fs::path& folder);

// ---- the program file -------------------------------------------------------------

struct BinaryLocation {
    fs::path path;    // the running program, symbolic links resolved
    fs::path folder;  // its folder
};
Result<BinaryLocation> locateBinary();
// p with symbolic links resolved, or p itself when that fails.
fs::path resolveBinary(const fs::path& p);
// Whether a new file can be created in folder.
bool dirWritable(const fs::path& folder);

// Replaces the program at path by bytes: written and flushed beside it, the
// previous program kept as "<path>.old", then renamed into place. On failure
// the previous program is in place.
Status swapBinary(const fs::path& path, std::string_view bytes, fs::perms mode);

// The text compiled into every build so that a copy of the program can be
// recognised, and whether a file carries it: only a regular file of at most
// kLargestProgram bytes is read, and opening it never blocks.
inline constexpr std::uint64_t kLargestProgram = 1ull << 30;
std::string_view programMarker();
bool isThisProgram(const fs::path& p);

// The package of the system's package manager (dpkg) that owns p, if any.
std::optional<std::string> packageOwner(const fs::path& p);

// Another file named like the program on the search path.
struct Conflict {
    fs::path path;      // as found on PATH
    bool writable = false;
    bool ours = false;  // a copy of this program
    std::optional<std::string> package;  // the package that owns it
};
std::vector<Conflict> scanConflicts(const fs::path& program);

// ---- agent skills --------------------------------------------------------------

struct Skill {
    const char* folder;     // in the release archive
    const char* installed;  // under an agent's skill folder
};
const std::vector<Skill>& skillTable();

// The skill folders of the agents found in home (none without a home).
std::vector<fs::path> agentSkillBases(const fs::path& home);
// Those of the home folder HOME names; none when HOME is unset or empty.
std::vector<fs::path> detectAgents();
bool missingSkills(const std::vector<fs::path>& bases);
// Copies the skills of the release into each base, a folder below home. No
// symbolic link from home down is followed: a skill whose way holds one is
// not installed (a warning).
void installSkills(const fs::path& releaseFolder, std::FILE* out, const fs::path& home,
                   const std::vector<fs::path>& bases);
void installSkills(const fs::path& releaseFolder, std::FILE* out);
// Installs the skills of the current release when some agent lacks one.
Status syncSkills(std::FILE* out);

}  // namespace kivo::release
