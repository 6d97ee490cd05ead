/*
 * Takes a decoded server document to its STATE entry, its index paths and its WORKING file. A
 * document is checked and hashed first, then compared with the entry its current file was written
 * from, which decides whether that file is rewritten or left alone. When a file is rewritten,
 * STATE is saved with the old base, the file is put in place, and the base is moved last; with a
 * batch that last part runs from a callback. The index is changed in memory, after storing has
 * succeeded. The variables document goes the same way under a fixed id and path.
 */
#include "sync/persist.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/resource.hpp"
#include "sync/scan.hpp"
#include "sync/store.hpp"
#include "sync/tombstone.hpp"
#include "sync/working.hpp"
#include "sync/workingbatch.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

// Leaves baseHash and the two working fields unset; callers settle them through keepWorkingOf or
// reprojectWorking, which need the hash set here.
workspace::StateEntry newStateEntry(const std::string& kind, std::int64_t id, const std::string& hash,
                                    const json::Value& header, const json::Value& body, const std::string& linkPath) {
    workspace::StateEntry e;
    e.schemaVersion = workspace::kSchemaVersion;
    e.kind = kind;
    e.id = id;
    e.fetchedAt = timefmt::nowUTC();
    e.hash = hash;
    e.payload = {header, body};
    e.linkPath = linkPath;
    return e;
}

Result<std::int64_t> payloadID(const json::Value& header) {
    const json::Value* id = json::member(header, "id");
    if (!id || id->is_null()) return 0;
    auto refuse = [&] {
        return fail(errorf("id {} is not a positive 64-bit integer", json::write(*id)));
    };
    // An unsigned value is compared in its own type before the cast, so 9223372036854775808 is
    // refused instead of turning into a negative number.
    if (id->is_number_unsigned()) {
        if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return refuse();
        return static_cast<std::int64_t>(id->get<std::uint64_t>());
    }
    if (id->is_number_integer()) {
        if (id->get<std::int64_t>() < 0) return refuse();
        return id->get<std::int64_t>();
    }
    if (id->is_number_float()) {
        // Truncation comes before the sign check: 12.9 gives 12, and -0.5 becomes -0.0, which is
        // not below 0 and so gives id 0. The range must be checked before the cast, since
        // converting a double that int64 cannot hold is undefined.
        double d = std::trunc(id->get<double>());
        // 2^63 is the first double past the range.
        if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0) return refuse();
        return static_cast<std::int64_t>(d);
    }
    return refuse();
}

void recordIndexPath(workspace::Index& idx, const std::string& kind, std::int64_t id, const std::string& path) {
    // The old path has to go first; otherwise a resource that moved would stay listed under both
    // paths in pathToRef.
    forgetIndexPath(idx, kind, id);
    idx.pathToRef[path] = {kind, id};
    idx.refToPath[fmt::format("{}:{}", kind, id)] = path;
}

void forgetIndexPath(workspace::Index& idx, const std::string& kind, std::int64_t id) {
    auto mine = [&](const workspace::ResourceRef& r) { return r.kind == kind && r.id == id; };
    if (auto it = idx.refToPath.find(fmt::format("{}:{}", kind, id)); it != idx.refToPath.end()) {
        // The path may since have been recorded for another resource, so it is erased only while
        // it still names this one. If 5 and then 6 of a kind were recorded at one path, forgetting
        // 5 leaves that path to 6.
        if (auto p = idx.pathToRef.find(it->second); p != idx.pathToRef.end() && mine(p->second)) {
            idx.pathToRef.erase(p);
        }
        idx.refToPath.erase(it);
    }
    // When the two maps mirror each other one to one, the lookup above found
    // the only path of the resource. Otherwise (an index edited by hand or
    // left half-written) another path may still name it, so every path is
    // checked; a workspace pays that only while its index is out of step.
    if (idx.pathToRef.size() != idx.refToPath.size()) {
        std::erase_if(idx.pathToRef, [&](const auto& p) { return mine(p.second); });
    }
}

