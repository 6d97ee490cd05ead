// Client construction for commands: base URL fixing and precedence, the
// workspace's tenant, error classification, login answers and tenant order.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <cstdlib>
#include <filesystem>

#include "cli/client.hpp"
#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/invocation.hpp"
#include "commands/auth.hpp"
#include "config/config.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {
namespace {

namespace fs = std::filesystem;

// The client a command working in the current workspace gets from its run's
// invocation.
Result<api::Client> runClient(ClientNeeds needs = {}) {
    Command cmd;
    cmd.spec.use = "status";
    Invocation inv(cmd, {});
    auto c = inv.client(std::move(needs));
    if (!c) return fail(c.error());
    // The first star opens the result, the second reaches the client behind it. Returning a copy
    // matters because inv ends with this function.
    return **c;
}

TEST(ClientURL, EnsureV2SuffixAndSwap) {
    struct Case {
        std::string in, ensured, swapped;
    };
    // Trailing slashes are dropped and a v1 suffix becomes v2. A path such as /base gets the
    // suffix appended, but /api/cli/x, which already has a cli part, is left alone.
    for (const Case& c : std::initializer_list<Case>{
             {"https://h.example", "https://h.example/cli/v2", "https://h.example/cli/v2"},
             {"https://h.example///", "https://h.example/cli/v2", "https://h.example/cli/v2"},
             {"https://h.example/cli/v1/", "https://h.example/cli/v2", "https://h.example/cli/v2"},
             {"https://h.example/cli/v2", "https://h.example/cli/v2", "https://h.example/cli/v2"},
             {"https://h.example/api/cli/x", "https://h.example/api/cli/x", "https://h.example/api/cli/x"},
             {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base/cli/v2", "http://127.0.0.1:8080/base/cli/v2"},
         }) {
        EXPECT_EQ(ensureV2Suffix(c.in), c.ensured) << c.in;
        EXPECT_EQ(swapV1ToV2(c.in), c.swapped) << c.in;
    }
}

TEST(ClientErrors, ClassifyAPIErr) {
    struct Case {
        int status;
        int code;
    };
    // 401 and 403 share one exit code, as do 404, 409 and 428, and the two 5xx answers share a
    // third. Scripts may depend on these numbers.
    for (Case c : {Case{401, 6}, Case{403, 6}, Case{404, 9}, Case{409, 9}, Case{428, 9}, Case{500, 10}, Case{503, 10}}) {
        // The API error is wrapped once before it is classified, so the status has to be found
        // through the wrapping.
        Error e = wrap(api::makeAPIError(api::decodeAPIError(c.status, R"({"code":"x","message":"boom"})")), "get flow");
        Error exit = classifyAPIErr(e, "list flow");
        EXPECT_EQ(exitCodeOf(exit), c.code) << c.status;
        // The context "get flow" and the code "x" are gone: the text is the new context followed
        // by the server's message.
        EXPECT_EQ(exit.text(), "list flow: boom");
    }
    // With no API error inside, the failure counts as one of the transport: exit code 7, and the
    // full text is kept behind the context.
    Error transport = classifyAPIErr(Error("api: GET /flow: connection refused"), "list flow");
    EXPECT_EQ(exitCodeOf(transport), 7);
    EXPECT_EQ(transport.text(), "list flow: api: GET /flow: connection refused");
}

TEST(ClientTenants, SortedByLowerCaseNameThenID) {
    std::vector<tenantRow> rows{{2, "beta"}, {9, "Alpha"}, {3, "alpha"}, {1, "Gamma"}};
    sortTenants(rows);
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    // "Alpha" and "alpha" are equal in lower case, so the id decides and 3 comes before 9. Then
    // follow beta (2) and Gamma (1), which a comparison by bytes would have put ahead of alpha.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 9, 2, 1}));
}

TEST(ClientLogin, DecodeLoginPayload) {
    auto p = decodeLoginPayload(*json::parse(
        R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":4,"email":"e","nome":"n"},"requires_otp":false})"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->accessToken, "a");
    EXPECT_EQ(p->expiresIn, 60);
    EXPECT_EQ(p->user.id, 4);
    // No tokens and no user here: absent members are accepted, so a caller has to look at
    // requiresOTP before it uses the tokens.
    auto otp = decodeLoginPayload(*json::parse(R"({"requires_otp":true,"mfa_method":"email"})"));
    ASSERT_TRUE(otp.has_value());
    EXPECT_TRUE(otp->requiresOTP);
    // A member of the wrong type refuses the whole payload. "yes" is not turned into true, nor is
    // the member skipped.
    EXPECT_FALSE(decodeLoginPayload(*json::parse(R"({"requires_otp":"yes"})")).has_value());
    EXPECT_FALSE(decodeLoginPayload(*json::parse(R"([1])")).has_value());
    // Integers beyond int64 are refused, never wrapped into a negative id or expiry.
    for (const char* wide : {R"({"access_token":"a","expires_in":18446744073709551615})",
                             R"({"access_token":"a","user":{"id":9223372036854775808}})"}) {
        // The first number is 2^64-1, which would wrap to -1. The second is 2^63, just one above
        // the largest int64.
        EXPECT_FALSE(decodeLoginPayload(*json::parse(wide)).has_value()) << wide;
    }
}

// A HOME with a valid session and a workspace bound to tenant 77.
class ClientWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-client-XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so tmpl names the new directory
        // from here on.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = fs::canonical(tmpl);
        fs::create_directories(root_ / "home");
        // The optionals stay empty when a variable was not set, which keeps "unset" apart from
        // "set to an empty string".
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        if (const char* u = std::getenv("KIVO_API_URL")) oldURL_ = u;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        oldCwd_ = fs::current_path();
        config::Auth a;
        a.accessToken = "tok";
        // An hour ahead is far enough that these tests use the token as it is, without a refresh.
        a.expiresAt = timefmt::Timestamp{timefmt::now() + std::chrono::hours(1), 0, true};
        // An origin is stored as scheme, host and port, with the port written even where it is the
        // default.
        a.origin = "https://api.example:443";
        // HOME has to point into the scratch directory by now, or the session would be saved over
        // that of the person running the tests.
        ASSERT_TRUE(config::SaveAuth(a).has_value());
        // The workspace URL has the session's origin but a path of its own, so a test can tell
        // which source the base URL came from.
        auto ws = workspace::Init((root_ / "ws").string(), 77, "https://api.example/ws/cli/v2");
        ASSERT_TRUE(ws.has_value()) << ws.error().text();
        fs::current_path(root_ / "ws");
    }
    void TearDown() override {
        // The --server value is global to the process and would otherwise carry over into the next
        // test.
        mutableGlobals().server.clear();
        // The test may still be standing inside root_, so the old directory is restored before the
        // tree is removed.
        fs::current_path(oldCwd_);
        if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
        if (oldURL_) ::setenv("KIVO_API_URL", oldURL_->c_str(), 1);
        else ::unsetenv("KIVO_API_URL");
        // After a failure the directory is kept, so its files can be looked at.
        if (!HasFailure()) fs::remove_all(root_);
    }
    fs::path root_;
    fs::path oldCwd_;
    std::optional<std::string> oldHome_, oldURL_;
};

TEST_F(ClientWorkspaceTest, WorkspaceBaseURLAndTenant) {
    ::setenv("KIVO_API_URL", "https://api.example/env", 1);
    // With an empty hint the environment decides, and its URL gets the /cli/v2 suffix like any
    // other.
    EXPECT_EQ(resolveBaseURL(""), "https://api.example/env/cli/v2");

    auto c = runClient();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->baseURL(), "https://api.example/ws/cli/v2");  // the workspace wins over the environment
    EXPECT_EQ(c->tenantID, 77);
    EXPECT_EQ(c->token, "tok");

