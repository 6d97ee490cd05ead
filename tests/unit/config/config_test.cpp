// User configuration and session files, in a temporary HOME and folder tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "config/config.hpp"
#include "core/fsutil.hpp"

namespace kivo::config {
namespace {

// Whole seconds of a wide duration, in a type the test framework can print.
std::int64_t wholeSeconds(timefmt::Duration d) {
    // duration_cast cuts fractions off toward zero, so a difference even slightly under 60 seconds
    // would come out as 59.
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
    // The structure starts zeroed, so a path that stat cannot read gives mode 0 and fails the
    // permission checks instead of comparing leftover memory.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and leaves the nine permission bits for owner, group and
    // others.
    return st.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string, so a search in its content simply finds
// nothing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The expiry lies an hour ahead, with a zero offset and marked as set. Tests tell sessions apart
// by the token, which is how they find out which file a load or save used.
Auth sampleAuth(std::string token) {
    Auth a;
    a.accessToken = std::move(token);
    a.refreshToken = "rt";
    a.expiresAt = timefmt::Timestamp{timefmt::now() + std::chrono::hours(1), 0, true};
    a.user = AuthUser{7, "u@example.com", "User"};
    return a;
}

// Gives each test its own root with a home folder inside, and makes the root the working
// directory. HOME, the working directory and the local-session flag belong to the whole process,
// so these tests must not run side by side in threads, and what SetUp changes TearDown puts back.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // Links are resolved here because the system reports the working directory without them. A
        // temporary folder reached through a link would otherwise make paths found by the upward
        // search differ from those built on root_.
        root_ = fs::canonical(tmpl);
        home_ = root_ / "home";
        fs::create_directories(home_);
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        ::setenv("HOME", home_.c_str(), 1);
        oldCwd_ = fs::current_path();
        fs::current_path(root_);
        // The flag outlives a single test, so it is cleared both before and after each one.
        setLocalSession(false);
    }
    void TearDown() override {
        setLocalSession(false);
        // The working directory moves out of the tree before the tree is removed.
        fs::current_path(oldCwd_);
        if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
        else ::unsetenv("HOME");
        // The files of a failed test are kept and their place printed, so that the state it left
        // can be looked at.
        if (!HasFailure()) fs::remove_all(root_);
        else std::fprintf(stderr, "kept %s\n", root_.c_str());
    }

    fs::path root_;
    fs::path home_;
    fs::path oldCwd_;
    // Empty when HOME was not set at all, which differs from HOME being set to an empty string;
    // TearDown then unsets the variable again.
    std::optional<std::string> oldHome_;
};

TEST_F(ConfigTest, GlobalSessionRoundTripWithPrivatePermissions) {
    // Having no session is not an error: the result succeeds and holds an empty optional. Callers
    // need both checks, as in the second load below.
    auto none = LoadAuth();
    ASSERT_TRUE(none.has_value()) << none.error().text();
    EXPECT_FALSE(none->has_value());

    Auth a = sampleAuth("tok-1");
    a.availableTenants = {Tenant{3, "Três"}};
    ASSERT_TRUE(SaveAuth(a).has_value());
    fs::path dir = home_ / ".kivo";
    // SaveAuth creates the folder itself, as the test home starts empty. Folder and file must be
    // closed to other users because the file holds tokens.
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "auth.json"), 0600u);
    // No temporary file may stay behind after a successful save, since it would be a second copy
    // of the tokens.
    EXPECT_FALSE(fs::exists(dir / "auth.json.tmp"));

    std::string bytes = slurp(dir / "auth.json");
    // The first quote in the file must be the one that opens "access_token", which shows that it
    // is written as the first member.
    EXPECT_EQ(bytes.find("\"access_token\""), bytes.find('"'));  // declared member order
    EXPECT_NE(bytes.back(), '\n');

    auto back = LoadAuth();
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ((*back)->accessToken, "tok-1");
    EXPECT_EQ((*back)->user.email, "u@example.com");
    ASSERT_EQ((*back)->availableTenants.size(), 1u);
    EXPECT_EQ((*back)->availableTenants[0].nome, "Três");
    EXPECT_EQ(AuthSource(), "global: " + (dir / "auth.json").string());

    ASSERT_TRUE(ClearAuth().has_value());
    EXPECT_FALSE(fs::exists(dir / "auth.json"));
    EXPECT_TRUE(ClearAuth().has_value());  // already absent
}

