// Locating and creating workspaces, and the paths inside one.
#include "workspace/workspace.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "core/fsutil.hpp"
#include "workspace/files.hpp"

namespace kivo::workspace {

namespace fs = std::filesystem;

// The identity is what callers match on, while the text may vary: sentinel() uses the name itself
// as the message, and WalkUp gives ErrNoWorkspace a longer one.
const ErrorId ErrNoWorkspace{"workspace: no .kivo/ found between cwd and $HOME"};
const ErrorId ErrWorkspaceExists{"workspace: .kivo/ already exists at this root"};
const ErrorId ErrWorkspaceCorrupt{"workspace: invalid or corrupted .kivo/ directory"};
const ErrorId ErrStateNotFound{"workspace: state entry not found"};

Error sentinel(const ErrorId& id) { return identified(id, std::string(id.name)); }

namespace {

std::string join(const std::string& root, std::string_view rel) { return (fs::path(root) / rel).string(); }

// An absolute, lexically clean path without a trailing separator.
Result<fs::path> cleanAbsolute(std::string_view p) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(p), ec);
    if (ec) return fail(fsutil::fsError(ec));
    // Normalizing works on the text alone, so links are not resolved: "/a/b/../c/" becomes
    // "/a/c/", and the loop below drops the last slash. A bare "/" keeps its one character.
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Compares device and inode after following links, so the user's own ~/.kivo is recognized under
// any spelling. An unknown home or a path that cannot be read gives false.
bool isUserConfigDir(const std::string& path) {
    std::string home = fsutil::homeDir();
    if (home.empty()) return false;
    struct stat cfg{}, st{};
    if (::stat((fs::path(home) / ".kivo").c_str(), &cfg) != 0) return false;
    return ::stat(path.c_str(), &st) == 0 && sameFile(cfg, st);
}

// A .kivo folder counts once it holds at least one known metadata entry, so a workspace whose init
// got no further than its mark is still found. The user's config folder is ruled out before its
// contents are looked at.
bool isWorkspaceRoot(const std::string& dir) {
    fs::path meta = fs::path(dir) / ".kivo";
    struct stat st{};
    if (::stat(meta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (isUserConfigDir(meta.string())) return false;
    for (const char* name : {"workspace.json", "index.json", "state", kIncompleteMark}) {
        struct stat m{};
        if (::lstat((meta / name).c_str(), &m) == 0) return true;
    }
    return false;
}

std::string Workspace::MetaDir() const { return join(Root, ".kivo"); }
std::string Workspace::ConfigPath() const { return join(Root, ".kivo/workspace.json"); }
std::string Workspace::IndexPath() const { return join(Root, ".kivo/index.json"); }
std::string Workspace::SyncLogPath() const { return join(Root, ".kivo/sync.log"); }
std::string Workspace::StateDir() const { return join(Root, ".kivo/state"); }
// The kind goes into the path unchecked, so callers run files::checkKind first: an absolute kind
// would replace the state folder, and ".." would climb out of it.
std::string Workspace::StatePath(std::string_view kind, std::int64_t id) const {
    return (fs::path(StateDir()) / kind / (std::to_string(id) + ".json")).string();
}

// Touches no disk, so Init can use it for a root that has no .kivo yet.
Workspace Open(std::string root) { return Workspace{std::move(root)}; }

Result<Workspace> WalkUp(std::string_view start) {
    auto abs = cleanAbsolute(start);
    if (!abs) return fail(wrap(abs.error(), "workspace: resolve start path"));
    std::optional<fs::path> home;
    if (std::string h = fsutil::homeDir(); !h.empty()) {
        if (auto hp = cleanAbsolute(h)) {
            // Named through a link or not, home is the same folder.
            std::error_code ec;
            fs::path real = fs::weakly_canonical(*hp, ec);
            home = ec ? *hp : real;
        }
    }
    fs::path dir = *abs;
    std::optional<fs::path> bare;  // the nearest .kivo folder without metadata
    for (;;) {
        if (isWorkspaceRoot(dir.string())) return Open(dir.string());
        struct stat st{};
        fs::path meta = dir / ".kivo";
        // Only the first such folder on the way up is kept, and the climb goes on, since a real
        // workspace higher up still wins over it.
        if (!bare && ::stat(meta.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !isUserConfigDir(meta.string())) {
            bare = dir;
        }
        // Tested after the folder itself was looked at, so home can be a workspace too. A start
        // outside home climbs to the filesystem root, whose parent is itself.
        if (home && dir == *home) break;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    if (bare) {
        return fail(identified(ErrNoWorkspace,
                               fmt::format("workspace: the .kivo/ at {} holds no workspace metadata: an init was "
                                           "interrupted before it wrote any (run `kivo init <tenant-id> --recover` "
                                           "in {} to finish it)",
                                           bare->string(), bare->string())));
    }
    return fail(sentinel(ErrNoWorkspace));
}

// A step that fails leaves what was already written in place, so a second call then gets
// ErrWorkspaceExists. The mark is still there on success as well; nothing here removes it.
Result<Workspace> Init(std::string root, std::int64_t tenantId, std::string baseUrl) {
    Workspace ws = Open(std::move(root));
    struct stat st{};
    // lstat does not follow links, so a plain file or a dangling link named .kivo also refuses the
    // init.
    if (::lstat(ws.MetaDir().c_str(), &st) == 0) return fail(sentinel(ErrWorkspaceExists));
    // The mark first: a workspace whose init stops anywhere says so.
    if (auto s = files::mkdirAll(ws.MetaDir(), 0755); !s) return fail(wrap(s.error(), "workspace: mkdir .kivo"));
    if (auto s = markInitIncomplete(ws, tenantId); !s) return fail(wrap(s.error(), "workspace: mark init incomplete"));
    if (auto s = files::mkdirAll(ws.StateDir(), 0755); !s) {
        return fail(wrap(s.error(), "workspace: mkdir .kivo/state"));
    }
    auto lineage = newUUID();
    if (!lineage) return fail(wrap(lineage.error(), "workspace: generate lineage"));
    Config cfg;
    cfg.schemaVersion = kSchemaVersion;
    cfg.tenantId = tenantId;
    cfg.lineage = *lineage;
    cfg.serial = 0;
    cfg.baseUrl = std::move(baseUrl);
    cfg.createdAt = timefmt::nowUTC();
    // Saved before the index because LoadIndex takes a missing index.json as an empty index, while
    // LoadConfig reports a missing workspace.json as corruption.
    if (auto s = ws.SaveConfig(cfg); !s) return fail(s.error());
    Index idx;
    idx.schemaVersion = kSchemaVersion;
    if (auto s = ws.SaveIndex(idx); !s) return fail(s.error());
    return ws;
}

// interruptedInitTenant reads tenantId back for the repair hint and accepts only an integer there;
// otherwise the hint shows a placeholder.
Status markInitIncomplete(const Workspace& ws, std::int64_t tenant) {
    json::Record mark = json::Record::object();
    mark["operation"] = "init";
    mark["tenantId"] = tenant;
    mark["startedAt"] = timefmt::formatNano(timefmt::nowUTC());
    return writeJSONAtomic(ws.MetaDir() + "/" + kIncompleteMark, mark);
}

// 16 random bytes give 32 hex digits, of which one is fixed and another keeps two random bits,
// leaving 122 random bits.
Result<std::string> newUUID() {
    auto hex = fsutil::randomHex(16);
    if (!hex) return fail(hex.error());
    std::string& h = *hex;
    static const char* digits = "0123456789abcdef";
    // Handles lower-case hex digits only.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    h[12] = '4';                                      // version: high nibble of byte 6
    // Keeps the low two bits and sets the top one: 'f' is 15, 15 & 3 is 3, 3 | 8 is 11, giving
    // 'b'. The result is one of 8, 9, a or b.
    h[16] = digits[(nibble(h[16]) & 0x3) | 0x8];      // variant: byte 8 starts with binary 10
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

namespace {

// Shared by both overloads below. The value is checked and encoded in full before the write
// starts, so one that cannot be encoded leaves an existing file as it was.
template <class J>
Status writeAtomic(const std::string& path, const J& value, unsigned mode) {
    std::string dir = fs::path(path).parent_path().string();
    if (auto s = files::mkdirAll(dir, 0755); !s) return fail(wrap(s.error(), "workspace: mkdir " + dir));
    if (auto s = files::checkEncodable(value); !s) return fail(wrap(s.error(), "workspace: marshal " + path));
    std::string bytes = json::write(value, {.indent = 2, .escapeHTML = true});
    return fsutil::writeAtomicRandom(path, bytes, static_cast<fs::perms>(mode), "workspace: ");
}

}  // namespace

Status writeJSONAtomic(const std::string& path, const json::Record& value, unsigned mode) {
    return writeAtomic(path, value, mode);
}
Status writeJSONAtomic(const std::string& path, const json::Value& value, unsigned mode) {
    return writeAtomic(path, value, mode);
}

}  // namespace kivo::workspace