// The first slug member, in the order the kind lists them, that holds a non-blank string gives the
// slug; numbers and blank text are passed over. With none, the kind's own name serves, so the
// input to the path is not empty for want of a name.
std::string deriveSlug(const std::string& kind, const json::Value& body, const json::Value&) {
    for (std::string_view key : kinds::info(kind).slugMembers) {
        const json::Value* v = json::member(body, key);
        if (v && v->is_string() && !text::trimSpace(v->get<std::string>()).empty()) {
            return slugify(v->get<std::string>());
        }
    }
    return kind;
}

namespace {

// A failed WORKING write, named by its path (a folder that could not be made
// names itself).
Status writeFailure(const std::string& relPath, Status st) {
    if (!st && st.error().text().rfind("mkdir ", 0) != 0) return fail(wrap(st.error(), fmt::format("write {}", relPath)));
    return st;
}

// What follows the write of next's WORKING file once it is at its path: the
// comment line, the removal of a file left at prior's other path, and the
// base moved to next's own hash.
Status afterWorkingWrite(const workspace::Workspace& ws, workspace::StateEntry& next, const std::string& priorPath,
                         const std::string& comment) {
    // Each step here has a matching test in reprojectWorking that decides whether a batched write
    // needs this function at all; a step added here needs its condition there too.
    if (!comment.empty()) {
        if (auto st = prependFileLine(ws.Root, next.linkPath, comment); !st) return st;
    }
    if (!priorPath.empty() && priorPath != next.linkPath) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a symbolic link whose target is gone still
        // counts as present.
        bool present = fs::exists(fs::symlink_status(fs::path(ws.Root) / priorPath, ec));
        if (present && removeWorkingFile(ws.Root, priorPath)) {
            std::string ref = fmt::format("{}:{}", next.kind, next.id);
            std::fprintf(stderr, "note: %s renamed (server changed nome): %s -> %s\n", ref.c_str(), priorPath.c_str(),
                         next.linkPath.c_str());
        }
    }
    // An empty baseHash stands for the entry's own hash, so clearing it moves the base to the new
    // STATE. This comes after the file is in place; when the base was already the own hash, the
    // second save is skipped.
    if (!next.baseHash.empty()) {
        next.baseHash.clear();
        if (auto st = ws.SaveState(next); !st) return st;
    }
    return {};
}

}  // namespace

// With entry hash B, a base of A is stored as A and a base of B as empty. The entry's hash must be
// set before this is called, and an empty base stays empty.
void setBaseHash(workspace::StateEntry& e, const std::string& base) { e.baseHash = base == e.hash ? "" : base; }

// The digest and hash travel with the base because all three describe the file on disk, which has
// not changed, and not the new payload.
void keepWorkingOf(workspace::StateEntry& e, const workspace::StateEntry* prior) {
    setBaseHash(e, prior ? prior->base() : "");
    e.workingDigest = prior ? prior->workingDigest : "";
    e.workingHash = prior ? prior->workingHash : "";
}

// A live entry wins; the tombstone is looked at only when LoadState gives none.
std::optional<workspace::StateEntry> priorEntry(const workspace::Workspace& ws, const std::string& kind,
                                                std::int64_t id) {
    if (auto e = ws.LoadState(kind, id)) return std::move(*e);
    return loadTombstone(ws, kind, id);
}

