#pragma once
// Building the API client of a command: the base URL by precedence, the
// cached session (refreshed when about to expire), the workspace's tenant;
// the exit status of a failed server call; terminal prompts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/classify.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

// "/cli/v2" appended when the URL names no API path; a "/cli/v1" ending
// becomes "/cli/v2"; trailing "/" removed.
std::string ensureV2Suffix(std::string_view url);
std::string swapV1ToV2(std::string_view url);

// The base URL: --server, the caller's hint (the workspace's baseUrl),
// KIVO_API_URL, config.json's api_url, the default endpoint.
std::string resolveBaseURL(std::string_view hint);

// A usable session for requests to baseURL, refreshed when it expires within
// 30 seconds; exit 6 otherwise. The session must belong to baseURL's origin
// (a session is never sent elsewhere) and baseURL must be https:// or plain
// http:// on loopback. When the refresh fails, the session file is read
// again and its tokens used (or refreshed) once: another kivo may have
// rotated the refresh token meanwhile.
Result<config::Auth> resolveAuthFor(const std::string& baseURL);
// resolveAuthFor the base URL resolved without a hint.
Result<config::Auth> resolveAuth();
// Refreshes and saves the session at baseURL (empty: resolved without a hint).
Result<config::Auth> refreshAuth(api::Context ctx, const config::Auth& session, std::string_view baseURL = {});
// The origin a session belongs to: the one it records, else (sessions saved
// before origins were kept) the origin of config.json's api_url, else the
// default endpoint's.
std::string sessionOrigin(const config::Auth& session);

// What a client is bound to, which decides the legacy-session check: a
// session bound to one tenant (sessions of the first protocol) is refused
// for another tenant.
enum class ClientBinding {
    Workspace,  // the workspace's tenant: "... but workspace is N"
    Tenant,     // the tenant given (none when 0): "..., not N"
};

struct ClientSpec {
    std::string baseURLHint;  // the base URL before KIVO_API_URL and config.json (see resolveBaseURL)
    std::int64_t tenantID = 0;
    std::chrono::milliseconds timeout = api::kDefaultTimeout;
    ClientBinding boundTo = ClientBinding::Workspace;
};

// The one client builder: the base URL by precedence, a session for its
// origin, the tenant, the time-out, the legacy-session check.
Result<api::Client> buildClient(const ClientSpec& spec);

// A client without a session (login): the base URL by precedence and its
// transport check, no token.
Result<api::Client> buildSessionlessClient(std::string_view baseURLHint, std::chrono::milliseconds timeout);

using api::classifyAPIErr;

// Writes label to err and reads a line from the terminal in without echo;
// empty when in is not a terminal.
std::string promptSecret(std::string_view label, std::FILE* in, std::FILE* err);

}  // namespace kivo::cli