TEST_F(ConfigTest, LocalSessionUpTheTreeHidesTheGlobalOne) {
    // The global session is saved first, while no local file exists; once there is one, a plain
    // save goes to the local file, as shown further down.
    ASSERT_TRUE(SaveAuth(sampleAuth("global")).has_value());
    fs::path project = root_ / "project";
    fs::path deep = project / "a" / "b";
    fs::create_directories(deep);
    setLocalSession(true);
    fs::current_path(project);
    ASSERT_TRUE(SaveAuth(sampleAuth("local")).has_value());
    // With the flag off, the next load must find the project's file by searching upward, from two
    // folders below it.
    setLocalSession(false);
    EXPECT_EQ(modeOf(project / ".kivo-session"), 0600u);

    fs::current_path(deep);
    auto a = LoadAuth();
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ((*a)->accessToken, "local");
    EXPECT_EQ(AuthSource(), "local: " + (project / ".kivo-session").string());

    // A save without --local updates the local file found, not auth.json.
    ASSERT_TRUE(SaveAuth(sampleAuth("local-2")).has_value());
    EXPECT_NE(slurp(project / ".kivo-session").find("local-2"), std::string::npos);
    // The old token is still in auth.json, so the save above changed one file and not both.
    EXPECT_NE(slurp(home_ / ".kivo" / "auth.json").find("\"global\""), std::string::npos);

    // With --local a new session file is written in the current folder.
    setLocalSession(true);
    ASSERT_TRUE(SaveAuth(sampleAuth("deeper")).has_value());
    EXPECT_TRUE(fs::exists(deep / ".kivo-session"));

    // The flag is still on, so the logout removes the session in the current folder and must leave
    // the global one alone.
    ASSERT_TRUE(ClearAuth().has_value());
    EXPECT_FALSE(fs::exists(deep / ".kivo-session"));
    EXPECT_TRUE(fs::exists(home_ / ".kivo" / "auth.json"));
}

// The order of this test matters: the file planted above home stays in place throughout. It must
// be ignored from below home, and then found once the search starts outside home.
TEST_F(ConfigTest, LocalSessionSearchStopsAtHomeAndTakesOnlyOwnSessionFiles) {
    Auth global = sampleAuth("global");
    ASSERT_TRUE(SaveAuth(global).has_value());
    // A session file above home (root_ holds home) is out of reach from below home.
    std::ofstream(root_ / ".kivo-session") << json::write(encodeAuth(sampleAuth("above-home")), json::pretty());
    ::chmod((root_ / ".kivo-session").c_str(), 0600);
    fs::create_directories(home_ / "proj" / "sub");
    fs::current_path(home_ / "proj" / "sub");
    // The search visits sub, proj and home, then stops; the file one level higher, in root_, is
    // not reached.
    EXPECT_FALSE(findLocalSession().has_value());
    auto a = LoadAuth();
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ((*a)->accessToken, "global");
    // Saving follows the same limit as loading: the new token goes to the global file, and the
    // file above home keeps its content.
    ASSERT_TRUE(SaveAuth(sampleAuth("global-2")).has_value());
    EXPECT_NE(slurp(root_ / ".kivo-session").find("above-home"), std::string::npos);

    // Home itself is checked.
    std::ofstream(home_ / ".kivo-session") << json::write(encodeAuth(sampleAuth("at-home")), json::pretty());
    ::chmod((home_ / ".kivo-session").c_str(), 0600);
    EXPECT_EQ(findLocalSession(), home_ / ".kivo-session");
    fs::remove(home_ / ".kivo-session");

    // Outside home the search goes up; a link, a folder or a file others may
    // write is not a session file and is passed over.
    fs::path out = root_ / "out" / "deep";
    fs::create_directories(out);
    fs::current_path(out);
    EXPECT_EQ(findLocalSession(), root_ / ".kivo-session");
    // Both entries lie nearer to the working directory than the real file in root_. The link even
    // leads to a valid session, so it is passed over for being a link, not for its content.
    fs::create_symlink(root_ / ".kivo-session", root_ / "out" / ".kivo-session");
    fs::create_directories(out / ".kivo-session");
    EXPECT_EQ(findLocalSession(), root_ / ".kivo-session");
    // The link must go before the next write. Opening it for writing would follow it and overwrite
    // the session in root_, the file the test expects to find.
    fs::remove(root_ / "out" / ".kivo-session");
    // The content is a valid session, so the mode 0666 set next is the only thing that rules this
    // file out.
    std::ofstream(root_ / "out" / ".kivo-session") << json::write(encodeAuth(sampleAuth("shared")), json::pretty());
    ::chmod((root_ / "out" / ".kivo-session").c_str(), 0666);
    EXPECT_EQ(findLocalSession(), root_ / ".kivo-session");
}