    // Only the path differs from the session's origin, so the token is still accepted for this
    // server.
    mutableGlobals().server = "https://api.example/flag";
    auto flagged = runClient({.timeout = std::chrono::minutes(40)});
    ASSERT_TRUE(flagged.has_value()) << flagged.error().text();
    EXPECT_EQ(flagged->baseURL(), "https://api.example/flag/cli/v2");  // --server wins over the workspace
    EXPECT_EQ(flagged->timeout, std::chrono::minutes(40));
    // The flag replaces the URL only. The tenant still comes from the workspace.
    EXPECT_EQ(flagged->tenantID, 77);
}

// Rewrites the workspace's baseUrl, as a change in a shared repository would.
void setBaseURL(const fs::path& ws, const std::string& url) {
    // The saved config is loaded and one member changed, so the tenant is kept. A failed ASSERT in
    // here leaves this function but not the test that called it.
    auto w = workspace::Open(ws.string());
    auto cfg = w.LoadConfig();
    ASSERT_TRUE(cfg.has_value());
    cfg->baseUrl = url;
    ASSERT_TRUE(w.SaveConfig(*cfg).has_value());
}

TEST_F(ClientWorkspaceTest, TokensGoOnlyToTheSessionsOrigin) {
    // The first URL differs from the session's origin in its host, the second only in its port,
    // the third in scheme, host and port.
    for (const std::string url : {"https://evil.example/cli/v2", "https://api.example:8443/cli/v2",
                                  "http://127.0.0.1:9/cli/v2"}) {
        setBaseURL(root_ / "ws", url);
        // Both clients are built before the loop body runs. The one that asks for its own timeout
        // must be refused just like the plain one.
        for (auto c : {runClient(), runClient({.timeout = std::chrono::minutes(1)})}) {
            ASSERT_FALSE(c.has_value()) << url;
            EXPECT_EQ(exitCodeOf(c.error()), 6);
            EXPECT_NE(c.error().text().find("the session was issued by https://api.example:443 and is not sent to"),
                      std::string::npos)
                << c.error().text();
            // The message gives the command that would sign in to the very server that was
            // refused.
            EXPECT_NE(c.error().text().find("`kivo auth login --server " + url + "`"), std::string::npos)
                << c.error().text();
        }
        auto cfg = workspace::Open((root_ / "ws").string()).LoadConfig();
        ASSERT_TRUE(cfg.has_value());
        // Calls buildClient without an invocation: the origin check has to hold on this path too.
        auto direct = buildClient({.baseURLHint = cfg->baseUrl, .tenantID = cfg->tenantId});
        EXPECT_FALSE(direct.has_value());
    }
    // Same scheme, host and port: the path may differ; the default port may be written.
    setBaseURL(root_ / "ws", "https://API.example:443/other/cli/v2");
    EXPECT_TRUE(runClient().has_value());
}

