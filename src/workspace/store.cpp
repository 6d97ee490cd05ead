// Reading and writing the metadata files of a workspace.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/jsonlist.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "workspace/files.hpp"
#include "workspace/workspace.hpp"

namespace kivo::workspace {

namespace fs = std::filesystem;

namespace {

// "workspace: invalid or corrupted .kivo/ directory: <detail>", keeping the identity.
Error corrupt(std::string_view detail) {
    // The text is composed before base is moved into the wrapper, which keeps ErrWorkspaceCorrupt
    // recognisable through Error::is. Detail "missing workspace.json" gives "workspace: invalid or
    // corrupted .kivo/ directory: missing workspace.json".
    Error base = sentinel(ErrWorkspaceCorrupt);
    std::string text = fmt::format("{}: {}", base.text(), detail);
    return wrapText(std::move(base), std::move(text));
}

// A damaged index or STATE entry, with the command that repairs it.
Error repairable(const Workspace& ws, std::string_view detail) {
    auto cfg = ws.LoadConfig();
    std::string tenant = cfg ? std::to_string(cfg->tenantId) : "<tenant-id>";
    return corrupt(fmt::format("{} (run `kivo init {} --recover` in {} to repair it)", detail, tenant, ws.Root));
}

// Parses and decodes a metadata file; the error text is the parser's or decoder's.
template <class T>
Result<T> decodeFile(std::string_view data) {
    auto v = json::parse(data);
    if (!v) return fail(v.error());
    // Passing an rvalue selects the StateEntry overload that moves the payload instead of copying
    // it. Config and Index have just the const overload, which binds to it as well. The error
    // carries no file name; callers add one through corrupt.
    return T::fromJSON(std::move(*v));
}

// A STATE entry without its documents: the text is checked whole, as a full
// read checks it, and the members beside the payload are decoded as usual.
// A text whose members have shapes no entry has is read whole, so that its
// error is the full read's.
Result<StateEntry> decodeHead(std::string_view data) {
    // Works from an outline of the text: the types of the top-level members, and the values of the
    // scalar ones.
    auto shape = json::outline(data, "payload");
    if (!shape) return fail(shape.error());
    bool plain = shape->type == json::ValueType::object;
    for (const auto& [key, type] : shape->members) {
        bool container = type == json::ValueType::object || type == json::ValueType::array;
        // The payload may be a container if it is an object; nothing else may be.
        // {"id":1,"payload":{}} stays plain, while {"id":[1]} or {"payload":[]} goes to the full
        // read, which produces the usual mismatch error.
        if (container && !(key == "payload" && type == json::ValueType::object)) plain = false;
    }
    if (!plain) return decodeFile<StateEntry>(data);
    json::Value v = json::Value::object();
    // An object payload is not among the scalars, so fromJSON finds no payload member and leaves
    // header and body at their defaults.
    for (auto& [key, value] : shape->scalars) v[key] = std::move(value);
    return StateEntry::fromJSON(std::move(v));
}

// Reads an index of the usual shape straight into its two maps, building no
// tree of the whole file: {"schemaVersion": n, "pathToRef": {path: {"kind":
// text, "id": n}}, "refToPath": {key: path or null}}, each member once, the
// numbers integers in range. Anything else (and a text that is not JSON)
// stops it; the caller then reads the file whole, which gives the usual
// result or error.
class IndexReader : public nlohmann::json_sax<json::Value> {
public:
    explicit IndexReader(Index& idx) : idx_(idx) {}

