// auth login | logout | status and tenants list through the kivo binary
// against the emulator.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "emulator.hpp"
#include "harness.hpp"

namespace kivo::e2e {
namespace {

// Users and tenants the emulator starts from, with the edge cases the tests lean on. User 1 has an
// empty otp and logs in by password alone; users 2 and 3 need a code, and their differing
// mfa_method values bring up different prompts. User 1's tenants come as 2, 9, 3, 4, an order that
// follows neither id nor name, so a listing that kept it would fail the sorting test. User 3
// belongs to no tenant, which gives the empty listing.
const char* const kSeed = R"({
  "token_ttl_seconds": 3600,
  "users": [
    {"id": 1, "email": "plain@example.com", "password": "plain-pass-1", "nome": "Plain User",
     "otp": "", "tenants": [2, 9, 3, 4]},
    {"id": 2, "email": "mfa@example.com", "password": "mfa-pass-2", "nome": "Mfa User",
     "otp": "778899", "mfa_method": "email", "tenants": [9]},
    {"id": 3, "email": "app@example.com", "password": "app-pass-3", "nome": "App User",
     "otp": "135790", "mfa_method": "totp", "tenants": []}
  ],
  "tenants": [
    {"id": 2, "nome": "beta"}, {"id": 9, "nome": "Alpha"}, {"id": 3, "nome": "alpha"}, {"id": 4, "nome": "Ómega"}
  ]
})";

// A failed stat gives 0, so a missing file shows up as a plain mismatch against 0600 or 0700.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    // The mask drops the file type and the setuid, setgid and sticky bits: a regular file's
    // 0100600 becomes 0600 and can be compared exactly.
    return st.st_mode & 0777;
}

// GoogleTest builds a new fixture object for each TEST_F, so a test starts with its own emulator,
// an empty request log and an empty home. Within one test the log keeps growing, which is why
// tests that count requests in a later step call clearRequests() first.
class AuthE2E : public ::testing::Test {
protected:
    Emulator emu{kSeed};
    TempDir tmp;
    // Home lies one level below tmp.path(), the default working directory. Runs therefore start
    // outside home, and the tests of the local session search depend on that layout.
    fs::path home() const { return tmp.path() / "home"; }
    fs::path authFile() const { return home() / ".kivo" / "auth.json"; }

    // Creates home but not the .kivo directory in it; that is left to the program, so the 0700
    // check measures what a login creates.
    void SetUp() override { fs::create_directories(home()); }

    // Builds the options shared by the runs. Entries passed in env win over the defaults below,
    // except HOME, which is always replaced so that a run works on the temporary home.
    RunOptions opts(std::map<std::string, std::string> env = {}, std::string stdinText = "") const {
        env["HOME"] = home().string();
        // Tests for presence, not for content: a caller can pass an empty KIVO_API_URL and have it
        // stay empty, which is how BaseURLPrecedence lets config.json decide.
        if (!env.contains("KIVO_API_URL")) env["KIVO_API_URL"] = emu.baseURL();
        // Set to empty explicitly, so that credentials exported in the shell that runs the tests
        // cannot answer for a test that leaves them out.
        for (const char* v : {"KIVO_EMAIL", "KIVO_PASSWORD", "KIVO_OTP"}) {
            if (!env.contains(v)) env[v] = "";
        }
        return RunOptions{.cwd = tmp.path(), .env = env, .stdinText = stdinText};
    }

    RunResult kivo(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                   std::string stdinText = "") const {
        return runKivo(args, opts(std::move(env), std::move(stdinText)));
    }