// There are three outcomes: an edited file of a known resource is kept, a differing file of an
// unknown resource is kept, or the file is written. STATE is saved in each of them, and the first
// two return without touching the file.
Result<workspace::StateEntry> reprojectWorking(const workspace::Workspace& ws, workspace::StateEntry next,
                                               const workspace::StateEntry* prior, EditedWorking mode,
                                               const std::string& comment, const WorkingWrites& writes) {
    std::string ref = fmt::format("{}:{}", next.kind, next.id);
    if (prior && mode == EditedWorking::Keep && !prior->linkPath.empty()) {
        auto cond = workingConditionOf(ws.Root, *prior);
        // A condition that could not be determined is treated as an edit, so doubt keeps the file.
        if (!cond || *cond == WorkingCondition::Edited) {
            // The kept file stays where it is even when the server's new name would give another
            // path, so the entry has to go on pointing there.
            next.linkPath = prior->linkPath;
            keepWorkingOf(next, prior);
            if (auto st = ws.SaveState(next); !st) return fail(st.error());
            std::fprintf(stderr,
                         "warning: %s holds local edits and was kept as it is; STATE now holds the server's copy of "
                         "%s (take it with `kivo pull --discard-local %s`)\n",
                         next.linkPath.c_str(), ref.c_str(), ref.c_str());
            return next;
        }
    }
    if (!prior && mode == EditedWorking::Keep) {
        // A file kivo has no STATE for is not known to be its own: one that
        // reads as anything but the server's copy is kept.
        // (A path that is refused fails below, as any write to it does.)
        std::error_code ec;
        auto full = resolveWorkingPath(ws.Root, next.linkPath);
        if (full && fs::exists(fs::symlink_status(*full, ec))) {
            auto bytes = readWorkingFile(ws.Root, next.linkPath);
            // A read error becomes a failed hash, so the one test below keeps an unreadable file
            // as well as a differing one.
            auto hash = bytes ? hashYAML(*bytes) : Result<std::string>(fail(bytes.error()));
            if (!hash || *hash != next.hash) {
                if (auto st = ws.SaveState(next); !st) return fail(st.error());
                std::fprintf(stderr,
                             "warning: %s was already there and differs from the server's copy of %s; it was kept "
                             "as it is (take the server's copy with `kivo pull --discard-local %s`)\n",
                             next.linkPath.c_str(), ref.c_str(), ref.c_str());
                return next;
            }
        }
    }
    // Suppose prior's base is A and the new hash is B: this saves B with base A, which still
    // describes the old file if the run stops before the write. Once the file is placed, the base
    // is cleared. If A equals B, nothing is stored and no second save follows.
    setBaseHash(next, prior ? prior->base() : "");
    // Encoding comes before the save, so a document that cannot be encoded leaves STATE and the
    // file as they were.
    auto image = encodeWorking(next.linkPath, next.payload.header, next.payload.body, next.hash);
    if (!image) return fail(image.error());
    // Has to come before the save, so that what it records about the written image is stored with
    // the entry.
    rememberWorking(next, *image);
    if (auto st = ws.SaveState(next); !st) return fail(st.error());
    std::string priorPath = prior ? prior->linkPath : "";
    if (!writes.batch) {
        if (auto st = writeFailure(next.linkPath, writeWorkingFile(ws.Root, next.linkPath, image->bytes)); !st) {
            return fail(st.error());
        }
        if (auto st = afterWorkingWrite(ws, next, priorPath, comment); !st) return fail(st.error());
        return next;
    }
    // The rest follows once the batch has put the file in place; an entry
    // with nothing to follow is not kept meanwhile.
    std::function<Status()> then;
    // These are the conditions under which afterWorkingWrite would do something: a comment to add,
    // an old path to clear, or a base to move.
    if (!comment.empty() || (!priorPath.empty() && priorPath != next.linkPath) || !next.baseHash.empty()) {
        // The entry is copied because this call returns before the batch places the file. ws is
        // held by reference and must outlive the batch's callbacks.
        then = [&ws, after = next, priorPath, comment]() mutable { return afterWorkingWrite(ws, after, priorPath, comment); };
    }
    // Receives the outcome of placing the file. The follow-up runs only on success, and a failure
    // of either step is named by the path and handed to unplaced when one was given.
    auto placed = [relPath = next.linkPath, then = std::move(then), unplaced = writes.unplaced](Status st) {
        if (st && then) st = then();
        st = writeFailure(relPath, std::move(st));
        if (!st && unplaced) unplaced(st.error());
    };
    if (auto st = writeFailure(next.linkPath, writes.batch->write(ws.Root, next.linkPath, image->bytes, placed)); !st) {
        return fail(st.error());
    }
    // Changes only the entry returned to the caller. The copy taken for the follow-up must still
    // hold the old base, since that is what makes it save STATE again, so this cannot move above
    // the capture.
    next.baseHash.clear();
    return next;
}

