// Client construction for commands: base URL fixing and precedence, the
// workspace's tenant, error classification, login answers and tenant order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cli/client.hpp"
#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "commands/auth.hpp"
#include "config/config.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {
namespace {

namespace fs = std::filesystem;

TEST(ClientURL, EnsureV2SuffixAndSwap) {
    struct Case {
        std::string in, ensured, swapped;
    };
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
    for (Case c : {Case{401, 6}, Case{403, 6}, Case{404, 9}, Case{409, 9}, Case{428, 9}, Case{500, 10}, Case{503, 10}}) {
        Error e = wrap(api::makeAPIError(api::decodeAPIError(c.status, R"({"code":"x","message":"boom"})")), "get flow");
        Error exit = classifyAPIErr(e, "list flow");
        EXPECT_EQ(exitCodeOf(exit), c.code) << c.status;
        EXPECT_EQ(exit.text(), "list flow: boom");
    }
    Error transport = classifyAPIErr(Error("api: GET /flow: connection refused"), "list flow");
    EXPECT_EQ(exitCodeOf(transport), 7);
    EXPECT_EQ(transport.text(), "list flow: api: GET /flow: connection refused");
}

TEST(ClientTenants, SortedByLowerCaseNameThenID) {
    std::vector<tenantRow> rows{{2, "beta"}, {9, "Alpha"}, {3, "alpha"}, {1, "Gamma"}};
    sortTenants(rows);
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 9, 2, 1}));
}

TEST(ClientLogin, DecodeLoginPayload) {
    auto p = decodeLoginPayload(*json::parse(
        R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":4,"email":"e","nome":"n"},"requires_otp":false})"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->accessToken, "a");
    EXPECT_EQ(p->expiresIn, 60);
    EXPECT_EQ(p->user.id, 4);
    auto otp = decodeLoginPayload(*json::parse(R"({"requires_otp":true,"mfa_method":"email"})"));
    ASSERT_TRUE(otp.has_value());
    EXPECT_TRUE(otp->requiresOTP);
    EXPECT_FALSE(decodeLoginPayload(*json::parse(R"({"requires_otp":"yes"})")).has_value());
    EXPECT_FALSE(decodeLoginPayload(*json::parse(R"([1])")).has_value());
}

// A HOME with a valid session and a workspace bound to tenant 77.
class ClientWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-client-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = fs::canonical(tmpl);
        fs::create_directories(root_ / "home");
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        if (const char* u = std::getenv("KIVO_API_URL")) oldURL_ = u;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        oldCwd_ = fs::current_path();
        config::Auth a;
        a.accessToken = "tok";
        a.expiresAt = timefmt::Timestamp{timefmt::now() + std::chrono::hours(1), 0, true};
        ASSERT_TRUE(config::SaveAuth(a).has_value());
        auto ws = workspace::Init((root_ / "ws").string(), 77, "http://ws.example/cli/v2");
        ASSERT_TRUE(ws.has_value()) << ws.error().text();
        fs::current_path(root_ / "ws");
    }
    void TearDown() override {
        mutableGlobals().server.clear();
        fs::current_path(oldCwd_);
        if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
        if (oldURL_) ::setenv("KIVO_API_URL", oldURL_->c_str(), 1);
        else ::unsetenv("KIVO_API_URL");
        if (!HasFailure()) fs::remove_all(root_);
    }
    fs::path root_;
    fs::path oldCwd_;
    std::optional<std::string> oldHome_, oldURL_;
};

TEST_F(ClientWorkspaceTest, WorkspaceBaseURLAndTenant) {
    ::setenv("KIVO_API_URL", "http://env.example", 1);
    EXPECT_EQ(resolveBaseURL(""), "http://env.example/cli/v2");

    auto c = serverAPIClient();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->baseURL(), "http://ws.example/cli/v2");  // the workspace wins over the environment
    EXPECT_EQ(c->tenantID, 77);
    EXPECT_EQ(c->token, "tok");

    mutableGlobals().server = "http://flag.example";
    auto flagged = serverAPIClientWithTimeout(std::chrono::minutes(40));
    ASSERT_TRUE(flagged.has_value()) << flagged.error().text();
    EXPECT_EQ(flagged->baseURL(), "http://flag.example/cli/v2");  // --server wins over the workspace
    EXPECT_EQ(flagged->timeout, std::chrono::minutes(40));
    EXPECT_EQ(flagged->tenantID, 77);
}

TEST_F(ClientWorkspaceTest, OutsideAWorkspace) {
    fs::current_path(root_ / "home");
    auto c = serverAPIClient();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(exitCodeOf(c.error()), 12);
}

}  // namespace
}  // namespace kivo::cli
