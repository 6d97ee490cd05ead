// The notice after a command (with a fake clock, host and configuration
// folder), `kivo update --check`, the release host address and the bounded GET.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "core/json.hpp"
#include "release/release.hpp"

namespace kivo::release {
namespace {

using namespace std::chrono_literals;

// Reads in binary so no byte is converted. A file that cannot be opened gives an empty string, so
// an absent file looks the same as an empty one here.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Captures what is printed on a stream.
class Captured {
public:
    Captured() : f_(::open_memstream(&buf_, &len_)) {}
    // Closing comes before freeing, because the stream still owns and may update the buffer until
    // fclose returns.
    ~Captured() {
        std::fclose(f_);
        std::free(buf_);
    }
    std::FILE* file() { return f_; }
    // The flush brings buf_ and len_ up to date with what was printed; before it they may be
    // stale. It can be called repeatedly while the stream is open.
    std::string text() {
        std::fflush(f_);
        return std::string(buf_, len_);
    }

private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    // Must stay declared after buf_ and len_. Members are initialised in declaration order, so
    // with f_ first, the default values of the other two would overwrite what open_memstream
    // stored there.
    std::FILE* f_;
};

// Runs MaybeNotify with its clock, folder and host replaced by the members below, so a test sets
// hostAnswer or the cache, calls notify and then looks at the text and at fetches.
class NoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable string,
        // and it holds the real folder name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "kivo-notice-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // The test environment turns the notice off; these tests ask for it.
        ::unsetenv(kNoNotifierEnv);
        for (const char* name : {"CI", "DO_NOT_TRACK"}) {
            // Only variables that were set get an entry, which lets TearDown tell an unset
            // variable from an empty one.
            if (const char* v = std::getenv(name)) saved[name] = v;
            ::unsetenv(name);
        }
        // Read once and then frozen: the stamp written to the cache can be compared for equality,
        // and ages do not drift while a test runs.
        now = timefmt::now();
        deps.now = [this] { return now; };
        deps.configDir = [this]() -> Result<fs::path> { return dir; };
        // An empty hostAnswer stands for a host that fails. The counter goes up before that
        // choice, so failed requests count too.
        deps.fetchLatest = [this]() -> Result<std::string> {
            ++fetches;
            if (hostAnswer.empty()) return fail(Error("host down"));
            return hostAnswer;
        };
    }
    void TearDown() override {
        ::setenv(kNoNotifierEnv, "1", 1);
        // Clears what the test set before restoring, so a variable that was absent at the start is
        // absent again.
        for (const char* name : {"CI", "DO_NOT_TRACK"}) ::unsetenv(name);
        for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
        fs::remove_all(dir);
    }

    // Stores a stamp that lies age before the frozen clock: 25h gives an entry checked 25 hours
    // ago.
    void seedCache(const std::string& latest, std::chrono::hours age) {
        ASSERT_TRUE(writeCache(deps, CacheEntry{.latest = latest, .checkedAt = now - age}));
    }

    std::string notify(const std::string& running, const std::string& command = "fetch") {
        Captured out;
        MaybeNotify(running, command, out.file(), deps);
        return out.text();
    }

    fs::path dir;
    timefmt::SysTime now;
    CheckDeps deps;
    std::string hostAnswer;
    int fetches = 0;
    std::map<std::string, std::string> saved;
};

// The expected line is written out in full and compared whole, so a change of wording, or a second
// line, fails the tests.
std::string notice(const std::string& latest, const std::string& running) {
    return "⬆  kivo " + latest + " disponível (atual: " + running + ") — rode: kivo update\n";
}

TEST_F(NoticeTest, FreshCacheWithANewerReleasePrintsWithoutAsking) {
    seedCache("1.2.0", 1h);
    EXPECT_EQ(notify("1.1.9"), notice("1.2.0", "1.1.9"));
    EXPECT_EQ(fetches, 0);
}

TEST_F(NoticeTest, StaleCacheAsksTheHostAndRewritesTheCache) {
    // The cached version equals the running one, so the notice for 1.2.0 can only come from the
    // host. At 25 hours the entry is past the one-day limit.
    seedCache("1.1.9", 25h);
    hostAnswer = "1.2.0";
    EXPECT_EQ(notify("1.1.9"), notice("1.2.0", "1.1.9"));
    EXPECT_EQ(fetches, 1);
    CacheEntry c = readCache(deps);
    EXPECT_EQ(c.latest, "1.2.0");
    ASSERT_TRUE(c.checkedAt.has_value());
    EXPECT_EQ(*c.checkedAt, now);
}

TEST_F(NoticeTest, AtMostOneNoticePerRun) {
    // The entry is stale, yet it already names a release newer than 1.1.9. The notice uses that
    // cached 1.2.0, while the host's 1.3.0 is only stored, for the next run to announce.
    seedCache("1.2.0", 30h);
    hostAnswer = "1.3.0";
    EXPECT_EQ(notify("1.1.9"), notice("1.2.0", "1.1.9"));
    EXPECT_EQ(readCache(deps).latest, "1.3.0");
}

