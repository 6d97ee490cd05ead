/*
 * Finds users, mints tokens, uses up injected faults, and derives version hashes and masked copies
 * of JSON documents. The lookups on Store take no lock themselves, so the caller must hold mu
 * across the call. The JSON functions work only on their arguments.
 */
#include "store.hpp"

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace talix {

// The pointer aims into the users vector and dangles once that vector reallocates.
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
        // Copied first, because the erase below destroys the entry.
        Fault f = *it;
        // With times 2, the second match removes the entry; a negative count is never lowered.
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
    // A failed hash comes back as an empty string.
    return h ? *h : std::string();
}

Value maskSecrets(const Value& v) {
    static const std::set<std::string> secret{"password", "refresh_token", "access_token", "token", "otp"};
    if (v.is_object()) {
        Value out = Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            // An object under a secret name is walked instead: {"token": {"otp": "1"}} masks only
            // the inner string.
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
