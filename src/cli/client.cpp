/*
 * Turns a command's settings into an API client that carries a usable session. buildClient
 * resolves the base URL and goes through authedClient to resolveAuthFor, which loads the cached
 * session, compares its origin with the URL and refreshes it when expired; its access token then
 * goes into the api::Client. On this path the origin check comes before the refresh, because the
 * refresh itself sends a token. The state shared between calls is the global flags, the config
 * file and the session file, which refreshAuth rewrites and another process may rewrite too.
 */
#include "cli/client.hpp"

#include <cstdlib>

#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/workspace_find.hpp"
#include "core/text.hpp"
#include "core/number.hpp"

namespace kivo::cli {

namespace {

std::string trimTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string ensureV2Suffix(std::string_view url) {
    std::string s = trimTrailingSlashes(url);
    if (text::endsWith(s, "/cli/v2")) return s;
    // The 7 characters dropped are the length of "/cli/v1".
    if (text::endsWith(s, "/cli/v1")) return s.substr(0, s.size() - 7) + "/cli/v2";
    if (s.find("/cli/") == std::string::npos) return s + "/cli/v2";
    return s;
}

std::string swapV1ToV2(std::string_view url) {
    std::string s = trimTrailingSlashes(url);
    if (text::endsWith(s, "/cli/v1")) return s.substr(0, s.size() - 7) + "/cli/v2";
    return ensureV2Suffix(s);
}

// The first non-empty source wins. The hint is returned exactly as given, whereas the flag, the
// variable and the config value are brought to the v2 form. A variable holding just white space
// counts as unset, and a config that fails to load falls through to the default.
std::string resolveBaseURL(std::string_view hint) {
    if (!globals().server.empty()) return ensureV2Suffix(globals().server);
    if (!hint.empty()) return std::string(hint);
    if (const char* env = std::getenv("KIVO_API_URL")) {
        std::string v = text::trimSpace(env);
        if (!v.empty()) return ensureV2Suffix(v);
    }
    if (auto cfg = config::LoadConfig(); cfg && !cfg->apiURL.empty()) return swapV1ToV2(cfg->apiURL);
    return KIVO_DEFAULT_API_URL;
}

Result<config::Auth> refreshAuth(api::Context ctx, const config::Auth& session, std::string_view baseURL) {
    if (session.refreshToken.empty()) return fail(Error("missing refresh token"));
    // The client gets an empty token; the refresh token travels in the request body instead.
    auto client = api::Client::New(baseURL.empty() ? resolveBaseURL("") : std::string(baseURL), "",
                                   api::kDefaultTimeout);
    if (!client) return fail(client.error());
    client->debug = globals().debug;
    json::Value req = json::Value::object();
    req["refresh_token"] = session.refreshToken;
    json::Value envelope;
    if (auto r = client->Send(std::move(ctx), {.method = "POST", .path = "/auth/refresh", .body = api::Body(req), .dest = &envelope}); !r) {
        return fail(r.error());
    }
    const json::Value* data = json::member(envelope, "data");
    if (!data || !data->is_object()) return fail(Error("refresh did not return an access token"));
    std::string access = json::stringMember(*data, "access_token");
    if (access.empty()) return fail(Error("refresh did not return an access token"));

    // Starting from a copy keeps what the reply leaves out, such as the tenant, the origin, and
    // the old refresh token when no new one is sent.
    config::Auth next = session;
    next.accessToken = access;
    if (std::string refresh = json::stringMember(*data, "refresh_token"); !refresh.empty()) next.refreshToken = refresh;
    std::int64_t expiresIn = 0;
    if (const json::Value* e = json::member(*data, "expires_in")) expiresIn = number::exactInt64(*e).value_or(0);
    next.expiresAt = config::expiryAfter(expiresIn, timefmt::now());
    if (const json::Value* u = json::member(*data, "user"); u && u->is_object()) {
        const json::Value* id = json::member(*u, "id");
        // A user without an exact, non-zero integer id leaves the stored user unchanged.
        if (auto uid = id ? number::exactInt64(*id) : std::nullopt; uid && *uid != 0) {
            next.user = config::AuthUser{*uid, json::stringMember(*u, "email"), json::stringMember(*u, "nome")};
        }
    }
    // A failed save fails the whole refresh although new tokens were received, so success means
    // they were also saved.
    if (auto st = config::SaveAuth(next); !st) return fail(st.error());
    return next;
}

std::string sessionOrigin(const config::Auth& session) {
    if (!session.origin.empty()) return session.origin;
    // A session saved before origins were kept belongs to the server its
    // login used, which login recorded as config.json's api_url.
    std::string url = KIVO_DEFAULT_API_URL;
    if (auto cfg = config::LoadConfig(); cfg && !cfg->apiURL.empty()) url = swapV1ToV2(cfg->apiURL);
    auto origin = api::originOf(url);
    return origin ? *origin : std::string();
}

namespace {

// A session's tokens go only to the origin it was obtained from.
Status checkSessionOrigin(const config::Auth& session, const std::string& baseURL) {
    auto origin = api::originOf(baseURL);
    if (!origin) return fail(wrap(origin.error(), "api: invalid base url"));
    std::string bound = sessionOrigin(session);
    if (bound == *origin) return {};
    return fail(newExitf(ExitAuth,
                         "the session was issued by {} and is not sent to {}; to use that server, log in there: "
                         "`kivo auth login --server {}` (add --local to keep that session to the current folder)",
                         bound, *origin, baseURL));
}

Result<config::Auth> loadSession() {
    auto loaded = config::LoadAuth();
    if (!loaded) return fail(newExit(ExitAuth, wrap(loaded.error(), "read cached session")));
    if (!*loaded || (*loaded)->accessToken.empty()) {
        return fail(newExitf(ExitAuth, "not logged in. Run `kivo auth login` first"));
    }
    config::Auth session = **loaded;
    // With the origin filled in here, a later refresh passes it on to SaveAuth, even for a session
    // that was loaded without one.
    session.origin = sessionOrigin(session);
    return session;
}

}  // namespace

Result<config::Auth> resolveAuthFor(const std::string& baseURL) {
    // The transport check needs no session, so it runs first. The origin check has to precede the
    // refresh below, which already sends the refresh token to baseURL.
    if (auto t = api::checkTransport(baseURL); !t) return fail(wrap(t.error(), "api: invalid base url"));
    auto session = loadSession();
    if (!session) return fail(session.error());
    if (auto st = checkSessionOrigin(*session, baseURL); !st) return fail(st.error());
    if (!session->TokenExpired()) return session;
    auto refreshed = refreshAuth(api::Context{}, *session, baseURL);
    if (refreshed) return refreshed;
    // Refresh tokens rotate: when another kivo refreshed first, ours is spent
    // and the new tokens are in the session file. Look again, once.
    auto again = loadSession();
    // Either token differing shows that the file was rewritten since the first read. The origin is
    // checked anew because the rewrite may come from a login to another server. With both tokens
    // unchanged, another refresh would only repeat the failed one, so the first error is reported.
    if (again && (again->refreshToken != session->refreshToken || again->accessToken != session->accessToken) &&
        checkSessionOrigin(*again, baseURL)) {
        if (!again->TokenExpired()) return again;
        if (auto second = refreshAuth(api::Context{}, *again, baseURL)) return second;
    }
    return fail(newExit(ExitAuth, wrapText(refreshed.error(), "session expired. Run `kivo auth login` again")));
}

Result<config::Auth> resolveAuth() { return resolveAuthFor(resolveBaseURL("")); }

namespace {

// Keeps the session next to the client so that buildClient can still compare its tenant.
struct APIClient {
    api::Client client;
    config::Auth auth;
};

// A client for base with the session's token, after the session was found
// to belong to base's origin.
Result<APIClient> authedClient(const std::string& base, std::int64_t tenantID, std::chrono::milliseconds timeout) {
    auto session = resolveAuthFor(base);
    if (!session) return fail(session.error());
    auto client = api::Client::New(base, session->accessToken, timeout);
    if (!client) return fail(wrap(client.error(), "init api client"));
    client->debug = globals().debug;
    client->tenantID = tenantID;
    return APIClient{std::move(*client), std::move(*session)};
}

}  // namespace

Result<api::Client> buildClient(const ClientSpec& spec) {
    auto c = authedClient(resolveBaseURL(spec.baseURLHint), spec.tenantID, spec.timeout);
    if (!c) return fail(c.error());
    const config::Tenant& bound = c->auth.tenant;
    // An id of 0 on either side leaves nothing to compare. A session bound to tenant 3 passes for
    // 0 or 3 and is refused for 5; boundTo only picks the wording.
    if (bound.id != 0 && spec.tenantID != 0 && bound.id != spec.tenantID) {
        if (spec.boundTo == ClientBinding::Workspace) {
            return fail(newExitf(ExitAuth,
                                 "cached legacy session is bound to tenant {} but workspace is {}. Run `kivo auth "
                                 "login` to create a v2 user session",
                                 bound.id, spec.tenantID));
        }
        return fail(newExitf(ExitAuth,
                             "cached legacy session is bound to tenant {} ({}), not {}. Run `kivo auth login` to "
                             "create a v2 user session",
                             bound.id, bound.nome, spec.tenantID));
    }
    // The client is a member reached through c, not a local variable, so the move has to be
    // explicit.
    return std::move(c->client);
}

Result<api::Client> buildSessionlessClient(std::string_view baseURLHint, std::chrono::milliseconds timeout) {
    auto client = api::Client::New(resolveBaseURL(baseURLHint), "", timeout);
    if (!client) return fail(client.error());
    client->debug = globals().debug;
    return client;
}

}  // namespace kivo::cli