TEST_F(NoticeTest, CacheFileIsIndentedJSONWithTheTwoMembers) {
    hostAnswer = "2.0.0";
    EXPECT_EQ(notify("1.0.0"), notice("2.0.0", "1.0.0"));
    std::string text = slurp(dir / "version-check.json");
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(json::stringMember(*v, "latest"), "2.0.0");
    auto at = timefmt::parse(json::stringMember(*v, "checked_at"));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->instant, now);
    // Parsing would accept any layout, so the raw text is searched for a line break and two spaces
    // before the member.
    EXPECT_NE(text.find("\n  \"latest\": \"2.0.0\""), std::string::npos) << text;
    // No temporary file may remain beside the cache after a successful write.
    EXPECT_FALSE(fs::exists(dir / "version-check.json.tmp"));
}

TEST_F(NoticeTest, SilentWhenTheHostFailsOrAnswersNonsense) {
    // The empty answer makes the request fail; the other two arrive but are not three-part
    // versions. Since nothing is cached, each round asks again, which gives the three fetches
    // below.
    for (const char* answer : {"", "latest", "1.2"}) {
        hostAnswer = answer;
        EXPECT_EQ(notify("1.0.0"), "") << answer;
        EXPECT_FALSE(fs::exists(dir / "version-check.json")) << answer;
    }
    EXPECT_EQ(fetches, 3);
}

TEST_F(NoticeTest, CurrentReleaseIsRecordedWithoutNotice) {
    hostAnswer = "1.0.0";
    EXPECT_EQ(notify("1.0.0"), "");
    // The answer is stored even when there is nothing to announce; otherwise an up-to-date program
    // would ask the host on every run.
    EXPECT_EQ(readCache(deps).latest, "1.0.0");
    // Within the day nothing more is asked.
    EXPECT_EQ(notify("1.0.0"), "");
    EXPECT_EQ(fetches, 1);
}

TEST_F(NoticeTest, UnreadableCacheCountsAsEmpty) {
    // Broken JSON must lead to a new request, not to an error or to silence.
    std::ofstream(dir / "version-check.json") << "{not json";
    hostAnswer = "1.1.0";
    EXPECT_EQ(notify("1.0.0"), notice("1.1.0", "1.0.0"));
    EXPECT_EQ(fetches, 1);
}

TEST_F(NoticeTest, StampInTheFutureDoesNotSilenceTheCheck) {
    // A stamp one year ahead has a negative age, which a plain "less than a day old" test would
    // take for fresh until the clock caught up.
    ASSERT_TRUE(writeCache(deps, CacheEntry{.latest = "1.0.0", .checkedAt = now + 24h * 365}));
    hostAnswer = "1.0.1";
    EXPECT_EQ(notify("1.0.0"), notice("1.0.1", "1.0.0"));
    EXPECT_EQ(fetches, 1);
}

TEST_F(NoticeTest, NoCheckWhenOffForThisCommandOrBuild) {
    // Newer than the running version in every call below, so silence can only come from the switch
    // under test, not from the comparison.
    hostAnswer = "9.0.0";
    EXPECT_EQ(notify("1.0.0", "update"), "");
    EXPECT_EQ(notify("1.0.0", "version"), "");
    EXPECT_EQ(notify("1.0.0", "completion"), "");
    EXPECT_EQ(notify("dev"), "");
    // CI runners and DO_NOT_TRACK turn the check off; "0" and "false" do not.
    for (const char* name : {"CI", "DO_NOT_TRACK"}) {
        for (const char* on : {"true", "1", "yes"}) {
            ::setenv(name, on, 1);
            EXPECT_EQ(notify("1.0.0"), "") << name << "=" << on;
        }
        ::unsetenv(name);
    }
    // The cases above must stop before the request, not merely hide its result.
    EXPECT_EQ(fetches, 0);
    ::setenv("CI", "false", 1);
    ::setenv("DO_NOT_TRACK", "0", 1);
    EXPECT_EQ(notify("1.0.0"), notice("9.0.0", "1.0.0"));
    ::unsetenv("CI");
    ::unsetenv("DO_NOT_TRACK");
    // The notice just printed also left a fresh cache, which would answer the last call without a
    // request. Removing it and resetting the counter lets the final count cover only the two calls
    // below.
    std::filesystem::remove(dir / "version-check.json");
    fetches = 0;
    ::setenv(kNoNotifierEnv, "1", 1);
    EXPECT_EQ(notify("1.0.0"), "");
    ::setenv(kNoNotifierEnv, "", 1);
    // An empty value leaves the notice on. The single fetch belongs to this call, so the one with
    // "1" asked nothing.
    EXPECT_EQ(notify("1.0.0"), notice("9.0.0", "1.0.0"));
    EXPECT_EQ(fetches, 1);
}