TEST_F(ClientWorkspaceTest, PlainHTTPOnlyOnLoopback) {
    config::Auth a;
    a.accessToken = "tok";
    // The session belongs to this very server, so the origin check passes and the refusal can only
    // come from the rule on plain http.
    a.origin = "http://api.example:80";
    ASSERT_TRUE(config::SaveAuth(a).has_value());
    setBaseURL(root_ / "ws", "http://api.example/cli/v2");
    auto c = runClient();
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().text().find("refusing plain http:// to api.example"), std::string::npos) << c.error().text();
    for (const std::string url : {"http://127.0.0.1:8080", "http://127.9.9.9", "http://localhost:9", "http://[::1]:9"}) {
        // The session is saved again for each URL. Without that, the origin check would refuse the
        // client before the http rule mattered.
        a.origin = *api::originOf(url);
        ASSERT_TRUE(config::SaveAuth(a).has_value());
        setBaseURL(root_ / "ws", url);
        auto ok = runClient();
        EXPECT_TRUE(ok.has_value()) << url << ": " << ok.error().text();
    }
}

TEST_F(ClientWorkspaceTest, SessionsWithoutOriginBelongToTheRecordedServer) {
    // No origin is set, so sessionOrigin has to work out which server the token belongs to.
    config::Auth legacy;
    legacy.accessToken = "old";
    ASSERT_TRUE(config::SaveAuth(legacy).has_value());
    // No config.json: the default endpoint.
    EXPECT_EQ(sessionOrigin(legacy), *api::originOf(KIVO_DEFAULT_API_URL));
    // The workspace names api.example, which is not the default endpoint's origin, so the old
    // token is withheld.
    EXPECT_FALSE(runClient().has_value());
    // The api_url that login recorded.
    config::Config cfg;
    // The old v1 path does no harm here, since an origin leaves the path out.
    cfg.apiURL = "https://api.example/cli/v1";
    ASSERT_TRUE(config::SaveConfig(cfg).has_value());
    EXPECT_EQ(sessionOrigin(legacy), "https://api.example:443");
    auto c = runClient();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->token, "old");
}

TEST_F(ClientWorkspaceTest, OutsideAWorkspace) {
    fs::current_path(root_ / "home");
    auto c = runClient();
    ASSERT_FALSE(c.has_value());
    // The session is still valid at this point, so the code stands for the missing workspace and
    // not for a login problem.
    EXPECT_EQ(exitCodeOf(c.error()), 12);
}

// A refresh endpoint on loopback; each answer is decided by the test.
class RefreshServer {
public:
    httplib::Server svr;
    // Runs on the server's thread while the client waits for its answer. It has to be set before
    // the first request arrives.
    std::function<void(const std::string& refreshToken, httplib::Response&)> onRefresh;
    // Refresh tokens in order of arrival. Tests read it after resolveAuth has returned, when the
    // requests are over.
    std::vector<std::string> seen;

