// The masking of connection secrets in credential messages.
#include <gtest/gtest.h>

#include "api/redact.hpp"
#include "commands/credential/credential.hpp"
#include "core/exit.hpp"

using namespace kivo;
using namespace kivo::cli;
using namespace std::chrono_literals;

namespace {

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
        {"password=abc def", "password=***"},
        {"Password=abc;x=1", "Password=***;x=1"},
        {"db_password=abc&user=x", "db_password=***&user=x"},
        {"PWD={a;b}; next", "PWD={***}; next"},
        {"{\"message\":\"pwd=x1\\\"y\"}", "{\"message\":\"pwd=***\"}"},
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
