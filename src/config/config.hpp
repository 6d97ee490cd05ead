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
void SetLocalSession(bool local);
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

// The nearest .kivo-session at or above the current folder, if any.
std::optional<fs::path> findLocalSession();

// The session's JSON form (member order fixed) and its decoding.
json::Record encodeAuth(const Auth& a);
Result<Auth> decodeAuth(std::string_view text);

// The local UTC offset in seconds at the instant t.
int localOffsetSeconds(timefmt::SysTime t);

}  // namespace kivo::config