    void start() {
        svr.Post("/cli/v2/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            auto body = json::parse(req.body);
            std::string rt = body ? json::stringMember(*body, "refresh_token") : "";
            // Recorded before the answer is decided, so refused attempts are counted too. A body
            // that does not parse is recorded as an empty token.
            seen.push_back(rt);
            onRefresh(rt, res);
        });
        // The client's pooled handles keep their connection open after a test;
        // stop() waits for that connection's keep-alive time to run out.
        svr.set_keep_alive_timeout(1);
        // Binding is separate from listening so that the port, and with it url(), is known before
        // the thread starts.
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until stop() is called, hence a thread of its own. The loop
        // below waits until requests can be taken.
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RefreshServer() {
        svr.stop();
        // Destroying a std::thread that is still joinable ends the program. The check covers a
        // start() that failed before it made the thread.
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::thread thread_;
};

// Callers use ttl to choose the path through resolveAuth: with 5 seconds left a session is
// refreshed although still valid, with an hour left it is used as it is.
config::Auth sessionAt(const std::string& url, std::string access, std::string refresh, std::chrono::seconds ttl) {
    config::Auth a;
    a.accessToken = std::move(access);
    a.refreshToken = std::move(refresh);
    a.expiresAt = timefmt::Timestamp{timefmt::now() + ttl, 0, true};
    a.origin = *api::originOf(url);
    return a;
}

TEST_F(ClientWorkspaceTest, FailedRefreshLooksAgainForAnotherProcesssTokens) {
    RefreshServer s;
    s.start();
    ::setenv("KIVO_API_URL", s.url().c_str(), 1);
    // Leaves the workspace, whose own base URL names a different server.
    fs::current_path(root_ / "home");
    auto refused = [](httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"code":"invalid_refresh","message":"refresh token already used"})", "application/json");
    };

    // The other process won the race and saved a fresh session: ours is
    // spent (rotated), the saved one is used as it is.
    s.onRefresh = [&](const std::string& rt, httplib::Response& res) {
        if (rt == "rt-1") {
            // Saving inside the handler places the other process's write exactly between our
            // request and its refusal, which makes the race happen on each run.
            EXPECT_TRUE(config::SaveAuth(sessionAt(s.url(), "at-winner", "rt-2", std::chrono::hours(1))).has_value());
        }
        refused(res);
    };
    ASSERT_TRUE(config::SaveAuth(sessionAt(s.url(), "at-1", "rt-1", std::chrono::seconds(5))).has_value());
    auto won = resolveAuth();
    ASSERT_TRUE(won.has_value()) << won.error().text();
    EXPECT_EQ(won->accessToken, "at-winner");
    // Only rt-1 was sent. The winner's rt-2 must stay unused, because at-winner is good for
    // another hour.
    EXPECT_EQ(s.seen, std::vector<std::string>{"rt-1"});

    // The saved session is itself about to expire: refreshed once more with its token.
    s.seen.clear();
    s.onRefresh = [&](const std::string& rt, httplib::Response& res) {
        // The first request is refused, but leaves a session with 5 seconds to live. The second
        // arrives with rt-4 from that session and is the one that gets new tokens.
        if (rt == "rt-3") {
            EXPECT_TRUE(config::SaveAuth(sessionAt(s.url(), "at-4", "rt-4", std::chrono::seconds(5))).has_value());
            return refused(res);
        }
        if (rt != "rt-4") return refused(res);
        res.set_content(R"({"status":"ok","data":{"access_token":"at-5","refresh_token":"rt-5","expires_in":600}})",
                        "application/json");
    };
    ASSERT_TRUE(config::SaveAuth(sessionAt(s.url(), "at-3", "rt-3", std::chrono::seconds(5))).has_value());
    auto again = resolveAuth();
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->accessToken, "at-5");
    // The order shows that the second attempt took its token from the saved session and did not
    // repeat rt-3.
    EXPECT_EQ(s.seen, (std::vector<std::string>{"rt-3", "rt-4"}));

    // Nobody saved anything new: one refresh, then "session expired".
    s.seen.clear();
    s.onRefresh = [&](const std::string&, httplib::Response& res) { refused(res); };
    ASSERT_TRUE(config::SaveAuth(sessionAt(s.url(), "at-6", "rt-6", std::chrono::seconds(5))).has_value());
    auto lost = resolveAuth();
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(exitCodeOf(lost.error()), 6);
    // The server's own message about the used token is not shown; the user is told what to do
    // instead.
    EXPECT_EQ(lost.error().text(), "session expired. Run `kivo auth login` again");
    // The saved session still holds rt-6, the token just refused, so sending it again would be
    // pointless and one request is all there may be.
    EXPECT_EQ(s.seen, std::vector<std::string>{"rt-6"});
}

}  // namespace
}  // namespace kivo::cli