TEST_F(ConfigTest, TokensGoOnlyIntoAFileHoldingASession) {
    fs::create_directories(root_ / "p");
    fs::current_path(root_ / "p");
    // An empty file named .kivo-session (made by someone, for something) is
    // not a session: login refuses to write the user's tokens into it.
    std::ofstream(root_ / ".kivo-session") << "";
    ::chmod((root_ / ".kivo-session").c_str(), 0600);
    // The search from p reaches the empty file, whose owner and mode are acceptable. The save must
    // then fail rather than fill that file or fall back to the global session without a word.
    auto s = SaveAuth(sampleAuth("tok"));
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().text().find("refusing to write the session into " + (root_ / ".kivo-session").string()),
              std::string::npos)
        << s.error().text();
    EXPECT_EQ(slurp(root_ / ".kivo-session"), "");
    // --local writes its own file in the current folder.
    setLocalSession(true);
    // The flag names the current folder as the target, so the unusable file one level up no longer
    // blocks the login.
    ASSERT_TRUE(SaveAuth(sampleAuth("tok")).has_value());
    EXPECT_NE(slurp(root_ / "p" / ".kivo-session").find("\"tok\""), std::string::npos);
    EXPECT_EQ(slurp(root_ / ".kivo-session"), "");
}

TEST_F(ConfigTest, OriginRoundTripAndBoundedExpiry) {
    Auth a = sampleAuth("t");
    a.origin = "https://api.example:443";
    auto back = decodeAuth(json::write(encodeAuth(a), json::pretty()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->origin, "https://api.example:443");
    // Sessions written before the origin was kept have none.
    auto old = decodeAuth(R"({"access_token":"x"})");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->origin, "");
    EXPECT_EQ(json::write(encodeAuth(*old)).find("origin"), std::string::npos);

    // The same instant is passed in and subtracted later, so the time the test itself takes cannot
    // change the result.
    auto now = timefmt::now();
    struct Case {
        std::int64_t expiresIn;
        std::chrono::seconds want;
    };
    // Zero and negative lifetimes fall back to 3600 seconds. Large ones are cut to
    // kMaxExpiresInSeconds: 50'000'000'000 seconds would be over 1500 years, and the largest
    // 64-bit value must not overflow when added to the current time.
    for (Case c : {Case{60, std::chrono::seconds(60)}, Case{0, std::chrono::seconds(3600)},
                   Case{-5, std::chrono::seconds(3600)},
                   Case{std::numeric_limits<std::int64_t>::max(), std::chrono::seconds(kMaxExpiresInSeconds)},
                   Case{50'000'000'000LL, std::chrono::seconds(kMaxExpiresInSeconds)}}) {
        timefmt::Timestamp t = expiryAfter(c.expiresIn, now);
        EXPECT_TRUE(t.set);
        EXPECT_EQ(wholeSeconds(t.instant - now), c.want.count()) << c.expiresIn;
    }
    // A year-long expiry is written and read back as the same instant.
    a.expiresAt = expiryAfter(std::numeric_limits<std::int64_t>::max(), now);
    auto far = decodeAuth(json::write(encodeAuth(a)));
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->expiresAt.instant, a.expiresAt.instant);
}

TEST_F(ConfigTest, TokenExpiry) {
    auto now = timefmt::now();
    Auth a;
    EXPECT_FALSE(a.TokenExpired(now));  // no expiry never expires
    struct Case {
        int secondsAway;
        bool expired;
    };
    // A token counts as expired somewhat early: with 20 seconds left it already is, with 31 left
    // it is not. The limit must stay between these two values for the test to hold.
    for (Case c : {Case{20, true}, Case{-5, true}, Case{31, false}, Case{3600, false}}) {
        a.expiresAt = timefmt::Timestamp{now + std::chrono::seconds(c.secondsAway), 0, true};
        EXPECT_EQ(a.TokenExpired(now), c.expired) << c.secondsAway;
    }
}

TEST_F(ConfigTest, CorruptSessionNamesTheFile) {
    fs::create_directories(home_ / ".kivo");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadAuth reads it.
    std::ofstream(home_ / ".kivo" / "auth.json") << "{not json";
    auto a = LoadAuth();
    ASSERT_FALSE(a.has_value());
    // rfind with position 0 tests for a prefix; the detail after it comes from the parser and is
    // left open.
    EXPECT_EQ(a.error().text().rfind("corrupt auth.json: ", 0), 0u) << a.error().text();

    // This text is valid JSON with a number where the token string belongs. A wrong type must be
    // reported like broken syntax, not turned into an empty token.
    std::ofstream(home_ / ".kivo" / "auth.json", std::ios::trunc) << R"({"access_token": 5})";
    a = LoadAuth();
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().text().rfind("corrupt auth.json: ", 0), 0u);
}