    bool null() override {
        if (where_ != Where::RefToPath) return false;
        idx_.refToPath[std::move(key_)] = "";
        return true;
    }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t n) override { return integer(n); }
    bool number_unsigned(number_unsigned_t n) override {
        return n <= static_cast<std::uint64_t>(INT64_MAX) && integer(static_cast<std::int64_t>(n));
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override {
        if (where_ == Where::RefToPath) {
            idx_.refToPath[std::move(key_)] = std::move(text);
            return true;
        }
        if (where_ != Where::Ref || member_ != "kind") return false;
        ref_.kind = std::move(text);
        seen_ |= 1u;
        return true;
    }
    bool start_object(std::size_t) override {
        switch (where_) {
            case Where::Start: where_ = Where::Top; return true;
            case Where::Top:
                if (member_ == "pathToRef") return enter(2u, Where::PathToRef);
                if (member_ == "refToPath") return enter(4u, Where::RefToPath);
                return false;
            case Where::PathToRef:
                ref_ = {};
                seen_ = 0;
                where_ = Where::Ref;
                return true;
            default: return false;
        }
    }
    bool key(string_t& k) override {
        if (where_ == Where::Top || where_ == Where::Ref) {
            member_ = std::move(k);
        } else {
            key_ = std::move(k);
        }
        return true;
    }
    bool end_object() override {
        switch (where_) {
            case Where::Top: where_ = Where::Done; return true;
            case Where::PathToRef:
            case Where::RefToPath: where_ = Where::Top; return true;
            case Where::Ref:
                if (seen_ != 3u) return false;
                idx_.pathToRef[std::move(key_)] = std::move(ref_);
                where_ = Where::PathToRef;
                return true;
            default: return false;
        }
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Where { Start, Top, PathToRef, RefToPath, Ref, Done };

    // A top-level map, met once.
    bool enter(unsigned bit, Where map) {
        if (tops_ & bit) return false;
        tops_ |= bit;
        where_ = map;
        return true;
    }

    bool integer(std::int64_t n) {
        if (where_ == Where::Top && member_ == "schemaVersion" && !(tops_ & 1u)) {
            if (n < INT_MIN || n > INT_MAX) return false;
            tops_ |= 1u;
            idx_.schemaVersion = static_cast<int>(n);
            return true;
        }
        if (where_ != Where::Ref || member_ != "id") return false;
        ref_.id = n;
        seen_ |= 2u;
        return true;
    }

    Index& idx_;
    Where where_ = Where::Start;
    unsigned tops_ = 0;  // top-level members met: schemaVersion, pathToRef, refToPath
    std::string member_;  // the member of the top level or of a reference being read
    std::string key_;     // the path or key of the entry being read
    ResourceRef ref_;
    unsigned seen_ = 0;  // members of the reference met: kind, id
};

// The index in text, read straight into its maps when it has the usual
// shape, else parsed whole and decoded.
Result<Index> decodeIndex(std::string_view data) {
    Index idx;
    IndexReader reader(idx);
    bool read = false;
    try {
        read = json::Value::sax_parse(data.begin(), data.end(), &reader);
    } catch (const std::exception&) {
        read = false;
    }
    if (read) return idx;
    return decodeFile<Index>(data);
}

// Every path of the index must stay inside the workspace: a WORKING path
// taken from metadata is written, read and removed by later commands.
Status checkIndexPaths(const Workspace& ws, const Index& idx) {
    for (const auto& [path, ref] : idx.pathToRef) {
        if (auto s = files::checkWorkingPath(path); !s) {
            return fail(repairable(ws, fmt::format("index.json: entry {}:{}: {}", ref.kind, ref.id, s.error().text())));
        }
    }
    for (const auto& [ref, path] : idx.refToPath) {
        if (path.empty()) continue;
        if (auto s = files::checkWorkingPath(path); !s) {
            return fail(repairable(ws, fmt::format("index.json: entry {}: {}", ref, s.error().text())));
        }
    }
    return {};
}

// The linkPath of a STATE entry, under the same rule (an empty one is "not
// mirrored to WORKING").
Status checkLinkPath(const Workspace& ws, const StateEntry& e, std::string_view file) {
    if (e.linkPath.empty()) return {};
    if (auto s = files::checkWorkingPath(e.linkPath); !s) {
        return fail(repairable(ws, fmt::format("{}: entry {}:{}: linkPath: {}", file, e.kind, e.id, s.error().text())));
    }
    return {};
}

// One STATE file read and decoded: its entry, or the error that stops the walk.
Result<StateEntry> readStateFile(const Workspace& ws, const fs::path& p, Workspace::StateRead read) {
    auto data = fsutil::readFile(p);
    if (!data) return fail(data.error());
    auto entry = read == Workspace::StateRead::Heads ? decodeHead(*data) : decodeFile<StateEntry>(*data);
    if (!entry) return fail(repairable(ws, fmt::format("parse {}: {}", p.string(), entry.error().text())));
    if (auto s = checkLinkPath(ws, *entry, p.string()); !s) return fail(s.error());
    return entry;
}

// The heads of a folder with many entries are read and decoded on the file
// workers a batch at a time (the reading is most of a walk), and visited in
// order on this thread; a few heads, and whole entries (which may be large:
// one is held at a time), are read here.
constexpr size_t kStateBatch = 1024;
constexpr size_t kReadHere = 64;

Status visitStateFiles(const Workspace& ws, const std::vector<fs::path>& files,
                       const std::function<Status(StateEntry&&)>& visit, Workspace::StateRead read) {
    std::vector<std::optional<Result<StateEntry>>> entries;
    const size_t batch = read == Workspace::StateRead::Whole ? 1 : kStateBatch;
    for (size_t first = 0; first < files.size(); first += batch) {
        const size_t n = std::min(batch, files.size() - first);
        entries.assign(n, std::nullopt);
        parallel::forEach(n, n <= kReadHere ? 1 : parallel::fileWorkers(),
                          [&](size_t i) { entries[i] = readStateFile(ws, files[first + i], read); });
        for (auto& entry : entries) {
            if (!*entry) return fail(std::move(entry->error()));
            if (auto s = visit(std::move(**entry)); !s) return s;
        }
    }
    return {};
}

Status walkStates(const Workspace& ws, const fs::path& p, bool isDir, const std::function<Status(StateEntry&&)>& visit,
                  Workspace::StateRead read) {
    if (!isDir) {
        if (!text::endsWith(p.filename().string(), ".json")) return {};
        return visitStateFiles(ws, {p}, visit, read);
    }
    std::vector<std::pair<std::string, fs::file_type>> children;
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code tec;
        auto type = files::listedType(*it, tec);
        if (tec) return fail(errorf("lstat {}: {}", it->path().string(), fsutil::fsError(tec).text()));
        children.emplace_back(it->path().filename().string(), type);
    }
    if (ec) return fail(errorf("open {}: {}", p.string(), fsutil::fsError(ec).text()));
    std::sort(children.begin(), children.end());
    // The files between two folders are visited together, in order.
    std::vector<fs::path> files;
    for (const auto& [name, type] : children) {
        if (type == fs::file_type::regular && text::endsWith(name, ".json")) {
            files.push_back(p / name);
            continue;
        }
        if (type != fs::file_type::directory) continue;
        if (auto s = visitStateFiles(ws, files, visit, read); !s) return s;
        files.clear();
        if (auto s = walkStates(ws, p / name, true, visit, read); !s) return s;
    }
    return visitStateFiles(ws, files, visit, read);
}

// A write through a handle opened for reading: the command writes without
// having declared it, so it does not hold the lock.
Status checkWritable(const Workspace& ws, std::string_view what) {
    // Callers run this first, before creating folders or files. what is set into the middle of the
    // message, as in "workspace: save state from a command that ...".
    if (!ws.readOnly) return {};
    return fail(errorf("workspace: {} from a command that does not hold the workspace lock", what));
}

}  // namespace

std::string interruptedInitTenant(const Workspace& ws) {
    if (auto data = fsutil::readFile(ws.MetaDir() + "/" + kIncompleteMark)) {
        if (auto v = json::parse(*data); v && v->is_object()) {
            const json::Value* t = json::member(*v, "tenantId");
            if (t && t->is_number_integer()) return std::to_string(t->get<std::int64_t>());
        }
    }
    return "<tenant-id>";
}

Result<Config> Workspace::LoadConfig() const {
    auto data = fsutil::readFile(ConfigPath());
    if (!data) {
        if (data.error().is(fsutil::ErrNotExist)) {
            return fail(corrupt(fmt::format(
                "missing workspace.json: an init was interrupted before it bound the folder (run `kivo init {} "
                "--recover` in {} to finish it)",
                interruptedInitTenant(*this), Root)));
        }
        return fail(wrap(data.error(), "workspace: read workspace.json"));
    }
    auto cfg = decodeFile<Config>(*data);
    if (!cfg) return fail(corrupt("parse workspace.json: " + cfg.error().text()));
    return cfg;
}

Status Workspace::SaveConfig(const Config& cfg) const {
    if (auto s = checkWritable(*this, "save workspace.json"); !s) return s;
    return writeJSONAtomic(ConfigPath(), cfg.toJSON());
}

Result<Index> Workspace::LoadIndex() const {
    auto data = fsutil::readFile(IndexPath());
    if (!data) {
        if (data.error().is(fsutil::ErrNotExist)) {
            Index empty;
            empty.schemaVersion = kSchemaVersion;
            return empty;
        }
        return fail(wrap(data.error(), "workspace: read index.json"));
    }
    auto idx = decodeIndex(*data);
    if (!idx) return fail(repairable(*this, "parse index.json: " + idx.error().text()));
    if (auto s = checkIndexPaths(*this, *idx); !s) return fail(s.error());
    return idx;
}

Status Workspace::SaveIndex(const Index& idx) const {
    if (auto s = checkWritable(*this, "save index.json"); !s) return s;
    return writeJSONAtomic(IndexPath(), idx.toJSON());
}

Result<StateEntry> Workspace::LoadState(std::string_view kind, std::int64_t id) const {
    if (auto s = files::checkKind(kind); !s) return fail(s.error());
    auto data = fsutil::readFile(StatePath(kind, id));
    if (!data) {
        if (data.error().is(fsutil::ErrNotExist)) return fail(sentinel(ErrStateNotFound));
        return fail(wrap(data.error(), fmt::format("workspace: read state {}/{}", kind, id)));
    }
    auto entry = decodeFile<StateEntry>(*data);
    if (!entry) return fail(repairable(*this, fmt::format("parse state {}/{}: {}", kind, id, entry.error().text())));
    if (auto s = checkLinkPath(*this, *entry, fmt::format("state {}/{}", kind, id)); !s) return fail(s.error());
    return entry;
}

Status Workspace::SaveState(const StateEntry& entry) const {
    if (auto s = checkWritable(*this, "save state"); !s) return s;
    // A default-made entry has an empty kind and id 0; without these two tests it would be written
    // to state/0.json, outside any kind folder.
    if (entry.kind.empty()) return fail(Error("workspace: SaveState requires entry.Kind"));
    if (entry.id == 0) return fail(Error("workspace: SaveState requires entry.ID"));
    if (auto s = files::checkKind(entry.kind); !s) return fail(s.error());
    std::string dir = (fs::path(StateDir()) / entry.kind).string();
    // writeJSONAtomic creates the parent as well, but a failure here is reported with the kind's
    // folder.
    if (auto s = files::mkdirAll(dir, 0755); !s) {
        return fail(wrap(s.error(), fmt::format("workspace: mkdir state/{}", entry.kind)));
    }
    // STATE holds what the server returned, secret values included: owner only.
    return writeJSONAtomic(StatePath(entry.kind, entry.id), entry.toJSON(), kStateFileMode);
}

Status Workspace::DeleteState(std::string_view kind, std::int64_t id) const {
    if (auto s = checkWritable(*this, "delete state"); !s) return s;
    if (auto s = files::checkKind(kind); !s) return fail(s.error());
    std::string path = StatePath(kind, id);
    // ENOENT covers a missing kind folder as well as a missing file.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(wrap(fsutil::errnoError("remove", path, errno), fmt::format("workspace: delete state {}/{}", kind, id)));
    }
    return {};
}

