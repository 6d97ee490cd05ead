#pragma once
// auth login | logout | status and tenants list.
#include <optional>
#include <string>

#include "api/api.hpp"
#include "cli/command.hpp"
#include "config/config.hpp"

namespace kivo::cli {

// What login and refresh return inside the answer's "data".
struct loginPayload {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresIn = 0;
    config::AuthUser user;
    bool requiresOTP = false;
    std::string mfaMethod;
    std::string message;
};

Result<loginPayload> decodeLoginPayload(const json::Value& data);

struct tenantRow {
    std::int64_t id = 0;
    std::string nome;
};

// Sorted by name compared in lower case, ties by id.
void sortTenants(std::vector<tenantRow>& rows);

void registerAuthCommands(Command& root);

}  // namespace kivo::cli
