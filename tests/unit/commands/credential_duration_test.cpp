// Durations of the credential options, and the masking of connection
// secrets in messages.
#include <gtest/gtest.h>

#include "api/redact.hpp"
#include "commands/credential/credential.hpp"
#include "core/exit.hpp"

using namespace kivo;
using namespace kivo::cli;
using namespace std::chrono_literals;

namespace {

TEST(CredentialDuration, ParsesAndFormats) {
    struct Case {
        std::string in;
        std::chrono::nanoseconds want;
        std::string shown;
    };
    std::vector<Case> cases = {
        {"60s", 60s, "1m0s"},       {"90s", 90s, "1m30s"},        {"15m", 15min, "15m0s"},
        {"16m", 16min, "16m0s"},    {"1h", 1h, "1h0m0s"},         {"1h2m3s", 1h + 2min + 3s, "1h2m3s"},
        {"1.5m", 90s, "1m30s"},     {"500ms", 500ms, "500ms"},    {"0", 0s, "0s"},
        {"2m0.5s", 120500ms, "2m0.5s"}, {"1500us", 1500us, "1.5ms"}, {"-2s", -2s, "-2s"},
    };
    for (const auto& c : cases) {
        auto got = parseDurationText(c.in);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
        EXPECT_EQ(formatDurationText(*got), c.shown) << c.in;
    }
    for (std::string bad : {"", "s", "10", "1x", "1.2.3s", "soon", "1 m"}) {
        EXPECT_FALSE(parseDurationText(bad)) << bad;
    }
}

TEST(CredentialRedaction, ConnectionSecretsInText) {
    struct Case {
        std::string in;
        std::string want;
    };
    std::vector<Case> cases = {
        {"postgres://bi:s3cr3t@host:5432/db failed", "postgres://bi:***@host:5432/db failed"},
        {"see http://127.0.0.1:8080/cli/v2/x", "see http://127.0.0.1:8080/cli/v2/x"},
        {"mysql://user@host/db", "mysql://user@host/db"},
        {"Driver={X};Server=a;PWD=p@ss;Uid=u", "Driver={X};Server=a;PWD=***;Uid=u"},
        {"password=abc def", "password=*** def"},
        {"Password=abc;x=1", "Password=***;x=1"},
        {"db_password=abc&user=x", "db_password=***&user=x"},
        {"PWD={a;b}; next", "PWD=***; next"},
        {"{\"message\":\"pwd=x1\\\"y\"}", "{\"message\":\"pwd=***\\\"y\"}"},
        {"passwordless=1 token=t", "passwordless=1 token=t"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::redactConnectionSecrets(c.in), c.want) << c.in;
}

TEST(CredentialRedaction, ErrorKeepsItsStatus) {
    Error e = newExitf(ExitServer, "query credential:1: connect postgres://u:topsecret@h/db");
    Error r = redactError(e);
    EXPECT_EQ(r.text(), "query credential:1: connect postgres://u:***@h/db");
    EXPECT_EQ(exitCodeOf(r), ExitServer);
    Error plain = newExitf(ExitUsage, "nothing to hide");
    EXPECT_EQ(redactError(plain).text(), "nothing to hide");
    EXPECT_EQ(exitCodeOf(redactError(plain)), ExitUsage);
}

}  // namespace