Status Workspace::VisitStates(std::string_view kind, const std::function<Status(StateEntry&&)>& visit,
                              StateRead read) const {
    fs::path root = StateDir();
    if (!kind.empty()) {
        if (auto s = files::checkKind(kind); !s) return fail(s.error());
        root /= kind;
    }
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(fsutil::errnoError("lstat", root, errno));
    }
    return walkStates(*this, root, S_ISDIR(st.st_mode), visit, read);
}

Result<std::vector<StateEntry>> Workspace::ListStates(std::string_view kind) const {
    std::vector<StateEntry> out;
    // Reads whole entries, payload included, and holds them all at once. If the walk fails, the
    // entries gathered so far are dropped.
    auto s = VisitStates(kind, [&out](StateEntry&& e) -> Status {
        out.push_back(std::move(e));
        return {};
    });
    if (!s) return fail(s.error());
    return out;
}

Status Workspace::AppendSyncLog(const json::Record& record) const {
    if (auto s = checkWritable(*this, "append to sync.log"); !s) return s;
    // Done before the file is opened, so a record that cannot be encoded leaves the log untouched.
    if (auto s = files::checkEncodable(record); !s) return fail(wrap(s.error(), "workspace: marshal sync log entry"));
    // Line feeds inside strings are escaped by JSON, so the one added below is the only one in the
    // line and ends the record.
    std::string line = json::write(record, {.escapeHTML = true});
    line += '\n';
    std::string path = SyncLogPath();
    // O_APPEND puts each write at the current end of the file. The log is extended in place, not
    // replaced by a rename like the other metadata.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(wrap(fsutil::errnoError("open", path, errno), "workspace: open sync.log"));
    size_t off = 0;
    while (off < line.size()) {
        // write may take fewer bytes than asked: with a 100-byte line and a return of 60, the next
        // round sends the 40 bytes from offset 60. An interrupted call is repeated from the same
        // offset.
        ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because close may change errno.
            int err = errno;
            ::close(fd);
            return fail(wrap(fsutil::errnoError("write", path, err), "workspace: append sync.log"));
        }
        off += static_cast<size_t>(n);
    }
    // Some file systems report a failed write at close, so its result counts as part of the
    // append.
    if (::close(fd) != 0) return fail(wrap(fsutil::errnoError("close", path, errno), "workspace: append sync.log"));
    return {};
}

}  // namespace kivo::workspace