// Nothing is stored until the checks on shape and id, and the hashing, have passed, so a malformed
// document leaves STATE, index and files untouched.
Result<workspace::StateEntry> persistResource(const workspace::Workspace& ws, workspace::Index& idx,
                                              const std::string& kind, const json::Value& raw, bool fetchOnly,
                                              const WorkingWrites& writes) {
    if (!raw.is_object()) return fail(errorf("decode {} payload: not an object", kind));
    const json::Value* header = json::member(raw, "header");
    if (!header || header->is_null()) return fail(errorf("decode {} payload: missing header", kind));
    if (!header->is_object()) return fail(errorf("decode {} payload: header is not an object", kind));
    const json::Value* bodyPtr = json::member(raw, "body");
    // A missing or null body counts as an empty mapping, so both forms give the same hash; a body
    // of any other type is refused.
    json::Value body = bodyPtr && !bodyPtr->is_null() ? *bodyPtr : json::Value::object();
    if (!body.is_object()) return fail(errorf("decode {} payload: body is not an object", kind));
    auto id = payloadID(*header);
    if (!id) return fail(wrap(id.error(), fmt::format("decode {} payload", kind)));
    // payloadID gives 0 for a missing or null id, and for a fraction such as 0.9.
    if (*id == 0) return fail(errorf("decode {} payload: missing or zero id", kind));

    // The hash covers header and body alone; other members of raw do not affect it.
    json::Value whole = {{"header", *header}, {"body", body}};
    auto hash = canonical::Hash(whole);
    if (!hash) return fail(wrap(hash.error(), fmt::format("canonical hash {}/{}", kind, *id)));

    std::string path = workingPath(kind, deriveSlug(kind, body, *header), *id);
    workspace::StateEntry next = newStateEntry(kind, *id, *hash, *header, body, path);
    auto prior = priorEntry(ws, kind, *id);
    Result<workspace::StateEntry> stored = next;
    if (fetchOnly) {
        if (prior) {
            // The WORKING file is not touched here, so the entry keeps the file's base and its
            // path, even when a new name would now lead elsewhere.
            keepWorkingOf(next, &*prior);
            if (!prior->linkPath.empty()) next.linkPath = prior->linkPath;
        }
        if (auto st = ws.SaveState(next); !st) return fail(st.error());
        stored = next;
    } else {
        stored = reprojectWorking(ws, next, prior ? &*prior : nullptr, EditedWorking::Keep, {}, writes);
        if (!stored) return fail(stored.error());
    }
    // The path is taken from the stored entry, since a kept file may have stayed at its old one.
    // The tombstone goes last: it may be what prior was read from, and a failure above must not
    // lose it.
    recordIndexPath(idx, kind, *id, stored->linkPath);
    (void)dropTombstone(ws, kind, *id);
    return stored;
}

namespace {
// Also the mark by which writeKivoGitignore knows its own file: with other text here, files
// written earlier would count as the user's and no longer be updated.
const char* const kGitignoreFirstLine = "# Generated by `kivo init`. Edit at your own risk.\n";
}

Status writeKivoGitignore(const std::string& root) {
    std::string path = root + "/.kivo/.gitignore";
    auto existing = fsutil::readFile(path);
    // Only the start is compared, so a file that still opens with this line is rewritten whole,
    // lines added below it included. A file that could not be read is written anew.
    if (existing && !existing->starts_with(kGitignoreFirstLine)) return {};
    std::string content = std::string(kGitignoreFirstLine) +
                          "# This folder holds the per-resource STATE cache (state/) and the sync log.\n"
                          "# Only the workspace binding (workspace.json) is worth versioning; the rest\n"
                          "# can be regenerated with `kivo fetch`.\n"
                          "state/\n"
                          "index.json\n"
                          "sync.log\n";
    return fsutil::writeFile(path, content);
}

namespace {

// The default text form of a decoded value: text as is, null as empty,
// whole numbers without a fraction, anything else as compact JSON.
std::string defaultText(const json::Value& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return json::write(v);
}

}  // namespace

const json::Value* memberFold(const json::Value& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    // When several keys differ only in case, the first in the object's own order is given; an
    // exact match has no precedence.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (text::equalFoldASCII(it.key(), key)) return &it.value();
    }
    return nullptr;
}

