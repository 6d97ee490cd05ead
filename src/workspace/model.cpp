// JSON forms of the metadata records: members in their declared order when
// written, tolerant decoding when read.
#include <tuple>

#include "workspace/decode.hpp"
#include "workspace/workspace.hpp"

namespace kivo::workspace {

// The order of these assignments is the order of the members in the written text, so moving a line
// changes the stored form though not its meaning.
json::Record Config::toJSON() const {
    json::Record r = json::Record::object();
    r["schemaVersion"] = schemaVersion;
    r["tenantId"] = tenantId;
    r["lineage"] = lineage;
    r["serial"] = serial;
    r["baseUrl"] = baseUrl;
    r["createdAt"] = decode::timeText(createdAt);
    return r;
}

// Each step runs only while s holds success, so the error returned is that of the first member
// that does not decode, and a half-filled Config is never given out. A missing or null member
// leaves the field as the default constructor set it.
Result<Config> Config::fromJSON(const json::Value& v) {
    Config c;
    if (auto s = decode::expectObject(v, "Config"); !s) return fail(s.error());
    Status s = decode::intMember(v, "schemaVersion", "Config.schemaVersion", c.schemaVersion);
    if (s) s = decode::intMember(v, "tenantId", "Config.tenantId", c.tenantId);
    if (s) s = decode::stringMember(v, "lineage", "Config.lineage", c.lineage);
    if (s) s = decode::intMember(v, "serial", "Config.serial", c.serial);
    if (s) s = decode::stringMember(v, "baseUrl", "Config.baseUrl", c.baseUrl);
    if (s) s = decode::timeMember(v, "createdAt", "Config.createdAt", c.createdAt);
    if (!s) return fail(s.error());
    return c;
}

json::Record ResourceRef::toJSON() const {
    json::Record r = json::Record::object();
    r["kind"] = kind;
    r["id"] = id;
    return r;
}

// Index::fromJSON calls this for each entry of pathToRef. An error names the member, such as
// ResourceRef.id, but not the path whose entry was bad.
Result<ResourceRef> ResourceRef::fromJSON(const json::Value& v) {
    ResourceRef ref;
    if (auto s = decode::expectObject(v, "ResourceRef"); !s) return fail(s.error());
    Status s = decode::stringMember(v, "kind", "ResourceRef.kind", ref.kind);
    if (s) s = decode::intMember(v, "id", "ResourceRef.id", ref.id);
    if (!s) return fail(s.error());
    return ref;
}

namespace {

// An object of a map's entries in the map's order. The keys are unique and
// already sorted, so each member is appended: a lookup per member would make
// a large index quadratic to write.
template <class Map, class Member>
json::Record objectOf(const Map& entries, const Member& member) {
    json::Record r = json::Record::object();
    // Works on the record's underlying member list, because emplace_back there does not search for
    // an existing key as operator[] does. Entries must therefore come from a container without
    // duplicate keys.
    auto& members = r.get_ref<json::Record::object_t&>();
    members.reserve(entries.size());
    for (const auto& [key, value] : entries) members.emplace_back(key, member(value));
    return r;
}

}  // namespace

// Both directions of the mapping are written as they stand; nothing here derives one from the
// other, so code that changes one map has to change the other too.
json::Record Index::toJSON() const {
    json::Record r = json::Record::object();
    r["schemaVersion"] = schemaVersion;
    r["pathToRef"] = objectOf(pathToRef, [](const ResourceRef& ref) { return ref.toJSON(); });
    r["refToPath"] = objectOf(refToPath, [](const std::string& path) { return json::Record(path); });
    return r;
}

// The two maps are read independently and not compared, so an index in which they disagree still
// loads. One bad entry fails the whole index.
Result<Index> Index::fromJSON(const json::Value& v) {
    Index idx;
    if (auto s = decode::expectObject(v, "Index"); !s) return fail(s.error());
    if (auto s = decode::intMember(v, "schemaVersion", "Index.schemaVersion", idx.schemaVersion); !s) {
        return fail(s.error());
    }
    if (const json::Value* m = decode::present(v, "pathToRef")) {
        if (!m->is_object()) return fail(decode::mismatch(*m, "Index.pathToRef", "object"));
        for (auto it = m->begin(); it != m->end(); ++it) {
            auto ref = ResourceRef::fromJSON(it.value());
            if (!ref) return fail(ref.error());
            idx.pathToRef[it.key()] = std::move(*ref);
        }
    }
    if (const json::Value* m = decode::present(v, "refToPath")) {
        if (!m->is_object()) return fail(decode::mismatch(*m, "Index.refToPath", "object"));
        for (auto it = m->begin(); it != m->end(); ++it) {
            // A null path is kept as an empty one rather than refused, so the key is present in
            // refToPath and a caller that finds it may still get no path.
            if (it.value().is_null()) {
                idx.refToPath[it.key()] = "";
                continue;
            }
            if (!it.value().is_string()) return fail(decode::mismatch(it.value(), "Index.refToPath", "string"));
            idx.refToPath[it.key()] = it.value().get<std::string>();
        }
    }
    return idx;
}

json::Record Payload::toJSON() const {
    json::Record r = json::Record::object();
    r["header"] = json::toRecord(header);
    r["body"] = json::toRecord(body);
    return r;
}

// Copies the tree so that the overload below can take it apart while the caller's value stays
// whole. The explicit json::Value makes a temporary, which selects that overload; passing v itself
// would call this function again without end.
Result<Payload> Payload::fromJSON(const json::Value& v) { return fromJSON(json::Value(v)); }

// Moves the two documents out of v instead of copying them, so the caller must not use v's
// contents afterwards.
Result<Payload> Payload::fromJSON(json::Value&& v) {
    Payload p;
    if (auto s = decode::expectObject(v, "StateEntry.payload"); !s) return fail(s.error());
    if (const json::Value* h = decode::present(v, "header")) {
        if (!h->is_object()) return fail(decode::mismatch(*h, "Payload.header", "object"));
        // Indexing by name is fine here because present has found the member; on a missing key
        // operator[] would insert a null. The type check comes first, since h points at the value
        // that is moved away.
        p.header = std::move(v["header"]);
    }
    if (const json::Value* b = decode::present(v, "body")) {
        if (!b->is_object()) return fail(decode::mismatch(*b, "Payload.body", "object"));
        p.body = std::move(v["body"]);
    }
    return p;
}

json::Record StateEntry::toJSON() const {
    json::Record r = json::Record::object();
    r["schemaVersion"] = schemaVersion;
    r["kind"] = kind;
    r["id"] = id;
    r["fetchedAt"] = decode::timeText(fetchedAt);
    r["hash"] = hash;
    r["payload"] = payload.toJSON();
    r["linkPath"] = linkPath;
    // Left out when empty, and read back as empty, so an entry without a base hash gains no member
    // when it is loaded and saved.
    if (!baseHash.empty()) r["baseHash"] = baseHash;
    // The digest and the hash are useful only as a pair: workingHashOf takes workingHash when the
    // file's bytes still have workingDigest. Without a digest neither is written.
    if (!workingDigest.empty()) {
        r["workingDigest"] = workingDigest;
        r["workingHash"] = workingHash;
    }
    return r;
}

Result<StateEntry> StateEntry::fromJSON(const json::Value& v) { return fromJSON(json::Value(v)); }

// Takes v apart as Payload::fromJSON does. The plain members are decoded first, so an error in one
// of them returns before the payload is touched.
Result<StateEntry> StateEntry::fromJSON(json::Value&& v) {
    StateEntry e;
    if (auto s = decode::expectObject(v, "StateEntry"); !s) return fail(s.error());
    Status s = decode::intMember(v, "schemaVersion", "StateEntry.schemaVersion", e.schemaVersion);
    if (s) s = decode::stringMember(v, "kind", "StateEntry.kind", e.kind);
    if (s) s = decode::intMember(v, "id", "StateEntry.id", e.id);
    if (s) s = decode::timeMember(v, "fetchedAt", "StateEntry.fetchedAt", e.fetchedAt);
    if (s) s = decode::stringMember(v, "hash", "StateEntry.hash", e.hash);
    if (!s) return fail(s.error());
    if (decode::present(v, "payload")) {
        // v is a named reference, so std::move is needed to reach the overload that moves; without
        // it the whole payload would be copied.
        auto payload = Payload::fromJSON(std::move(v["payload"]));
        if (!payload) return fail(payload.error());
        e.payload = std::move(*payload);
    }
    if (auto s2 = decode::stringMember(v, "linkPath", "StateEntry.linkPath", e.linkPath); !s2) {
        return fail(s2.error());
    }
    // Members that entries written by older versions lack.
    for (auto [key, where, field] : {std::tuple{"baseHash", "StateEntry.baseHash", &e.baseHash},
                                     std::tuple{"workingDigest", "StateEntry.workingDigest", &e.workingDigest},
                                     std::tuple{"workingHash", "StateEntry.workingHash", &e.workingHash}}) {
        // An absent member leaves its field empty. For the digest and the hash that makes
        // workingHashOf fall back to hashing the file's bytes with hashYAML, which costs time but
        // gives a usable answer.
        if (auto s2 = decode::stringMember(v, key, where, *field); !s2) return fail(s2.error());
    }
    return e;
}

}  // namespace kivo::workspace
