// Connection secrets in messages and traces, written the awkward ways
// drivers and servers write them: nothing of the secret may remain.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/redact.hpp"

using namespace kivo;
using namespace kivo::api;

namespace {

// Every piece of the secret of four characters or more: a mask that stops
// early (at an "@", a blank or a quote) leaves one of them behind.
void expectGone(const std::string& shown, const std::string& secret, const std::string& in) {
    for (size_t len = std::min<size_t>(4, secret.size()); len <= secret.size(); ++len) {
        for (size_t at = 0; at + len <= secret.size(); ++at) {
            ASSERT_EQ(shown.find(secret.substr(at, len)), std::string::npos)
                << "piece " << secret.substr(at, len) << " of " << secret << " in\n  " << shown << "\nfrom\n  " << in;
        }
    }
}

struct Case {
    std::string in;      // the message
    std::string secret;  // what must not remain
    std::string kept;    // what must remain (the rest of the message)
};

TEST(Redaction, AwkwardSecretsInMessages) {
    const std::vector<Case> cases = {
        // URL user-info: the last "@" of the address ends the password.
        {"falha ao conectar em postgres://bi:p@ss/w-Tricky9@erp.example:5432/erp: timeout", "p@ss/w-Tricky9",
         "postgres://bi:***@erp.example:5432/erp: timeout"},
        {"mysql://root:Tricky@9@db:3306 refused", "Tricky@9", "mysql://root:***@db:3306 refused"},
        // Key-value lists, blanks inside unquoted values.
        {"Server=erp;Password=Tri cky;Database=erp", "Tri cky", "Password=***;Database=erp"},
        {"login failed: Password=Tri cky", "Tri cky", "login failed: Password=***"},
        {"connect: Host = erp, Password = Sup3r x, Port = 5432", "Sup3r x", "Password = ***, Port = 5432"},
        {"host=erp password=Lib pq-9 dbname=erp", "Lib pq-9", "password=*** dbname=erp"},
        {"auth error password: hunter2!x", "hunter2!x", "auth error password: ***"},
        {"DB_PASSWORD=xyz-123&user=x", "xyz-123", "DB_PASSWORD=***&user=x"},
        // Quoted values and braces, their quotes kept.
        {"pwd=\"two words\" user=bi", "two words", "pwd=\"***\" user=bi"},
        {"Password=ab\"cd;x=1", "ab\"cd", "Password=***;x=1"},
        {"error in \"Password=abc1\" near", "abc1", "\" near"},
        {"password='it''s sec' host=h", "it''s sec", "password='***' host=h"},
        {"Driver={PG};PWD={a;b}}cdef};Uid=bi", "a;b}}cdef", "PWD={***};Uid=bi"},
        // JSON members inside a message.
        {R"(driver said {"password":"js\"on-Secret","user":"bi"})", "js\\\"on-Secret", R"("user":"bi"})"},
        {R"(driver said {"Password" : "Spaced Out"})", "Spaced Out", R"({"Password" : "***"})"},
        {R"(bad config {"secureFields":{"token":"Tok-Secret"},"port":1})", "Tok-Secret", R"("port":1})"},
        {R"(bad odbc {"odbcconnection":"DSN=w;PWD=Odbc-Sec"})", "Odbc-Sec", ""},
    };
    for (const auto& c : cases) {
        std::string shown = redactConnectionSecrets(c.in);
        expectGone(shown, c.secret, c.in);
        EXPECT_NE(shown.find(c.kept), std::string::npos) << shown;
    }
    // Words that only look like keys are left alone.
    for (std::string plain : {"password authentication failed for user \"bi\"", "passwordless=1 token=t",
                              "see http://127.0.0.1:8080/cli/v2/x", "a == b"}) {
        EXPECT_EQ(redactConnectionSecrets(plain), plain);
    }
}

// The same messages inside a JSON answer, as a --debug trace shows it:
// each text is read before it is masked, so escapes neither hide a secret
// nor end it early.
TEST(Redaction, AwkwardSecretsInTraces) {
    const std::vector<Case> cases = {
        {R"({"message":"falha: Password = Tri cky"})", "Tri cky", R"({"message":"falha: Password = ***"})"},
        {R"({"message":"postgres://u:p@ss/w-Tricky9@h/db"})", "p@ss/w-Tricky9", R"(postgres://u:***@h/db)"},
        {R"({"message":"driver: {\"password\":\"x-Secret-1\"}"})", "x-Secret-1", R"(\"password\":\"***\")"},
        {R"({"detail":"pwd=\"two words\" user=bi"})", "two words", R"(user=bi)"},
        {R"({"message":"pwd=x1\"yzzy"})", "x1\\\"yzzy", R"({"message":"pwd=***"})"},
        {"<html>Password=Tri cky</html>", "Tri cky", "<html>Password=***"},
    };
    for (const auto& c : cases) {
        std::string shown = redactSensitive(c.in);
        expectGone(shown, c.secret, c.in);
        EXPECT_NE(shown.find(c.kept), std::string::npos) << shown;
    }
}

// Secrets known beforehand (a credential's own password, what a request
// carried) are masked wherever a message or an answer repeats them.
TEST(Redaction, KnownSecrets) {
    std::string shown = redactConnectionSecrets("auth failed with K3y Known!, K3y", {"K3y Known!", "K3y", "ab"});
    EXPECT_EQ(shown, "auth failed with ***, ***");
    EXPECT_EQ(redactConnectionSecrets("ab cd", {"ab"}), "ab cd") << "too short to look for";

    auto sent = sentSecrets(R"({"items":[{"key":"T","value":"Var-Secret \"q\"","is_secret":true},)"
                            R"({"key":"O","value":"open","is_secret":false}],"password":"Pw-1","config":)"
                            R"({"secureFields":{"k":"Sf-2"}}})");
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"Pw-1", "Sf-2", "Var-Secret \"q\""}));
    std::string answer = R"({"code":"invalid","message":"value \"Var-Secret \"q\"\" rejected; Pw-1"})";
    shown = redactSensitive(answer, sent);
    expectGone(shown, "Var-Secret", answer);
    EXPECT_EQ(shown.find("Pw-1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("rejected"), std::string::npos) << shown;
}

}  // namespace
