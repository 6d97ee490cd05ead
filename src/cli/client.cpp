#include "cli/client.hpp"

#include <cstdlib>

#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/workspace_find.hpp"
#include "core/text.hpp"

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
    if (text::endsWith(s, "/cli/v1")) return s.substr(0, s.size() - 7) + "/cli/v2";
    if (s.find("/cli/") == std::string::npos) return s + "/cli/v2";
    return s;
}

std::string swapV1ToV2(std::string_view url) {
    std::string s = trimTrailingSlashes(url);
    if (text::endsWith(s, "/cli/v1")) return s.substr(0, s.size() - 7) + "/cli/v2";
    return ensureV2Suffix(s);
}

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

Result<config::Auth> refreshAuth(api::Context ctx, const config::Auth& session) {
    if (session.refreshToken.empty()) return fail(Error("missing refresh token"));
    auto client = api::Client::New(resolveBaseURL(""), "", api::kDefaultTimeout);
    if (!client) return fail(client.error());
    client->debug = globals().debug;
    json::Value req = json::Value::object();
    req["refresh_token"] = session.refreshToken;
    json::Value envelope;
    if (auto r = client->Do(std::move(ctx), "POST", "/auth/refresh", {}, api::Body(req), {}, &envelope); !r) {
        return fail(r.error());
    }
    const json::Value* data = json::member(envelope, "data");
    if (!data || !data->is_object()) return fail(Error("refresh did not return an access token"));
    std::string access = json::stringMember(*data, "access_token");
    if (access.empty()) return fail(Error("refresh did not return an access token"));

    config::Auth next = session;
    next.accessToken = access;
    if (std::string refresh = json::stringMember(*data, "refresh_token"); !refresh.empty()) next.refreshToken = refresh;
    std::int64_t expiresIn = 0;
    if (const json::Value* e = json::member(*data, "expires_in"); e && e->is_number_integer()) {
        expiresIn = e->get<std::int64_t>();
    }
    if (expiresIn <= 0) expiresIn = 3600;
    auto now = timefmt::now();
    next.expiresAt = timefmt::Timestamp{now + std::chrono::seconds(expiresIn), config::localOffsetSeconds(now), true};
    if (const json::Value* u = json::member(*data, "user"); u && u->is_object()) {
        const json::Value* id = json::member(*u, "id");
        if (id && id->is_number_integer() && id->get<std::int64_t>() != 0) {
            next.user = config::AuthUser{id->get<std::int64_t>(), json::stringMember(*u, "email"),
                                         json::stringMember(*u, "nome")};
        }
    }
    if (auto st = config::SaveAuth(next); !st) return fail(st.error());
    return next;
}

Result<config::Auth> resolveAuth() {
    auto loaded = config::LoadAuth();
    if (!loaded) return fail(newExit(ExitAuth, wrap(loaded.error(), "read cached session")));
    if (!*loaded || (*loaded)->accessToken.empty()) {
        return fail(newExitf(ExitAuth, "not logged in. Run `kivo auth login` first"));
    }
    config::Auth session = **loaded;
    if (session.TokenExpired()) {
        auto refreshed = refreshAuth(api::Context{}, session);
        if (!refreshed) {
            return fail(newExit(ExitAuth, wrapText(refreshed.error(),
                                                   "session expired. Run `kivo auth login` again")));
        }
        return *refreshed;
    }
    return session;
}

Result<APIClient> newWorkspaceAPIClient(std::string_view baseURLHint, std::int64_t tenantID) {
    auto session = resolveAuth();
    if (!session) return fail(session.error());
    auto client = api::Client::New(resolveBaseURL(baseURLHint), session->accessToken, api::kDefaultTimeout);
    if (!client) return fail(wrap(client.error(), "init api client"));
    client->debug = globals().debug;
    client->tenantID = tenantID;
    return APIClient{std::move(*client), std::move(*session)};
}

Result<APIClient> newAPIClient(std::string_view baseURLHint) { return newWorkspaceAPIClient(baseURLHint, 0); }

Result<workspace::Config> workspaceConfigForClient() {
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    auto cfg = workspace::Open(*root).LoadConfig();
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    return *cfg;
}

Result<api::Client> workspaceClient(const workspace::Config& cfg) {
    auto session = resolveAuth();
    if (!session) return fail(session.error());
    if (session->tenant.id != 0 && session->tenant.id != cfg.tenantId) {
        return fail(newExitf(ExitAuth,
                             "cached legacy session is bound to tenant {} but workspace is {}. Run `kivo auth login` "
                             "to create a v2 user session",
                             session->tenant.id, cfg.tenantId));
    }
    auto client = api::Client::New(resolveBaseURL(cfg.baseUrl), session->accessToken, api::kDefaultTimeout);
    if (!client) return fail(wrap(client.error(), "init api client"));
    client->debug = globals().debug;
    client->tenantID = cfg.tenantId;
    return std::move(*client);
}

Result<api::Client> serverAPIClient() {
    auto cfg = workspaceConfigForClient();
    if (!cfg) return fail(cfg.error());
    auto c = newWorkspaceAPIClient(cfg->baseUrl, cfg->tenantId);
    if (!c) return fail(c.error());
    return std::move(c->client);
}

Result<api::Client> serverAPIClientWithTimeout(std::chrono::milliseconds timeout) {
    auto cfg = workspaceConfigForClient();
    if (!cfg) return fail(cfg.error());
    auto session = resolveAuth();
    if (!session) return fail(session.error());
    auto client = api::Client::New(resolveBaseURL(cfg->baseUrl), session->accessToken, timeout);
    if (!client) return fail(wrap(client.error(), "init api client"));
    client->debug = globals().debug;
    client->tenantID = cfg->tenantId;
    return std::move(*client);
}

}  // namespace kivo::cli
