#pragma once
// The workspace store: the hidden ".kivo" folder at the root of a workspace.
// It holds the binding to a tenant (workspace.json), the index between
// WORKING paths and resources (index.json), one STATE entry per resource
// (state/<kind>/<id>.json) and the append-only sync log (sync.log). Every
// metadata file is written through writeJSONAtomic.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/jsonevents.hpp"
#include "core/timefmt.hpp"

namespace kivo::workspace {

// Errors with a fixed identity; callers test them with Error::is.
extern const ErrorId ErrNoWorkspace;
extern const ErrorId ErrWorkspaceExists;
extern const ErrorId ErrWorkspaceCorrupt;
extern const ErrorId ErrStateNotFound;

// A fresh error carrying the identity, with the identity's text.
Error sentinel(const ErrorId& id);

inline constexpr int kSchemaVersion = 2;

// The workspace binding (workspace.json).
struct Config {
    int schemaVersion = 0;
    std::int64_t tenantId = 0;
    std::string lineage;
    std::int64_t serial = 0;
    std::string baseUrl;
    timefmt::Timestamp createdAt;

    json::Record toJSON() const;
    // Missing members keep their zero value; a member of the wrong type fails.
    static Result<Config> fromJSON(const json::Value& v);
};

struct ResourceRef {
    std::string kind;
    std::int64_t id = 0;

    json::Record toJSON() const;
    static Result<ResourceRef> fromJSON(const json::Value& v);
    friend bool operator==(const ResourceRef&, const ResourceRef&) = default;
};

// The map between WORKING paths (relative to the root) and resources.
struct Index {
    int schemaVersion = 0;
    std::map<std::string, ResourceRef> pathToRef;
    std::map<std::string, std::string> refToPath;  // "kind:id" -> path

    json::Record toJSON() const;
    static Result<Index> fromJSON(const json::Value& v);
};

// A resource's two documents as the server returned them (objects or null).
struct Payload {
    json::Value header;
    json::Value body;

    json::Record toJSON() const;
    static Result<Payload> fromJSON(const json::Value& v);
    // The same, taking the documents out of v instead of copying them.
    static Result<Payload> fromJSON(json::Value&& v);
};

// The server snapshot of one resource.
struct StateEntry {
    int schemaVersion = 0;
    std::string kind;
    std::int64_t id = 0;
    timefmt::Timestamp fetchedAt;
    std::string hash;
    Payload payload;
    std::string linkPath;
    // The hash of the STATE the WORKING file was last written from. A fetch
    // replaces STATE and keeps it, so that a file still equal to its base is
    // known to be unedited. Empty in entries written before it was kept: the
    // base is then the entry's own hash.
    std::string baseHash;
    // The WORKING file as kivo last wrote it: a digest of its bytes and the
    // hash they read as. A file whose digest still matches is known without
    // parsing it again. Both empty when unknown.
    std::string workingDigest;
    std::string workingHash;

    const std::string& base() const { return baseHash.empty() ? hash : baseHash; }

    json::Record toJSON() const;
    static Result<StateEntry> fromJSON(const json::Value& v);
    static Result<StateEntry> fromJSON(json::Value&& v);  // the payload taken out of v
};

// A handle on a workspace root. Paths are joined with '/'.
struct Workspace {
    std::string Root;
    // Opened for a command that does not hold the workspace lock: every
    // write of the metadata fails instead of racing a writer.
    bool readOnly = false;

    std::string MetaDir() const;      // .kivo
    std::string ConfigPath() const;   // .kivo/workspace.json
    std::string IndexPath() const;    // .kivo/index.json
    std::string SyncLogPath() const;  // .kivo/sync.log
    std::string StateDir() const;     // .kivo/state
    std::string StatePath(std::string_view kind, std::int64_t id) const;  // .kivo/state/<kind>/<id>.json

    Result<Config> LoadConfig() const;
    Status SaveConfig(const Config& cfg) const;

    // A missing index.json gives an empty index.
    Result<Index> LoadIndex() const;
    Status SaveIndex(const Index& idx) const;