TEST_F(ConfigTest, ConfigKeepsMembersItDoesNotOwn) {
    // A missing file gives a usable default with an empty apiURL, in the same way that a missing
    // session is no error.
    auto empty = LoadConfig();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->apiURL, "");

    fs::create_directories(home_ / ".kivo");
    std::ofstream(home_ / ".kivo" / "config.json")
        << R"({"default_format": "json", "api_url": "https://old/cli/v1", "no_color": true, "editor": {"x": 1}})";
    auto c = LoadConfig();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->apiURL, "https://old/cli/v1");
    // Only the address is changed. The other members, including the nested editor object, have no
    // field used here but must come back unchanged, or saving would erase settings written by
    // others.
    c->apiURL = "https://new/cli/v2";
    ASSERT_TRUE(SaveConfig(*c).has_value());
    EXPECT_EQ(modeOf(home_ / ".kivo" / "config.json"), 0644u);

    auto parsed = json::parse(slurp(home_ / ".kivo" / "config.json"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["api_url"], "https://new/cli/v2");
    EXPECT_EQ((*parsed)["default_format"], "json");
    EXPECT_EQ((*parsed)["no_color"], true);
    EXPECT_EQ((*parsed)["editor"]["x"], 1);

    std::ofstream(home_ / ".kivo" / "config.json", std::ios::trunc) << "[";
    auto bad = LoadConfig();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text().rfind("corrupt config.json: ", 0), 0u);
}

// Both the moment and the way it was written must survive. 03:04:05 at -03:00 is 06:04:05 UTC, and
// the offset is kept beside it as -10800 seconds; rewriting the time in UTC would keep the instant
// but lose the offset.
TEST_F(ConfigTest, ExpiryKeepsItsOffset) {
    Auth a = sampleAuth("t");
    a.expiresAt = *timefmt::parse("2030-01-02T03:04:05-03:00");
    auto rec = encodeAuth(a);
    EXPECT_EQ(rec["expires_at"], "2030-01-02T03:04:05-03:00");
    auto back = decodeAuth(json::write(rec));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->expiresAt.instant, a.expiresAt.instant);
    EXPECT_EQ(back->expiresAt.offsetSeconds, -3 * 3600);
}

}  // namespace
}  // namespace kivo::config