TEST(ReleaseCheck, PrintCheckReportsTheAnswer) {
    {
        Captured out;
        ASSERT_TRUE(PrintCheck(out.file(), "1.1.0", [] { return Result<std::string>("1.2.0"); }));
        EXPECT_EQ(out.text(), "Nova versão disponível: 1.2.0 (atual: 1.1.0). Rode: kivo update\n");
    }
    {
        Captured out;
        ASSERT_TRUE(PrintCheck(out.file(), "1.2.0", [] { return Result<std::string>("1.2.0"); }));
        EXPECT_EQ(out.text(), "Você está na última versão (1.2.0).\n");
    }
    {
        Captured out;
        // A failed request comes back as an error with the cause appended, and the stream stays
        // empty.
        auto st = PrintCheck(out.file(), "1.2.0", [] { return Result<std::string>(std::unexpected(Error("boom"))); });
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "não foi possível verificar a última versão: boom");
        EXPECT_EQ(out.text(), "");
    }
}

TEST(ReleaseCheck, ReleaseHostMustBeHttpsOrLoopback) {
    struct Case {
        const char* url;
        const char* want;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://releases.example", "https://releases.example"},
        {"https://releases.example/mirror/", "https://releases.example/mirror"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.3.4.5", "http://127.3.4.5"},
        {"http://localhost:9/", "http://localhost:9"},
        {"HTTP://[::1]:8080", "HTTP://[::1]:8080"},
        {"http://releases.example", nullptr},
        {"http://127.0.0.1.evil.example", nullptr},
        {"http://127.0.0.1@evil.example", nullptr},
        {"http://[::2]:80", nullptr},
        {"ftp://127.0.0.1/", nullptr},
        {"file:///tmp/releases", nullptr},
        {"releases.example", nullptr},
        {"https://", nullptr},
    };
    for (const auto& c : cases) {
        auto got = checkReleaseBase(c.url);
        if (c.want) {
            ASSERT_TRUE(got) << c.url << ": " << got.error().text();
            EXPECT_EQ(*got, c.want);
        } else {
            EXPECT_FALSE(got) << c.url;
        }
    }
    ::setenv(kReleaseURLEnv, "http://10.0.0.1", 1);
    // The variable is unset before the assertions, because a failing ASSERT leaves the test at
    // once and would pass the setting on to later tests.
    auto refused = releaseFileURL("latest.txt");
    ::unsetenv(kReleaseURLEnv);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("KIVO_RELEASE_URL"), std::string::npos);
    ::setenv(kReleaseURLEnv, "http://127.0.0.1:1234/", 1);
    auto url = releaseFileURL("latest.txt");
    ::unsetenv(kReleaseURLEnv);
    ASSERT_TRUE(url);
    // The slash that ended the configured address is gone, so the joined path has no double slash.
    EXPECT_EQ(*url, "http://127.0.0.1:1234/download/kivo/latest.txt");
}

TEST(ReleaseCheck, ArtifactNames) {
    EXPECT_EQ(artifactName("windows", "amd64"), "KivoCLI-windows-amd64.zip");
    EXPECT_EQ(artifactName("linux", "arm64"), "KivoCLI-linux-arm64.tar.gz");
    EXPECT_EQ(artifactName("darwin", "amd64"), "KivoCLI-darwin-amd64.tar.gz");
}

// Serves real HTTP from a background thread. Routes are added to svr first, then start is called,
// and url is meaningful only after that, once the port is known.
class LoopbackHost {
public:
    httplib::Server svr;
    void start() {
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The port is bound before the thread starts, so port_ is ready for url. The loop that
        // follows holds the test back until the server is running.
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(1ms);
    }
    // Stopping makes the listening call return so that join can finish. The joinable check covers
    // a start that failed before creating the thread.
    ~LoopbackHost() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

TEST(ReleaseCheck, GetIsBoundedAndReportsTheStatus) {
    LoopbackHost host;
    host.svr.Get("/latest.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("  1.2.3\n", "text/plain");
    });
    host.svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        // That is 5 + 3,145,728 + 4 bytes. The first 1,048,576 hold "1.2.3" and 1,048,571 spaces,
        // which trim to "1.2.3"; trimming the whole body would leave "tail" at the end.
        res.set_content("1.2.3" + std::string(3u << 20, ' ') + "tail", "text/plain");
    });
    host.svr.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    host.start();
    auto latest = httpGetString(host.url("/latest.txt"), 2s);
    ASSERT_TRUE(latest) << latest.error().text();
    EXPECT_EQ(*latest, "1.2.3");
    // Cut at 1 MiB before trimming: the tail past the limit is never read.
    auto big = httpGetString(host.url("/big"), 2s);
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(*big, "1.2.3");
    // The byte variant cuts at its own limit without trimming: 5 version characters and 95 spaces
    // make 100. Reaching the limit is not an error.
    auto bytes = httpGetBytes(host.url("/big"), 2s, 100);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 100u);
    auto gone = httpGetString(host.url("/gone"), 2s);
    ASSERT_FALSE(gone);
    // A complete answer with status 404 is still a failure, and the message carries the address
    // and status, not the body.
    EXPECT_EQ(gone.error().text(), "GET " + host.url("/gone") + ": status 404");
}

}  // namespace
}  // namespace kivo::release
