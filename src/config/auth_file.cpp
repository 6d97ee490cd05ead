// The session file (auth.json or .kivo-session): encoding, lookup, writes.
#include <cerrno>
#include <cstdio>

#include "config/config.hpp"
#include "core/fsutil.hpp"
#include "core/number.hpp"

namespace kivo::config {

// Defined in dir.cpp and declared here because config.hpp offers only the read-only AuthSource.
// LoadAuth writes through this reference to record which file the session came from.
std::string& authSourceRef();

namespace {

// The file holds tokens, so only its owner may read or write it. SaveAuth passes this mode for
// local and global sessions alike.
constexpr fs::perms kSessionMode = fs::perms::owner_read | fs::perms::owner_write;

// Serves both the single tenant and the entries of the tenant list, which gives them the same two
// members that readTenant expects.
json::Record encodeTenant(const Tenant& t) {
    json::Record r = json::Record::object();
    r["id"] = t.id;
    r["nome"] = t.nome;
    return r;
}

// Member decoding in the lenient style of the session format: a missing
// member keeps its zero value; a member of the wrong type is an error.
Status readString(const json::Value& obj, const char* key, std::string& out) {
    const json::Value* m = json::member(obj, key);
    if (!m || m->is_null()) return {};
    if (!m->is_string()) return fail(errorf("member \"{}\": expected a string", key));
    out = m->get<std::string>();
    return {};
}

// A missing or null member leaves out as the caller set it, so defaults must be in place before
// the call. A number that can't be converted exactly is an error instead of being rounded.
Status readInt(const json::Value& obj, const char* key, std::int64_t& out) {
    const json::Value* m = json::member(obj, key);
    if (!m || m->is_null()) return {};
    auto n = number::exactInt64(*m);
    if (!n) return fail(errorf("member \"{}\": expected an integer", key));
    out = *n;
    return {};
}

// The where argument names the enclosing member when the value isn't an object. Errors inside the
// object name only the inner member, "id" or "nome".
Status readTenant(const json::Value& v, const char* where, Tenant& t) {
    if (v.is_null()) return {};
    if (!v.is_object()) return fail(errorf("member \"{}\": expected an object", where));
    if (auto st = readInt(v, "id", t.id); !st) return st;
    return readString(v, "nome", t.nome);
}

}  // namespace

bool Auth::TokenExpired() const { return TokenExpired(timefmt::now()); }

// The margin keeps a token from running out while a request is under way. One that expires at
// 12:00:00 still counts as valid at exactly 11:59:30 and as expired at any instant after that.
bool Auth::TokenExpired(timefmt::SysTime now) const {
    if (!expiresAt.set) return false;
    return now > expiresAt.instant - std::chrono::seconds(30);
}

// The tenant is written even when it holds only defaults, while an empty tenant list and an empty
// origin are left out. decodeAuth reads those missing members back as empty, so leaving them out
// loses nothing.
json::Record encodeAuth(const Auth& a) {
    json::Record r = json::Record::object();
    r["access_token"] = a.accessToken;
    r["refresh_token"] = a.refreshToken;
    r["expires_at"] = timefmt::formatNano(a.expiresAt);
    json::Record user = json::Record::object();
    user["id"] = a.user.id;
    user["email"] = a.user.email;
    user["nome"] = a.user.nome;
    r["user"] = std::move(user);
    r["tenant"] = encodeTenant(a.tenant);
    if (!a.availableTenants.empty()) {
        json::Record list = json::Record::array();
        for (const auto& t : a.availableTenants) list.push_back(encodeTenant(t));
        r["available_tenants"] = std::move(list);
    }
    if (!a.origin.empty()) r["origin"] = a.origin;
    return r;
}

// Members it doesn't know are ignored, and a top-level null gives a default session, just as an
// empty object does. The first member of a wrong type ends the decoding with an error, so callers
// never receive a half-filled session.
Result<Auth> decodeAuth(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    const json::Value& v = *parsed;
    Auth a;
    if (v.is_null()) return a;
    if (!v.is_object()) return fail(Error("expected a JSON object"));
    if (auto st = readString(v, "access_token", a.accessToken); !st) return fail(st.error());
    if (auto st = readString(v, "refresh_token", a.refreshToken); !st) return fail(st.error());
    std::string expires;
    if (auto st = readString(v, "expires_at", expires); !st) return fail(st.error());
    // A missing, null or empty expiry leaves expiresAt unset, which TokenExpired takes as never
    // expiring. Text that is present but can't be parsed is an error, so a damaged date isn't
    // mistaken for an endless session.
    if (!expires.empty()) {
        auto ts = timefmt::parse(expires);
        if (!ts) return fail(errorf("member \"expires_at\": invalid time {}", expires));
        a.expiresAt = *ts;
    }
    if (const json::Value* u = json::member(v, "user"); u && !u->is_null()) {
        if (!u->is_object()) return fail(Error("member \"user\": expected an object"));
        if (auto st = readInt(*u, "id", a.user.id); !st) return fail(st.error());
        if (auto st = readString(*u, "email", a.user.email); !st) return fail(st.error());
        if (auto st = readString(*u, "nome", a.user.nome); !st) return fail(st.error());
    }
    if (const json::Value* t = json::member(v, "tenant")) {
        if (auto st = readTenant(*t, "tenant", a.tenant); !st) return fail(st.error());
    }
    if (const json::Value* list = json::member(v, "available_tenants"); list && !list->is_null()) {
        if (!list->is_array()) return fail(Error("member \"available_tenants\": expected a list"));
        // Each entry starts from a fresh Tenant, so nothing carries over from the one before. A
        // null entry passes readTenant and is added with id 0 and an empty name.
        for (const auto& e : *list) {
            Tenant t;
            if (auto st = readTenant(e, "available_tenants", t); !st) return fail(st.error());
            a.availableTenants.push_back(std::move(t));
        }
    }
    if (auto st = readString(v, "origin", a.origin); !st) return fail(st.error());
    return a;
}

// Once a local session file is found, it alone decides the result: if it can't be read or decoded,
// the call fails instead of falling back to the global session, which may belong to another
// account. The source is recorded only after decoding succeeds.
Result<std::optional<Auth>> LoadAuth() {
    if (auto local = findLocalSession()) {
        auto bytes = fsutil::readFile(*local);
        if (!bytes) return fail(wrap(bytes.error(), "cannot read " + local->string()));
        auto a = decodeAuth(*bytes);
        if (!a) return fail(wrap(a.error(), "corrupt " + local->string()));
        authSourceRef() = "local: " + local->string();
        return std::optional<Auth>(std::move(*a));
    }
    auto dir = Dir();
    if (!dir) return fail(dir.error());
    fs::path path = *dir / "auth.json";
    auto bytes = fsutil::readFile(path);
    if (!bytes) {
        // Only a file that doesn't exist means there is no session. Other read failures, such as
        // denied permission, are reported so that they don't look like being logged out.
        if (bytes.error().is(fsutil::ErrNotExist)) return std::optional<Auth>();
        return fail(wrap(bytes.error(), "cannot read auth.json"));
    }
    auto a = decodeAuth(*bytes);
    if (!a) return fail(wrap(a.error(), "corrupt auth.json"));
    authSourceRef() = "global: " + path.string();
    return std::optional<Auth>(std::move(*a));
}

// The target is chosen in three steps: the current folder when a local session was asked for, then
// the nearest existing local session, then the global file. A refreshed session thus goes back to
// the place LoadAuth reads from.
Status SaveAuth(const Auth& a) {
    std::string bytes = json::write(encodeAuth(a), json::pretty());
    fs::path target;
    // This branch ignores session files further up. In /a/b, with one already in /a, it writes
    // /a/b/.kivo-session, which the upward search then meets first.
    if (LocalSession()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "cannot determine current directory"));
        target = cwd / ".kivo-session";
    } else if (auto local = findLocalSession()) {
        // Tokens go only into a file that already holds a session: an empty
        // or foreign file named .kivo-session is not the user's session.
        auto held = fsutil::readFile(*local);
        // An unreadable file, undecodable text and a session without tokens are refused alike. The
        // token check is needed because "{}" decodes without error; either token is enough to
        // pass.
        auto decoded = held ? decodeAuth(*held) : Result<Auth>(fail(held.error()));
        if (!decoded || (decoded->accessToken.empty() && decoded->refreshToken.empty())) {
            return fail(errorf("refusing to write the session into {}: it does not hold a kivo session (remove it, "
                               "or run `kivo auth login --local` in the folder that should have one)",
                               local->string()));
        }
        target = *local;
    } else {
        auto dir = Dir();
        if (!dir) return fail(dir.error());
        target = *dir / "auth.json";
    }
    // A random temporary name: two kivo processes refreshing at once must
    // not write into each other's temporary file.
    return fsutil::writeAtomicRandom(target, bytes, kSessionMode);
}

// Removes one file at most: the nearest local session or, without one, the global file. After a
// local one is gone, a later LoadAuth may find another session further up or the global one.
Status ClearAuth() {
    fs::path target;
    if (auto local = findLocalSession()) {
        target = *local;
    } else {
        auto dir = Dir();
        if (!dir) return fail(dir.error());
        target = *dir / "auth.json";
    }
    // A file that is already absent counts as success, so clearing twice does no harm.
    if (std::remove(target.c_str()) != 0 && errno != ENOENT) {
        return fail(fsutil::errnoError("remove", target, errno));
    }
    return {};
}

}  // namespace kivo::config