    // ASSERT_EQ returns from this helper only. After a failed login the calling test goes on, with
    // the failure already recorded.
    void loginPlain() {
        auto r = kivo({"auth", "login", "--email", "plain@example.com", "--password", "plain-pass-1"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Reads the file anew on every call, so values taken before and after a command can be
    // compared. Content that does not parse gives a default json::Value.
    json::Value session() const {
        auto v = json::parse(readFile(authFile()));
        return v ? *v : json::Value();
    }
};

TEST_F(AuthE2E, LoginByFlagsStoresAPrivateSession) {
    auto r = kivo({"auth", "login", "--email", "plain@example.com", "--password", "plain-pass-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The confirmation goes to standard error and standard output stays empty, so the output of a
    // login can be captured without stray text.
    EXPECT_EQ(r.err, "Logged in.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(modeOf(home() / ".kivo"), 0700u);
    EXPECT_EQ(modeOf(authFile()), 0600u);
    json::Value s = session();
    EXPECT_EQ(s["user"]["email"], "plain@example.com");
    // A login selects no tenant, even for a user who belongs to four: the stored id is 0.
    EXPECT_EQ(s["tenant"]["id"], 0);
    EXPECT_FALSE(json::stringMember(s, "access_token").empty());
    // Searches the raw text instead of a JSON member, so the password would be found under
    // whatever key it had been saved.
    EXPECT_EQ(readFile(authFile()).find("plain-pass-1"), std::string::npos);
    auto cfg = json::parse(readFile(home() / ".kivo" / "config.json"));
    ASSERT_TRUE(cfg.has_value());
    // The login was given baseURL(), yet config.json records apiURL(): the address is completed
    // with the API path before it is saved.
    EXPECT_EQ((*cfg)["api_url"], emu.apiURL());
    auto logins = emu.requestsTo("POST", "/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    // With no code supplied the otp key is absent, not sent as an empty string.
    EXPECT_FALSE(logins[0]["body"].contains("otp"));
}

TEST_F(AuthE2E, LoginFromEnvironmentAndPrompts) {
    auto byEnv = kivo({"auth", "login"}, {{"KIVO_EMAIL", "plain@example.com"}, {"KIVO_PASSWORD", "plain-pass-1"}});
    EXPECT_EQ(byEnv.status, 0) << byEnv.err;

    // The e-mail is prompted on standard error and read from standard input.
    auto prompted = kivo({"auth", "login"}, {{"KIVO_PASSWORD", "plain-pass-1"}}, "plain@example.com\n");
    EXPECT_EQ(prompted.status, 0) << prompted.err;
    // Prompt and confirmation share one line because the line break came from the piped input,
    // which is not echoed.
    EXPECT_EQ(prompted.err, "Email: Logged in.\n");

    // Without a terminal nothing is asked that cannot be answered: a missing
    // password ends the run at once, naming what is missing, and no request
    // is made; an e-mail prompt at the end of input sends nothing either.
    emu.clearRequests();
    // The first case does supply the password on standard input, yet it is not used: without
    // --password-stdin a pipe is not taken as the source of a password. In the last case the
    // password is already known, so asking for the e-mail makes sense and only the end of input
    // stops the run.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string input, err;
    } cases[] = {
        {{"auth", "login", "--email", "plain@example.com"}, {}, "plain-pass-1\n",
         "Error: missing password (--password-stdin or KIVO_PASSWORD): standard input is not a terminal, so kivo "
         "cannot ask\n"},
        {{"auth", "login"}, {}, "",
         "Error: missing e-mail (--email or KIVO_EMAIL) and password (--password-stdin or KIVO_PASSWORD): standard "
         "input is not a terminal, so kivo cannot ask\n"},
        {{"auth", "login"}, {{"KIVO_PASSWORD", "plain-pass-1"}}, "",
         "Email: Error: no e-mail given; pass --email or set KIVO_EMAIL\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args, c.env, c.input);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // Holds only because the log was cleared after the two successful logins above.
    EXPECT_TRUE(emu.requests().empty());
}

TEST_F(AuthE2E, PasswordFromStandardInput) {
    // One line, with or without its line break (CRLF too); the password
    // itself keeps its blanks.
    for (const char* input : {"plain-pass-1", "plain-pass-1\n", "plain-pass-1\r\n"}) {
        // The three inputs must yield the same password: one trailing "\n" or "\r\n" is removed,
        // and input that ends without a line break is accepted.
        auto r = kivo({"auth", "login", "--email", "plain@example.com", "--password-stdin"}, {}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Logged in.\n");
    }
    EXPECT_EQ(emu.requestsTo("POST", "/auth/login").size(), 3u);
    // The leading blank is part of the password, so the server refuses it with status 6. Trimming
    // the input would turn this into a successful login.
    auto blanks = kivo({"auth", "login", "--email", "plain@example.com", "--password-stdin"}, {}, " plain-pass-1\n");
    EXPECT_EQ(blanks.status, 6) << blanks.err;

    emu.clearRequests();
    // A lone "\n" is a line with nothing in it and counts as no password, the same as empty input.
    // These are usage errors with status 2, found before the server is contacted, as the empty
    // request log after the loop confirms.
    struct Case {
        std::vector<std::string> args;
        std::string input, err;
        int status;
    } cases[] = {
        {{"auth", "login", "--email", "plain@example.com", "--password-stdin"}, "",
         "Error: --password-stdin: standard input held no password\n", 2},
        {{"auth", "login", "--email", "plain@example.com", "--password-stdin"}, "\n",
         "Error: --password-stdin: standard input held no password\n", 2},
        {{"auth", "login", "--password-stdin"}, "plain-pass-1\n",
         "Error: --email is required with --password-stdin (or set KIVO_EMAIL)\n", 2},
        {{"auth", "login", "--email", "plain@example.com", "--password", "x", "--password-stdin"}, "plain-pass-1\n",
         "Error: --password and --password-stdin cannot be used together\n", 2},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args, {}, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(emu.requests().empty());

    // A second factor cannot be read from the input that held the password.
    auto mfa = kivo({"auth", "login", "--email", "mfa@example.com", "--password-stdin"}, {}, "mfa-pass-2\n");
    // The status is 6 and not the 2 of a usage error: the need for a code is known only once the
    // server has answered the password.
    EXPECT_EQ(mfa.status, 6);
    EXPECT_EQ(mfa.err, "Error: 2FA required but standard input held the password (use --otp or set KIVO_OTP)\n");
    auto withCode = kivo({"auth", "login", "--email", "mfa@example.com", "--password-stdin", "--otp", "778899"}, {},
                         "mfa-pass-2\n");
    EXPECT_EQ(withCode.status, 0) << withCode.err;
}

TEST_F(AuthE2E, PasswordIsReadWithoutEcho) {
    // This run does not go through opts(), so the variables that opts() would set or blank are
    // listed by hand. KIVO_PASSWORD and KIVO_EMAIL must be empty here, or the prompts would not
    // appear.
    std::map<std::string, std::string> env{{"HOME", home().string()}, {"KIVO_API_URL", emu.baseURL()},
                                           {"KIVO_PASSWORD", ""}, {"KIVO_EMAIL", ""}, {"KIVO_OTP", ""},
                                           {"KIVO_NO_UPDATE_NOTIFIER", "1"}};
    // Each pair is a prompt and the line typed in reply, in the order in which they are asked.
    auto [status, out, err] = runOnTerminal({"auth", "login"}, {.env = env},
                                            {{"Email: ", "plain@example.com\n"}, {"Password: ", "plain-pass-1\n"}});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("plain@example.com"), std::string::npos) << out;  // the e-mail is echoed
    EXPECT_EQ(out.find("plain-pass-1"), std::string::npos) << out;       // the password is not
    // The confirmation is looked for in out although piped runs deliver it in err: on a terminal
    // both streams arrive together.
    EXPECT_NE(out.find("Logged in."), std::string::npos) << out;
    EXPECT_EQ(modeOf(authFile()), 0600u);
}

TEST_F(AuthE2E, MissingInputUnderNoInput) {
    // The flag stands before the command here and after it in the next run; both places must work.
    // The messages also differ from those of a run that merely lacks a terminal, since here
    // prompting was turned off on purpose.
    auto noEmail = kivo({"--no-input", "auth", "login", "--password", "x"});
    EXPECT_EQ(noEmail.status, 2);
    EXPECT_EQ(noEmail.err, "Error: --email is required (or set KIVO_EMAIL)\n");
    auto noPassword = kivo({"auth", "login", "--email", "plain@example.com", "--no-input"});
    EXPECT_EQ(noPassword.status, 2);
    EXPECT_EQ(noPassword.err, "Error: password is required (set KIVO_PASSWORD)\n");
    EXPECT_TRUE(emu.requests().empty());
}

TEST_F(AuthE2E, WrongPasswordIsAnAuthenticationFailure) {
    auto r = kivo({"auth", "login", "--email", "plain@example.com", "--password", "nope"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Error: auth login: invalid email or password\n");
    // A refused login must leave no session file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(authFile()));
}

TEST_F(AuthE2E, SecondFactorByFlagEnvironmentAndPrompt) {
    auto byFlag = kivo({"auth", "login", "--email", "mfa@example.com", "--password", "mfa-pass-2", "--otp", "778899"});
    EXPECT_EQ(byFlag.status, 0) << byFlag.err;
    // The code was sent with the first request: one round.
    EXPECT_EQ(emu.requestsTo("POST", "/auth/login").size(), 1u);

    emu.clearRequests();
    auto byEnv = kivo({"auth", "login", "--email", "mfa@example.com"},
                      {{"KIVO_PASSWORD", "mfa-pass-2"}, {"KIVO_OTP", "778899"}});
    EXPECT_EQ(byEnv.status, 0) << byEnv.err;

    emu.clearRequests();
    // Takes two rounds: the first request carries the password alone, the server asks for a code,
    // the prompt reads 778899, and the second request repeats the login with otp added.
    auto prompted = kivo({"auth", "login", "--email", "mfa@example.com", "--password", "mfa-pass-2"}, {}, "778899\n");
    EXPECT_EQ(prompted.status, 0) << prompted.err;
    EXPECT_EQ(prompted.err, "Email OTP (sent to your email): Logged in.\n");
    auto rounds = emu.requestsTo("POST", "/auth/login");
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_FALSE(rounds[0]["body"].contains("otp"));
    EXPECT_TRUE(rounds[1]["body"].contains("otp"));

    // This user's mfa_method is totp, so the prompt is the general "2FA Code: " and not the one
    // that mentions an e-mail. The code 000000 differs from the seed's 135790 and is refused.
    auto otherMethod = kivo({"auth", "login", "--email", "app@example.com", "--password", "app-pass-3"}, {}, "000000\n");
    EXPECT_EQ(otherMethod.status, 6);
    EXPECT_EQ(otherMethod.err, "2FA Code: Error: auth login: invalid second factor code\n");

    // The end of input instead of a code sends nothing more.
    emu.clearRequests();
    auto noCode = kivo({"auth", "login", "--email", "mfa@example.com", "--password", "mfa-pass-2"}, {}, "");
    EXPECT_EQ(noCode.status, 6);
    // The line break after the prompt is printed by the program, so the error starts on its own
    // line. The e-mail prompt at the end of input has no such break and runs straight into its
    // error.
    EXPECT_EQ(noCode.err, "Email OTP (sent to your email): \nError: 2FA required but no code was given (end of input; "
                          "use --otp or set KIVO_OTP)\n");
    EXPECT_EQ(emu.requestsTo("POST", "/auth/login").size(), 1u);
}

TEST_F(AuthE2E, SecondFactorRefusedUnderNoInput) {
    auto r = kivo({"--no-input", "auth", "login", "--email", "mfa@example.com", "--password", "mfa-pass-2"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Error: 2FA required but --no-input is set (use --otp or set KIVO_OTP)\n");
    // One request is expected even under --no-input, because only the server's answer reveals that
    // this account needs a code.
    EXPECT_EQ(emu.requestsTo("POST", "/auth/login").size(), 1u);
    EXPECT_FALSE(fs::exists(authFile()));
}

TEST_F(AuthE2E, StatusBothWays) {
    auto none = kivo({"auth", "status"});
    // Having no session is an ordinary answer with status 0, so scripts must read the output, not
    // the exit status, to learn whether someone is logged in.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "Not logged in. Run: kivo auth login\n");
    auto noneJSON = kivo({"auth", "status", "--format", "json"});
    EXPECT_EQ(noneJSON.status, 0);
    auto nj = json::parse(noneJSON.out);
    ASSERT_TRUE(nj.has_value()) << noneJSON.out;
    // Compares the whole object, so an extra member such as user or expired in the logged-out
    // answer would fail here.
    EXPECT_EQ((*nj)["data"], json::Value({{"authenticated", false}, {"apiUrl", emu.apiURL()}}));

    loginPlain();
    auto text = kivo({"auth", "status"});
    EXPECT_EQ(text.status, 0);
    std::string prefix = "Session: global: " + authFile().string() + "\nAPI:     " + emu.apiURL() +
                         "\nUser:    Plain User (plain@example.com)\nToken:   valid until ";
    // rfind with position 0 tests whether the text starts with the prefix. The comparison stops at
    // "valid until " because the time that follows differs from run to run.
    EXPECT_EQ(text.out.rfind(prefix, 0), 0u) << text.out;

    auto js = kivo({"--format", "json", "auth", "status"});
    auto v = json::parse(js.out);
    ASSERT_TRUE(v.has_value()) << js.out;
    EXPECT_EQ((*v)["schemaVersion"], 1);
    EXPECT_EQ((*v)["command"], "auth status");
    const json::Value& d = (*v)["data"];
    EXPECT_EQ(d["authenticated"], true);
    EXPECT_EQ(d["expired"], false);
    EXPECT_EQ(d["authSource"], "global: " + authFile().string());
    EXPECT_EQ(d["user"]["id"], 1);
    // The expiry is passed on exactly as the session file holds it, with no reformatting.
    EXPECT_EQ(d["expiresAt"], session()["expires_at"]);
}

TEST_F(AuthE2E, LocalSessionApplies) {
    auto r = kivo({"auth", "login", "--local", "--email", "plain@example.com", "--password", "plain-pass-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Logged in (local session: .kivo-session).\n");
    EXPECT_EQ(modeOf(tmp.path() / ".kivo-session"), 0600u);
    // A local login writes into the working directory, here tmp.path(), and leaves the global
    // session file uncreated.
    EXPECT_FALSE(fs::exists(authFile()));
    fs::create_directories(tmp.path() / "sub");
    // Runs from a subdirectory to show that the session file is searched for upwards. opts() sets
    // cwd to tmp.path(), so a copy is changed before the run.
    auto status = runKivo({"auth", "status"}, [&] {
        auto o = opts();
        o.cwd = tmp.path() / "sub";
        return o;
    }());
    EXPECT_NE(status.out.find("Session: local: " + (tmp.path() / ".kivo-session").string()), std::string::npos)
        << status.out;
}

TEST_F(AuthE2E, LogoutClearsTheSession) {
    loginPlain();
    std::string token = json::stringMember(session(), "access_token");
    auto r = kivo({"auth", "logout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Logged out.\n");
    EXPECT_FALSE(fs::exists(authFile()));
    // Logout removes the tokens but keeps config.json, so the server address outlives the session.
    EXPECT_TRUE(fs::exists(home() / ".kivo" / "config.json"));
    auto logouts = emu.requestsTo("POST", "/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The request carried a token the emulator accepted, so the server can end the session too.
    EXPECT_EQ(logouts[0]["authorized"], true);

    // Logging out while the server is unreachable still clears the session.
    loginPlain();
    // The session records the emulator as its origin while this run points at another address.
    // Elsewhere such a mismatch is an error with status 6; logout must still succeed and delete
    // the file.
    auto offline = kivo({"auth", "logout"}, {{"KIVO_API_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_FALSE(fs::exists(authFile()));
}

TEST_F(AuthE2E, TenantsSortedByNameThenID) {
    loginPlain();
    auto r = kivo({"tenants", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Names compare without regard to case and ids break ties: alpha (3) and Alpha (9) are equal
    // by name, so 3 comes first, then beta, then Ómega. A plain byte comparison would put Alpha
    // ahead of alpha.
    EXPECT_EQ(r.out, "tenants (4):\n  3       alpha\n  9       Alpha\n  2       beta\n  4       Ómega\n");
    auto list = emu.requestsTo("GET", "/tenant");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["tenant"], 0);  // no tenant header

    auto js = kivo({"tenants", "list", "--format", "json"});
    auto v = json::parse(js.out);
    ASSERT_TRUE(v.has_value()) << js.out;
    EXPECT_EQ((*v)["command"], "tenants list");
    EXPECT_EQ((*v)["data"]["count"], 4);
    EXPECT_EQ((*v)["data"]["tenants"][0], json::Value({{"id", 3}, {"nome", "alpha"}}));

    // Logs in as another user with no logout in between; the new session replaces the old one, and
    // the listings below belong to user 3.
    auto none = kivo({"auth", "login", "--email", "app@example.com", "--password", "app-pass-3", "--otp", "135790"});
    ASSERT_EQ(none.status, 0) << none.err;
    auto empty = kivo({"tenants", "list"});
    EXPECT_EQ(empty.out, "tenants (0):\n  (none)\n");
    auto emptyJSON = kivo({"tenants", "list", "--format", "json"});
    // An empty list is written as null and not as [], so readers of the JSON must accept both null
    // and an array.
    EXPECT_NE(emptyJSON.out.find("\"tenants\": null"), std::string::npos) << emptyJSON.out;
}

// A tenant's name is the server's text: in the text listing its control
// characters reach the terminal escaped; JSON carries the name itself.
TEST_F(AuthE2E, TenantNamesAreEscapedInText) {
    loginPlain();
    // The literal is split before "2J" because a hex escape takes in every hex digit that follows:
    // written together, \x9b2 would be read as one escape. The bytes c2 9b are the UTF-8 form of
    // U+009B, a control character that terminals may treat like ESC followed by "[".
    const std::string name = "evil\x1b[31m red\x07 \xc2\x9b" "2J";
    json::Value body{{"status", "ok"},
                     {"data", {{"tenants", json::Value::array({json::Value{{"id", 7}, {"nome", name}}})}}}};
    // Two uses, one for the text listing and one for the JSON listing below.
    emu.addFault(json::Value{{"path", "/tenant"}, {"status", 200}, {"times", 2}, {"body", body}});

    auto text = kivo({"tenants", "list"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "tenants (1):\n  7       evil\\x1b[31m red\\a \\u009b2J\n");
    for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(text.out.find(raw), std::string::npos);

    auto js = kivo({"tenants", "list", "--format", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    // The raw byte must be absent from the JSON as well, since it belongs there as an escape;
    // parsing then has to give back the exact name.
    EXPECT_EQ(js.out.find('\x1b'), std::string::npos) << js.out;
    auto v = json::parse(js.out);
    ASSERT_TRUE(v.has_value()) << js.out;
    EXPECT_EQ((*v)["data"]["tenants"][0]["nome"], name);
}

TEST_F(AuthE2E, NotLoggedIn) {
    auto r = kivo({"tenants", "list"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Error: not logged in. Run `kivo auth login` first\n");
}

// Rewrites the session's expiry to a few seconds from now.
void expireSoon(const fs::path& authFile, const std::string& refreshToken = "") {
    auto v = json::parse(readFile(authFile));
    ASSERT_TRUE(v.has_value());
    json::Record rec = json::toRecord(*v);
    // Ten seconds ahead is not yet expired, but near enough that the next command which needs the
    // token renews it first.
    rec["expires_at"] = timefmt::formatNano(timefmt::now() + std::chrono::seconds(10));
    if (!refreshToken.empty()) rec["refresh_token"] = refreshToken;
    writeFile(authFile, json::write(rec, json::pretty()));
}

TEST_F(AuthE2E, ExpiringSessionIsRefreshed) {
    loginPlain();
    // Taken before the file is altered, so the comparison below is with the token of the original
    // login.
    json::Value before = session();
    expireSoon(authFile());
    auto r = kivo({"tenants", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value after = session();
    EXPECT_NE(after["access_token"], before["access_token"]);
    EXPECT_EQ(after["user"]["email"], "plain@example.com");
    EXPECT_EQ(modeOf(authFile()), 0600u);
    auto refreshes = emu.requestsTo("POST", "/auth/refresh");
    // One refresh, then one listing whose token the emulator accepted: the new token is put to use
    // within the same run.
    ASSERT_EQ(refreshes.size(), 1u);
    auto lists = emu.requestsTo("GET", "/tenant");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["authorized"], true);
}

TEST_F(AuthE2E, RefusedRefreshAsksForANewLogin) {
    loginPlain();
    // The emulator issued no such refresh token, so it refuses the renewal.
    expireSoon(authFile(), "rt_revoked");
    auto r = kivo({"tenants", "list"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Error: session expired. Run `kivo auth login` again\n");
    EXPECT_TRUE(fs::exists(authFile()));  // a failed refresh keeps the session
    // The old access token still had seconds to live, but a refused renewal ends the command
    // before the listing is requested.
    EXPECT_TRUE(emu.requestsTo("GET", "/tenant").empty());
}

TEST_F(AuthE2E, RefreshAnswerWithoutTokenOrUserKeepsTheOldOnes) {
    loginPlain();
    // A recognisable value, so that its survival can be checked below. It need not be valid,
    // because the answer to the refresh is fixed by the fault.
    expireSoon(authFile(), "rt_old");
    emu.addFault(json::Value{{"method", "POST"},
                             {"path", "/auth/refresh"},
                             {"status", 200},
                             {"body", R"({"status":"ok","data":{"access_token":"at_new","expires_in":0}})"}});
    auto r = kivo({"auth", "status"});  // status does not refresh
    EXPECT_EQ(r.status, 0);
    auto list = kivo({"tenants", "list"});
    EXPECT_EQ(list.status, 6);  // the emulator does not know at_new
    json::Value s = session();
    // The new token is on disk although the listing that used it failed: the refreshed session is
    // saved before the request goes out. Members missing from the answer are merged from the old
    // session.
    EXPECT_EQ(s["access_token"], "at_new");
    EXPECT_EQ(s["refresh_token"], "rt_old");
    EXPECT_EQ(s["user"]["email"], "plain@example.com");
}

TEST_F(AuthE2E, BaseURLPrecedence) {
    loginPlain();
    // Runs auth status with the given flags in front and cuts out the address. The label "API:
    // " is 9 characters long, hence the two 9s; if the label is missing, the whole output is
    // returned so that the failure shows it.
    auto apiLine = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
        args.insert(args.end(), {"auth", "status"});
        auto r = kivo(args, env);
        auto p = r.out.find("API:     ");
        return p == std::string::npos ? r.out : r.out.substr(p + 9, r.out.find('\n', p) - p - 9);
    };
    writeFile(home() / ".kivo" / "config.json", R"({"api_url": "https://cfg.example/cli/v1/", "no_color": true})");
    // An empty variable counts as unset, so config.json decides. Its "/cli/v1/" is rewritten to
    // "/cli/v2" and the trailing slash goes.
    EXPECT_EQ(apiLine({}, {{"KIVO_API_URL", ""}}), "https://cfg.example/cli/v2");
    // The variable outranks config.json. Surrounding blanks are trimmed, and a bare host gets
    // "/cli/v2" appended.
    EXPECT_EQ(apiLine({}, {{"KIVO_API_URL", " https://env.example "}}), "https://env.example/cli/v2");
    EXPECT_EQ(apiLine({"--server", "https://flag.example/cli/v1/"}, {{"KIVO_API_URL", "https://env.example"}}),
              "https://flag.example/cli/v2");
    // A path that does not end in the versioned API path is taken as given, with nothing rewritten
    // or added.
    EXPECT_EQ(apiLine({"--server", "https://flag.example/api/cli/x"}, {}), "https://flag.example/api/cli/x");
    // Repeats the first lookup after the runs with --server and KIVO_API_URL, to show that those
    // values held for their own run and were not written to config.json.
    EXPECT_EQ(apiLine({}, {{"KIVO_API_URL", ""}}).find("https://cfg.example"), 0u);

    // Requests go where the precedence points: --server over a wrong KIVO_API_URL.
    auto r = kivo({"--server", emu.baseURL(), "tenants", "list"}, {{"KIVO_API_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // config.json is kept apart from api_url.
    auto cfg = json::parse(readFile(home() / ".kivo" / "config.json"));
    EXPECT_EQ((*cfg)["no_color"], true);
}

TEST_F(AuthE2E, ServerFailuresMapToExitStatuses) {
    loginPlain();
    // A fault without "times" serves a single request, so each one here is used up by the command
    // that follows it. A body that is not JSON is shown as received.
    emu.addFault(json::Value{{"path", "/tenant"}, {"status", 502}, {"body", "<html>Bad Gateway</html>"}});
    auto bad = kivo({"tenants", "list"});
    EXPECT_EQ(bad.status, 10);
    EXPECT_EQ(bad.err, "Error: tenants list: <html>Bad Gateway</html>\n");

    // For a JSON body the message member alone becomes the error text; the code "busy" is not
    // shown.
    emu.addFault(json::Value{{"path", "/tenant"}, {"status", 409}, {"body", R"({"code":"busy","message":"try later"})"}});
    auto rejected = kivo({"tenants", "list"});
    EXPECT_EQ(rejected.status, 9);
    EXPECT_EQ(rejected.err, "Error: tenants list: try later\n");

    emu.addFault(json::Value{{"path", "/tenant"}, {"status", 403}, {"body", R"({"message":"forbidden"})"}});
    EXPECT_EQ(kivo({"tenants", "list"}).status, 6);

    // An answer that breaks off counts as a failed exchange, status 7, the same as an unreachable
    // server.
    emu.addFault(json::Value{{"path", "/tenant"}, {"truncate", true}});
    auto cut = kivo({"tenants", "list"});
    EXPECT_EQ(cut.status, 7) << cut.err;

    // Ids that are not 64-bit whole numbers would name another tenant.
    for (const char* id : {R"("9")", "9.5", "-9.0", "18446744073709551615", "null"}) {
        // Doubled braces are literal braces to fmt, and the one "{}" receives id as raw JSON text,
        // so the first value keeps its quotes.
        emu.addFault(json::Value{{"path", "/tenant"},
                                 {"status", 200},
                                 {"body", fmt::format(R"({{"status":"ok","data":{{"tenants":[{{"id":{},"nome":"x"}}]}}}})", id)}});
        auto odd = kivo({"tenants", "list"});
        EXPECT_EQ(odd.status, 7) << id;
        EXPECT_EQ(odd.err.rfind("Error: tenants list: decode answer: tenant id ", 0), 0u) << odd.err;
        // Nothing may be printed before the answer has been decoded in full.
        EXPECT_EQ(odd.out, "") << id;
    }

    // An unreachable server that issued the session (it stopped since).
    std::string gone;
    {
        // The emulator lives only inside this block and stops at its closing brace. The login has
        // to happen there first: with a session from emu, the listing below would be refused for
        // its origin with status 6 and never reach the connection failure.
        Emulator other{kSeed};
        gone = other.baseURL();
        auto there = kivo({"--server", gone, "auth", "login", "--email", "plain@example.com", "--password",
                           "plain-pass-1"});
        ASSERT_EQ(there.status, 0) << there.err;
    }
    auto unreachable = kivo({"--server", gone, "tenants", "list"});
    EXPECT_EQ(unreachable.status, 7);
    EXPECT_EQ(unreachable.err.rfind("Error: tenants list: api: GET /tenant: ", 0), 0u) << unreachable.err;

    auto loginUnreachable =
        kivo({"auth", "login", "--email", "a@b", "--password", "p"}, {{"KIVO_API_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(loginUnreachable.status, 7);
}

// A workspace bound to tenant 9 of the server at apiURL, written by hand.
fs::path handMadeWorkspace(const fs::path& root, const std::string& apiURL) {
    json::Record cfg = json::Record::object();
    cfg["schemaVersion"] = 2;
    cfg["tenantId"] = 9;
    cfg["lineage"] = "11111111-2222-4333-8444-555555555555";
    cfg["serial"] = 0;
    cfg["baseUrl"] = apiURL;
    cfg["createdAt"] = "2026-01-01T00:00:00Z";
    writeFile(root / ".kivo/workspace.json", json::write(cfg, json::pretty()));
    writeFile(root / ".kivo/index.json", R"({"schemaVersion":2,"pathToRef":{},"refToPath":{}})");
    fs::create_directories(root / ".kivo/state");
    return root;
}

TEST_F(AuthE2E, TokensStayWithTheServerThatIssuedThem) {
    loginPlain();
    // The origin is stored without the API path, unlike the api_url in config.json.
    EXPECT_EQ(json::stringMember(session(), "origin"), emu.baseURL());

    // A shared repository changed the workspace's baseUrl to another server.
    Emulator other{kSeed};
    fs::path ws = handMadeWorkspace(tmp.path() / "ws", other.apiURL());
    // opts() still sets KIVO_API_URL to emu, yet the fetch below heads for the other server:
    // inside a workspace its baseUrl outranks the variable.
    RunOptions inWs = opts();
    inWs.cwd = ws;
    auto fetch = runKivo({"fetch"}, inWs);
    EXPECT_EQ(fetch.status, 6);
    EXPECT_NE(fetch.err.find("the session was issued by " + emu.baseURL() + " and is not sent to " + other.baseURL()),
              std::string::npos)
        << fetch.err;
    EXPECT_NE(fetch.err.find("`kivo auth login --server " + other.apiURL() + "`"), std::string::npos) << fetch.err;
    // Not even a request without the token may reach the other server; the origin is compared
    // before anything is sent.
    EXPECT_TRUE(other.requests().empty()) << json::write(other.requests());
    auto named = kivo({"--server", other.baseURL(), "tenants", "list"});
    EXPECT_EQ(named.status, 6);
    EXPECT_TRUE(other.requests().empty());

    // Logging in there, as the message says, binds a session to that server.
    auto login = runKivo({"auth", "login", "--server", other.apiURL(), "--email", "plain@example.com", "--password",
                          "plain-pass-1"},
                         inWs);
    ASSERT_EQ(login.status, 0) << login.err;
    auto again = runKivo({"fetch"}, inWs);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(other.requestsTo("GET", "/flow").empty());

    // Plain http leaves this machine for no server: refused before any request.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--server", "http://kivo-test.invalid", "tenants", "list"},
             {"--server", "http://kivo-test.invalid", "auth", "login", "--email", "plain@example.com", "--password",
              "plain-pass-1"}}) {
        auto r = kivo(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("refusing plain http:// to kivo-test.invalid"), std::string::npos) << r.err;
    }
}

// A redirect is followed on the server the user named only: the password of
// a login and the token of a session never reach another origin.
TEST_F(AuthE2E, RedirectsToAnotherOriginAreRefused) {
    Emulator other{kSeed};
    // The two addresses differ in their port alone, and that is enough to make them separate
    // origins.
    std::string from = "http://127.0.0.1:" + std::to_string(emu.port());
    std::string to = "http://127.0.0.1:" + std::to_string(other.port());
    std::string refused = "refusing the redirect from " + from + " to " + to;
    // 307 and 308 repeat the method and body when followed, which would hand over the password;
    // 302 is commonly followed as a GET. The refusal must not depend on that difference.
    for (int status : {307, 308, 302}) {
        emu.addFault(json::Value{{"method", "POST"}, {"path", "/auth/login"}, {"status", status},
                      {"location", other.apiURL() + "/auth/login"}});
        auto login = kivo({"auth", "login", "--email", "plain@example.com", "--password", "plain-pass-1"});
        EXPECT_EQ(login.status, 7) << status;
        EXPECT_NE(login.err.find(refused), std::string::npos) << login.err;
        EXPECT_FALSE(fs::exists(authFile()));
    }
    EXPECT_TRUE(other.requests().empty()) << json::write(other.requests());

    // On the same origin the redirect is followed.
    emu.addFault(json::Value{{"method", "POST"}, {"path", "/auth/login"}, {"status", 307}, {"location", "/cli/v2/auth/login"}});
    loginPlain();
    // Three logins whose redirect was refused, one that was redirected on the same origin, and the
    // followed request: 3 + 1 + 1 = 5.
    EXPECT_EQ(emu.requestsTo("POST", "/auth/login").size(), 5u);

    // A request with the session's token: refused the same way, also for a
    // Location without a scheme.
    for (const std::string& location : {other.apiURL() + "/tenant", "//127.0.0.1:" + std::to_string(other.port()) +
                                                                         "/cli/v2/tenant"}) {
        emu.addFault(json::Value{{"method", "GET"}, {"path", "/tenant"}, {"status", 302}, {"location", location}});
        auto tenants = kivo({"tenants", "list"});
        EXPECT_EQ(tenants.status, 7);
        EXPECT_NE(tenants.err.find(refused), std::string::npos) << tenants.err;
    }
    EXPECT_TRUE(other.requests().empty()) << json::write(other.requests());
}

TEST_F(AuthE2E, SessionsSavedBeforeOriginsBelongToTheRecordedServer) {
    loginPlain();
    // Removes origin to imitate a session file that lacks it, leaving the tokens untouched.
    json::Record old = json::toRecord(session());
    old.erase("origin");
    writeFile(authFile(), json::write(old, json::pretty()));
    // config.json's api_url, recorded by that login, names the server.
    EXPECT_EQ(kivo({"tenants", "list"}).status, 0);
    Emulator other{kSeed};
    auto elsewhere = kivo({"tenants", "list"}, {{"KIVO_API_URL", other.baseURL()}});
    // KIVO_API_URL chooses where the request would go but does not stand in for the missing
    // origin: config.json still names emu, so the token is withheld.
    EXPECT_EQ(elsewhere.status, 6) << elsewhere.err;
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(AuthE2E, ExpiryIsBoundedAndMayBeUnknown) {
    // The expires_in value is the largest signed 64-bit number. Added to the current time without
    // a limit it would overflow.
    emu.addFault(json::Value{
        {"method", "POST"},
        {"path", "/auth/login"},
        {"status", 200},
        {"body", R"({"status":"ok","data":{"access_token":"at","refresh_token":"rt","expires_in":9223372036854775807,)"
                 R"("user":{"id":1,"email":"plain@example.com","nome":"Plain User"}}})"}});
    loginPlain();
    auto expires = timefmt::parse(json::stringMember(session(), "expires_at"));
    ASSERT_TRUE(expires.has_value()) << json::write(session());
    auto ahead = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::hours>(expires->instant - timefmt::now()).count());
    // The expiry is capped at about a year. Some time passes between the login and this
    // measurement, and the cast cuts to whole hours, so 365 days may read as 8759 hours; hence the
    // minus one.
    EXPECT_GE(ahead, 24 * 365 - 1);
    EXPECT_LE(ahead, 24 * 366);

    // A session without expires_at counts as valid instead of expired, and the text says that its
    // end is unknown.
    writeFile(authFile(), R"({"access_token":"x","user":{"id":1,"email":"plain@example.com","nome":"Plain User"}})");
    auto status = kivo({"auth", "status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("Token:   valid, expiry unknown\n"), std::string::npos) << status.out;
}

TEST_F(AuthE2E, LocalSessionSearchIsBoundedAndTakesNoStrayFile) {
    loginPlain();
    // The copy placed above home is a complete session, so when it is ignored the reason is its
    // location and not its content.
    std::string global = readFile(authFile());
    // A session file above home does not apply below home, and logging in
    // from below home never writes into it.
    fs::path above = tmp.path() / ".kivo-session";
    writeFile(above, global);
    ::chmod(above.c_str(), 0600);
    fs::create_directories(home() / "proj");
    RunOptions inHome = opts();
    // Starts below home, where the upward search must end before it reaches tmp.path().
    inHome.cwd = home() / "proj";
    auto status = runKivo({"auth", "status"}, inHome);
    EXPECT_NE(status.out.find("Session: global: " + authFile().string()), std::string::npos) << status.out;
    auto login = runKivo({"auth", "login", "--email", "plain@example.com", "--password", "plain-pass-1"}, inHome);
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(readFile(above), global);
    // Removed because the next part runs under tmp.path() but outside home, where an upward search
    // could come upon this file.
    fs::remove(above);

    // An empty .kivo-session is not a session: no tokens are written into it.
    fs::create_directories(tmp.path() / "stray" / "sub");
    writeFile(tmp.path() / "stray" / ".kivo-session", "");
    RunOptions inStray = opts();
    // The empty file sits one level above the working directory. The login finds it and stops with
    // an error instead of passing over it to the global session.
    inStray.cwd = tmp.path() / "stray" / "sub";
    auto refused = runKivo({"auth", "login", "--email", "plain@example.com", "--password", "plain-pass-1"}, inStray);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("refusing to write the session into " + (tmp.path() / "stray" / ".kivo-session").string()),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(readFile(tmp.path() / "stray" / ".kivo-session"), "");
}

TEST_F(AuthE2E, DebugTraceShowsNoSecrets) {
    // The password comes from the environment and the code from the prompt, so the trace covers
    // both a login refused for want of a code and the one that carries it.
    auto login = kivo({"--debug", "auth", "login", "--email", "mfa@example.com"},
                      {{"KIVO_PASSWORD", "mfa-pass-2"}}, "778899\n");
    ASSERT_EQ(login.status, 0) << login.err;
    json::Value s = session();
    std::string access = json::stringMember(s, "access_token");
    std::string refresh = json::stringMember(s, "refresh_token");
    // An empty string is found at position 0 of every text, so an empty token would make the
    // searches below fail for the wrong reason.
    ASSERT_FALSE(access.empty());
    // Shows that the trace was really written and that the password is masked in it; without this,
    // the absence of secrets below would prove nothing.
    EXPECT_NE(login.err.find(">> POST " + emu.apiURL() + "/auth/login"), std::string::npos) << login.err;
    EXPECT_NE(login.err.find(R"("password":"***")"), std::string::npos) << login.err;

    // Forces a refresh inside the next run, so that its trace includes the exchange of the old
    // tokens for new ones.
    expireSoon(authFile());
    auto list = kivo({"--debug", "tenants", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Must be read before the logout, which deletes the session file.
    json::Value s2 = session();

    auto logout = kivo({"--debug", "auth", "logout"});
    // All three runs are searched for the old and the new tokens alike, since the refresh and the
    // logout may each handle values from an earlier step.
    for (const RunResult* r : {&login, &list, &logout}) {
        for (const std::string& secret :
             {std::string("mfa-pass-2"), std::string("778899"), access, refresh,
              json::stringMember(s2, "access_token"), json::stringMember(s2, "refresh_token")}) {
            EXPECT_EQ(r->err.find(secret), std::string::npos) << secret << " in:\n" << r->err;
            EXPECT_EQ(r->out.find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
}  // namespace kivo::e2e
