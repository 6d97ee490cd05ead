#pragma once
// User configuration and session files: ~/.kivo (0700) holds the global
// session auth.json (0600) and the preferences config.json (0644); a
// .kivo-session file (0600) in a project folder holds a local session that
// hides the global one for every folder at or below it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/timefmt.hpp"

namespace kivo::config {

namespace fs = std::filesystem;

struct AuthUser {
    std::int64_t id = 0;
    std::string email;
    std::string nome;
};

struct Tenant {
    std::int64_t id = 0;
    std::string nome;
};

struct Auth {
    std::string accessToken;
    std::string refreshToken;
    timefmt::Timestamp expiresAt;  // unset: the session never expires
    AuthUser user;
    Tenant tenant;  // only in legacy sessions bound to one tenant
    std::vector<Tenant> availableTenants;
    // The origin (scheme://host[:port]) the session was obtained from: its
    // tokens are sent there and nowhere else. Empty in sessions written
    // before the origin was kept.
    std::string origin;

    // Expired when an expiry is set and now is later than it minus 30 seconds.
    bool TokenExpired() const;
    bool TokenExpired(timefmt::SysTime now) const;
};

struct Config {
    std::string apiURL;
    // Every member of the file as read ("default_format", "no_color" and any
    // other), written back unchanged around "api_url".
    json::Record members = json::Record::object();
};

// Process-wide state: set by `auth login --local`, read by SaveAuth.
void setLocalSession(bool local);
bool LocalSession();
// Where the last successful LoadAuth read the session ("local: <path>" or
// "global: <path>"); empty before.
const std::string& AuthSource();

// ~/.kivo, created (with parents) with permissions 0700.
Result<fs::path> Dir();

// The session in use; nullopt when there is none.
Result<std::optional<Auth>> LoadAuth();
Status SaveAuth(const Auth& a);
Status ClearAuth();

Result<Config> LoadConfig();
Status SaveConfig(const Config& c);

// The nearest .kivo-session at or above the current folder, if any. The
// search stops at the home folder (after checking it), as the workspace
// search does; only a regular file owned by the user and writable by no one
// else counts (a link, a folder or someone else's file is passed over).
std::optional<fs::path> findLocalSession();

// The longest token lifetime a session records: a larger "expires_in" is
// taken as this (the session is refreshed earlier, never later).
inline constexpr std::int64_t kMaxExpiresInSeconds = 366LL * 24 * 3600;

// The expiry of a token issued at now for expiresIn seconds: 3600 when
// expiresIn is zero or negative, at most kMaxExpiresInSeconds; kept in the
// local offset of now.
timefmt::Timestamp expiryAfter(std::int64_t expiresIn, timefmt::SysTime now);

// The session's JSON form (member order fixed) and its decoding.
json::Record encodeAuth(const Auth& a);
Result<Auth> decodeAuth(std::string_view text);

// The local UTC offset in seconds at the instant t.
int localOffsetSeconds(timefmt::SysTime t);

}  // namespace kivo::config