// Accepts null, a document with body.items, a flat object of names to values, and an array of
// key/value items. A key that occurs twice keeps its last value.
Result<VariableMap> decodeVariables(const json::Value& data) {
    VariableMap out;
    if (data.is_null()) return out;
    if (data.is_object()) {
        const json::Value* body = json::member(data, "body");
        const json::Value* items = body ? json::member(*body, "items") : nullptr;
        if (items && items->is_array()) {
            for (const auto& item : *items) {
                std::string key = json::stringMember(item, "key");
                // An item without a key is skipped here, while in the bare array form it refuses
                // the whole payload.
                if (key.empty()) continue;
                const json::Value* value = json::member(item, "value");
                out[key] = value ? defaultText(*value) : "";
            }
            return out;
        }
        // Reached by an object without a body.items array: {"A": 1, "B": null} gives A as "1" and
        // B as empty text.
        for (auto it = data.begin(); it != data.end(); ++it) out[it.key()] = defaultText(it.value());
        return out;
    }
    if (data.is_array()) {
        for (const auto& item : data) {
            // The check also guards item["key"] below, which needs the member to be there. The key
            // goes through defaultText, so a numeric key 7 becomes "7".
            if (!item.is_object() || !json::member(item, "key")) {
                return fail(Error("unrecognized variables payload shape"));
            }
            const json::Value* value = json::member(item, "value");
            out[defaultText(item["key"])] = value ? defaultText(*value) : "";
        }
        return out;
    }
    return fail(Error("unrecognized variables payload shape"));
}

json::Value variablesBody(const VariableMap& vars) {
    json::Value items = json::Value::array();
    // The map is sorted by key, so the same variables give the same body in whatever order they
    // came. It holds no secrecy flag, hence the constant false.
    for (const auto& [k, v] : vars) items.push_back({{"key", k}, {"value", v}, {"is_secret", false}});
    return {{"items", items}};
}

Result<VariablesDoc> decodeVariablesDoc(const json::Value& data, std::int64_t tenantID) {
    json::Value defHeader = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", tenantID}};
    if (data.is_null()) return VariablesDoc{defHeader, {{"items", json::Value::array()}}};
    // A payload that already has a body mapping is kept whole, with item members that a
    // VariableMap would lose; other shapes are rebuilt from names and values.
    if (const json::Value* body = memberFold(data, "body"); body && body->is_object()) {
        const json::Value* header = memberFold(data, "header");
        VariablesDoc doc{header && header->is_object() ? normalizeMaps(*header) : defHeader, normalizeMaps(*body)};
        // Checked here because the caller's document can nest to any depth; the one rebuilt below
        // has a fixed depth.
        if (auto st = dualdoc::checkNesting({doc.header, doc.body}); !st) return fail(st.error());
        return doc;
    }
    auto vars = decodeVariables(data);
    if (!vars) return fail(vars.error());
    return VariablesDoc{defHeader, variablesBody(*vars)};
}

// Hashes header and body as persistResource does, but looks for prior in STATE alone, not among
// tombstones, and writes without a batch, so the file is settled on return.
Result<workspace::StateEntry> persistVariablesDoc(const workspace::Workspace& ws, workspace::Index& idx,
                                                  const json::Value& header, const json::Value& body,
                                                  bool skipWorking, EditedWorking mode) {
    json::Value whole = {{"header", header}, {"body", body}};
    auto hash = canonical::Hash(whole);
    if (!hash) return fail(wrap(hash.error(), "canonical hash variables/1"));
    workspace::StateEntry next = newStateEntry("variables", 1, *hash, header, body, kVariablesPath);
    auto prior = ws.LoadState("variables", 1);
    Result<workspace::StateEntry> stored = next;
    if (skipWorking) {
        // The path needs no carrying over as in persistResource, since next was already given the
        // fixed one.
        if (prior) keepWorkingOf(next, &*prior);
        if (auto st = ws.SaveState(next); !st) return fail(st.error());
        stored = next;
    } else {
        stored = reprojectWorking(ws, next, prior ? &*prior : nullptr, mode);
        if (!stored) return fail(stored.error());
    }
    recordIndexPath(idx, "variables", 1, kVariablesPath);
    return stored;
}

}  // namespace kivo::sync
