/*
 * Keeps a tenant's documents by kind and id, together with a name index, and holds the store's
 * helpers for users, tokens, injected faults, version hashes and masked logs. Every change to a
 * resource ends in reindex or unindex, so the index follows the documents: put and erase update it
 * at once, an edit when its Edit object is destroyed. Lookups hand out references and pointers
 * into the live maps, so they are usable only while the entry stays. No function here locks the
 * mutex.
 */
#include "store.hpp"

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace talix {

namespace {

const Resources::ByID kNoResources;
const std::set<std::int64_t> kNoIDs;

// The name a resource is indexed under: its "nome" without surrounding blanks, when that is a text.
std::optional<std::string> indexedName(const Resource& r) {
    if (!r.body.is_object()) return std::nullopt;
    auto it = r.body.find("nome");
    if (it == r.body.end() || !it->is_string()) return std::nullopt;
    return kivo::text::trimSpace(it->get<std::string>());
}

}  // namespace

Resources::Edit::Edit(Resources& owner, const std::string& kind, std::int64_t id, Resource& r)
    : owner_(owner), kind_(kind), id_(id), r_(&r) {}

// The entry must not be erased while its Edit lives, because r_ points straight into the map.
// Adding other entries is fine, as map nodes do not move.
Resources::Edit::~Edit() { owner_.reindex(kind_, id_); }

const Resources::ByID& Resources::of(const std::string& kind) const {
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? kNoResources : it->second;
}

const Resource* Resources::find(const std::string& kind, std::int64_t id) const {
    const ByID& byID = of(kind);
    auto it = byID.find(id);
    return it == byID.end() ? nullptr : &it->second;
}

const Resource& Resources::put(const std::string& kind, std::int64_t id, Resource r) {
    Resource& stored = kinds_[kind][id];
    stored = std::move(r);
    reindex(kind, id);
    return stored;
}

bool Resources::erase(const std::string& kind, std::int64_t id) {
    auto kit = kinds_.find(kind);
    if (kit == kinds_.end() || kit->second.erase(id) == 0) return false;
    unindex(index_[kind], id);
    return true;
}

Resources::Edit Resources::edit(const std::string& kind, std::int64_t id) {
    return Edit(*this, kind, id, kinds_[kind][id]);
}

// The name is matched exactly as passed: a "nome" of " A " is found by "A", not by " A ". The
// result is the live set, and it is destroyed when its last id leaves, so copy it before changing
// resources of that kind.
const std::set<std::int64_t>& Resources::named(const std::string& kind, const std::string& name) {
    auto ix = index_.find(kind);
    if (ix == index_.end()) return kNoIDs;
    auto it = ix->second.ids.find(name);
    return it == ix->second.ids.end() ? kNoIDs : it->second;
}

void Resources::reindex(const std::string& kind, std::int64_t id) {
    NameIndex& ix = index_[kind];
    const Resource* r = find(kind, id);
    std::optional<std::string> name = r ? indexedName(*r) : std::nullopt;
    auto was = ix.names.find(id);
    if (was != ix.names.end() && name && was->second == *name) return;
    // The old name has to go first: emplace below would not overwrite it, and the id would stay
    // listed under both names.
    unindex(ix, id);
    if (!name) return;
    ix.ids[*name].insert(id);
    ix.names.emplace(id, std::move(*name));
}

void Resources::unindex(NameIndex& ix, std::int64_t id) {
    auto was = ix.names.find(id);
    if (was == ix.names.end()) return;
    auto ids = ix.ids.find(was->second);
    if (ids != ix.ids.end()) {
        ids->second.erase(id);
        if (ids->second.empty()) ix.ids.erase(ids);
    }
    ix.names.erase(was);
}

const User* Store::userByID(std::int64_t id) const {
    for (const auto& u : users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

std::string Store::newToken(const char* prefix) {
    auto hex = kivo::fsutil::randomHex(24);
    return std::string(prefix) + (hex ? *hex : std::string("0"));
}

std::optional<Fault> Store::takeFault(const std::string& method, const std::string& path) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!it->method.empty() && !kivo::text::equalFoldASCII(it->method, method)) continue;
        bool prefix = !it->path.empty() && it->path.back() == '*';
        bool match = prefix ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0 : path == it->path;
        if (!match) continue;
        // Copied before the countdown, since erase destroys the entry. With times 2, the first
        // match leaves 1 and the second removes it; zero or negative counts are never lowered, so
        // such a fault stays.
        Fault f = *it;
        if (it->times > 0 && --it->times == 0) faults.erase(it);
        return f;
    }
    return std::nullopt;
}

// The canonical hash of {"header", "body"}, as the client computes it.
std::string resourceVersion(const Value& header, const Value& body) {
    Value doc = Value::object();
    doc["header"] = header;
    doc["body"] = body;
    auto h = kivo::canonical::Hash(doc);
    return h ? *h : std::string();
}

Value maskSecrets(const Value& v) {
    static const std::set<std::string> secret{"password", "refresh_token", "access_token", "token", "otp"};
    if (v.is_object()) {
        Value out = Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Only text is masked; an object or list under one of these keys is walked like any
            // other value.
            if (secret.contains(it.key()) && it.value().is_string()) {
                out[it.key()] = "***";
            } else {
                out[it.key()] = maskSecrets(it.value());
            }
        }
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& e : v) out.push_back(maskSecrets(e));
        return out;
    }
    return v;
}

}  // namespace talix