    // A missing entry gives exactly ErrStateNotFound.
    Result<StateEntry> LoadState(std::string_view kind, std::int64_t id) const;
    // The text of an entry, for StreamState: a missing entry gives exactly
    // ErrStateNotFound.
    Result<std::string> ReadState(std::string_view kind, std::int64_t id) const;
    // The entry in text with its documents handed to header and body as
    // events (in the order of the text) instead of held: its payload stays
    // empty. nullopt when the entry cannot be read this way (damaged, of
    // another shape than kivo writes, or a receiver stopped); LoadState then
    // gives its result or error.
    static std::optional<StateEntry> StreamState(std::string_view text, json::Events& header, json::Events& body);
    // The linkPath an entry most likely holds, found without reading it: on
    // one of its last lines, where kivo writes it. A guess, to start on the
    // WORKING file before the entry is read; only the entry says what its
    // linkPath is. nullopt when the end of the file shows none.
    std::optional<std::string> GuessLinkPath(std::string_view kind, std::int64_t id) const;
    Status SaveState(const StateEntry& entry) const;
    // Removing an entry that does not exist succeeds.
    Status DeleteState(std::string_view kind, std::int64_t id) const;
    // Every entry of one kind, or of all kinds when kind is empty, in lexical
    // depth-first order of file names (10.json before 9.json).
    Result<std::vector<StateEntry>> ListStates(std::string_view kind = {}) const;
    // The same entries in the same order, handed to visit one at a time (so
    // that only one is held at once); an error of visit ends the walk. With
    // StateRead::Heads the payload is checked as JSON but not built: the
    // entries come with an empty payload, for walks that need only their
    // identity, hashes and path.
    enum class StateRead { Whole, Heads };
    Status VisitStates(std::string_view kind, const std::function<Status(StateEntry&&)>& visit,
                       StateRead read = StateRead::Whole) const;

    // Appends the record as one compact JSON line.
    Status AppendSyncLog(const json::Record& record) const;
};

// The mark of an init that has not finished (.kivo/incomplete): written
// before anything else of a new workspace and removed once every resource is
// stored.
inline constexpr const char* kIncompleteMark = "incomplete";
Status markInitIncomplete(const Workspace& ws, std::int64_t tenant);
// The tenant the unfinished init named, as text ("<tenant-id>" when unknown).
std::string interruptedInitTenant(const Workspace& ws);

// A handle on root, without checks.
Workspace Open(std::string root);

// The nearest workspace at or above start. The search stops at the user's
// home folder (after checking it); a start outside home is searched up to
// the file-system root. A folder is a workspace when its .kivo folder holds
// workspace metadata (workspace.json, index.json, state/ or the mark of an
// unfinished init) and is not the user configuration folder (~/.kivo). With
// none found, a .kivo folder without metadata met on the way is named as
// left by an interrupted init (the error keeps ErrNoWorkspace).
Result<Workspace> WalkUp(std::string_view start);

// Whether dir/.kivo holds workspace metadata and is not ~/.kivo.
bool isWorkspaceRoot(const std::string& dir);
// Whether path names the user configuration folder (~/.kivo), through any
// symbolic links.
bool isUserConfigDir(const std::string& path);

// Creates the .kivo folder, workspace.json and an empty index under root.
Result<Workspace> Init(std::string root, std::int64_t tenantId, std::string baseUrl);

// Permissions of metadata files before the umask: STATE entries hold the
// server's documents, secret values included, and are the owner's only.
inline constexpr unsigned kMetaFileMode = 0644;
inline constexpr unsigned kStateFileMode = 0600;

// Writes the value as JSON with two-space indentation, no final line feed and
// <, >, & escaped, through a temporary sibling renamed over path. The file
// gets mode less the umask.
Status writeJSONAtomic(const std::string& path, const json::Record& value, unsigned mode = kMetaFileMode);
Status writeJSONAtomic(const std::string& path, const json::Value& value, unsigned mode = kMetaFileMode);

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
Result<std::string> newUUID();

}  // namespace kivo::workspace
