// The API client against a real HTTP server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <thread>

#include "api/api.hpp"

namespace kivo::api {
namespace {

// A cpp-httplib server on 127.0.0.1 with a free port, stopped at destruction.
class LoopbackServer {
public:
    // Tests add their routes to this member directly and before start(), so the listening thread
    // begins with the routes already in place.
    httplib::Server svr;

    void start() {
        // The client's pooled handles keep their connection open after a test;
        // stop() waits for that connection's keep-alive time to run out.
        svr.set_keep_alive_timeout(1);
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        // stop() is only effective once the server runs.
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

// Copies of the request's parts, since the request itself is only valid while its handler runs.
// The handler fills it on a server thread and the test reads it after Do has returned.
struct Seen {
    std::string path, query, method, body;
    httplib::Headers headers;
};

// Reads back what a FILE* captured.
std::string drain(std::FILE* f) {
    // C requires a flush or a reposition between writing and reading on one stream; the rewind
    // also moves back to the start so that the whole trace is read. The file stays open and the
    // caller closes it.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

TEST(APIClient, JoinsURLAndSendsTheFixedHeaders) {
    LoopbackServer s;
    Seen seen;
    s.svr.Put(R"(/cli/v2/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        seen = Seen{req.path, req.target.substr(req.target.find('?') + 1), req.method, req.body, req.headers};
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    s.start();
    SetVersion(" v1.2.3 ");
    auto c = Client::New(s.url("/cli/v2///"), "tok");
    ASSERT_TRUE(c.has_value()) << c.error().text();
    c->tenantID = 42;
    json::Value body{{"b", 2}, {"a", "<x>"}};
    Query q{{"z", {"x y"}}, {"a", {"1", "2"}}};
    auto r =
        c->Send(Context{}, {.method = "PUT", .path = "/flow/12", .query = q, .body = Body(body), .ifMatch = "abc123"});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r->has_value());  // no schemaVersion: not a write answer

    EXPECT_EQ(seen.path, "/cli/v2/flow/12");
    EXPECT_EQ(seen.query, "a=1&a=2&z=x+y");
    EXPECT_EQ(seen.body, R"({"a":"<x>","b":2})");
    auto header = [&](const char* name) {
        auto it = seen.headers.find(name);
        return it == seen.headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(header("Accept"), "application/json");
    EXPECT_EQ(header("User-Agent"), "kivo-cli/1.2.3");
    EXPECT_EQ(header("Authorization"), "Bearer tok");
    EXPECT_EQ(header("X-Kivo-Tenant-ID"), "42");
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("If-Match"), "abc123");

    // No token, no tenant, no body: none of those headers.
    auto bare = Client::New(s.url("/cli/v2"), "");
    ASSERT_TRUE(bare.has_value());
    ASSERT_TRUE(bare->Send(Context{}, {.method = "PUT", .path = "/flow/12"}).has_value());
    EXPECT_EQ(header("Authorization"), "<none>");
    EXPECT_EQ(header("X-Kivo-Tenant-ID"), "<none>");
    EXPECT_EQ(header("If-Match"), "<none>");
    EXPECT_EQ(header("Content-Type"), "<none>");
}

TEST(APIClient, ErrorAnswersBecomeAPIErrors) {
    LoopbackServer s;
    s.svr.Get(R"(/e/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int code = std::stoi(req.matches[1]);
        res.status = code;
        if (code == 409) res.set_content(R"({"code":"conflict","message":"x","detail":{"n":[1]}})", "application/json");
        if (code == 502) res.set_content("  <html><body>Bad Gateway</body></html>\n", "text/html");
        if (code == 404) res.set_content(R"({"message":"no such flow"})", "application/json");
        if (code == 401) res.set_content(R"({"code":"unauthorized"})", "application/json");
    });
    s.start();
    auto c = Client::New(s.url(), "");
    ASSERT_TRUE(c.has_value());
    struct Case {
        int status;
        std::string text;
    };
    for (const Case& tc : {Case{409, "api: 409 conflict: x"}, Case{502, "api: 502 <html><body>Bad Gateway</body></html>"},
                           Case{404, "api: 404 no such flow"}, Case{401, R"(api: 401 unauthorized: {"code":"unauthorized"})"}}) {
        auto r = c->Send(Context{}, {.method = "GET", .path = "/e/" + std::to_string(tc.status)});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), tc.text);
        // Found through wrapping.
        Error wrapped = wrap(r.error(), "get flow");
        const APIError* e = asAPIError(wrapped);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->statusCode, tc.status);
        if (tc.status == 409) {
            EXPECT_EQ(e->detail, json::Value({{"n", {1}}}));
        }
    }
    EXPECT_EQ(asAPIError(Error("plain")), nullptr);
}

// Server text enters errors with its control characters escaped: it cannot
// clear a screen, retitle a terminal or forge a line of the report.
TEST(APIClient, ServerTextInErrorsIsEscaped) {
    struct Case {
        int status;
        std::string body;
        std::string code, message;
    } cases[] = {
        {400, R"({"code":"bad\u001b[31m","message":"\u001b]0;title\u0007\u001b[2Jgone\nError: forged"})", "bad\\x1b[31m",
         "\\x1b]0;title\\a\\x1b[2Jgone\\nError: forged"},
        {502, "<html>\x1b[2J\r\nBad\xC2\x9b" "1m Gateway\xFF</html>\n", "",
         "<html>\\x1b[2J\\r\\nBad\\u009b1m Gateway\\xff</html>"},
        {409, R"({"message":"name \"Área\" taken \\ twice"})", "", R"(name "Área" taken \ twice)"},
    };
    for (const auto& c : cases) {
        // The decoder is called directly, so no server is needed.
        APIError e = decodeAPIError(c.status, c.body);
        EXPECT_EQ(e.code, c.code) << c.body;
        EXPECT_EQ(e.message, c.message) << c.body;
        // The unsigned type matters: the bytes of "Á" are above 0x7f and would be negative in a
        // signed char, failing the lower bound.
        for (unsigned char ch : e.text()) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << e.text();
    }
}

TEST(APIClient, RecognisesWriteAnswers) {
    LoopbackServer s;
    const char* mutation =
        R"({"schemaVersion":1,"status":"ok","resource":{"kind":"flow","id":9},"affected":[{"kind":"table","id":3}],)"
        R"("warnings":[{"field":"body.x","code":"ignored","reason":"read-only"}],"data":{"k":1},)"
        R"("fieldDiff":{"accepted":[{"path":"body.nome","from":"a","to":"b"}]}})";
    s.svr.Put("/m", [&](const httplib::Request&, httplib::Response& res) { res.set_content(mutation, "application/json"); });
    s.svr.Get("/m", [&](const httplib::Request&, httplib::Response& res) { res.set_content(mutation, "application/json"); });
    s.svr.Put("/zero", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"schemaVersion":0,"status":"ok"})", "application/json");
    });
    s.svr.Delete("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.svr.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.start();
    auto c = Client::New(s.url(), "t");
    ASSERT_TRUE(c.has_value());

    json::Value dest;
    auto put = c->Send(Context{}, {.method = "PUT", .path = "/m", .body = Body(json::Value::object()), .dest = &dest});
    ASSERT_TRUE(put.has_value() && put->has_value());
    const MutationResponse& m = **put;
    EXPECT_EQ(m.resource.kind, "flow");
    EXPECT_EQ(m.resource.id, 9);
    ASSERT_EQ(m.affected.size(), 1u);
    EXPECT_EQ(m.affected[0].id, 3);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0].reason, "read-only");
    ASSERT_TRUE(m.fieldDiff.has_value());
    ASSERT_EQ(m.fieldDiff->accepted.size(), 1u);
    EXPECT_EQ(m.fieldDiff->accepted[0].to, json::Value("b"));
    EXPECT_EQ(dest["status"], "ok");

    auto get = c->Send(Context{}, {.method = "GET", .path = "/m"});
    ASSERT_TRUE(get.has_value());
    EXPECT_FALSE(get->has_value());  // reads never give a write answer

    auto zero = c->Send(Context{}, {.method = "PUT", .path = "/zero"});
    ASSERT_TRUE(zero.has_value());
    EXPECT_FALSE(zero->has_value());

    auto del = c->Send(Context{}, {.method = "DELETE", .path = "/gone"});
    ASSERT_TRUE(del.has_value()) << del.error().text();
    EXPECT_FALSE(del->has_value());

    auto text = c->Send(Context{}, {.path = "/text", .dest = &dest});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text().rfind("api: decode response: ", 0), 0u) << text.error().text();
}

TEST(APIClient, DebugTraceMasksSecrets) {
    LoopbackServer s;
    s.svr.Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data": {"access_token": "AT-SECRET", "refresh_token":"RT-SECRET", "expires_in": 60}})",
                        "application/json");
    });
    s.start();
    auto c = Client::New(s.url(), "BEARER-SECRET");
    ASSERT_TRUE(c.has_value());
    c->debug = true;
    std::FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    c->traceOut = trace;
    json::Value body{{"email", "a@b"}, {"password", "PW-SECRET"}, {"otp", "123456"}};
    ASSERT_TRUE(
        c->Send(Context{}, {.method = "POST", .path = "/auth/login", .body = Body(body), .ifMatch = "v1"}).has_value());
    // A credential written with its connection string and secure fields.
    json::Value credential{{"body",
                            {{"config",
                              {{"odbcconnection", "DSN=w;PWD=ODBC-SECRET"},
                               {"secureFields", {{"token", {{"value", "FIELD-SECRET"}}}}}}}}}};
    (void)c->Send(Context{}, {.method = "POST", .path = "/auth/login", .body = Body(credential)});
    std::string out = drain(trace);
    std::fclose(trace);
    for (const char* secret :
         {"PW-SECRET", "123456", "AT-SECRET", "RT-SECRET", "BEARER-SECRET", "ODBC-SECRET", "FIELD-SECRET"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
    }
    EXPECT_NE(out.find(">> POST " + s.url("/auth/login") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(>> body: {"email":"a@b","otp":"***","password":"***"})"), std::string::npos) << out;
    EXPECT_NE(out.find(">> If-Match: v1\n"), std::string::npos);
    EXPECT_NE(out.find(R"(<< 200 {"data": {"access_token": "***", "refresh_token":"***", "expires_in": 60}})"),
              std::string::npos)
        << out;
}

// Masking works on text, not on parsed JSON, so broken or cut input is handled too. Password, OTP
// and token keys must match in full ("passwords" is kept) and just their string values are masked:
// a token of 5 stays. An escaped quote does not end a value, and an unterminated one is masked to
// the end of the text.
TEST(APIClient, RedactSensitive) {
    struct Case {
        // secureFields and odbcconnection are replaced whole, whatever their type, even null.
        // Finding where such a value ends means skipping strings: in ["a", {"b": "]}"}] the quoted
        // brackets must not close the array.
        std::string in, out;
    };
    // In the items case the decision depends on a neighbour that comes after the value: T is
    // masked because its is_secret is true, A stays open because its is_secret is false.
    for (const Case& tc : std::initializer_list<Case>{
             {R"({"password":"p"})", R"({"password":"***"})"},
             {R"({"password": "p", "token":"t"})", R"({"password": "***", "token":"***"})"},
             {R"({"a":{"otp":"1"},"otp":"2"})", R"({"a":{"otp":"***"},"otp":"***"})"},
             {R"({"token":5,"access_token":{"x":1}})", R"({"token":5,"access_token":{"x":1}})"},
             {R"({"password":"a\"b","next":"ok"})", R"({"password":"***","next":"ok"})"},
             {R"({"password":"unterminated)", R"({"password":"***)"},
             {R"({"passwords":"keep","refresh_token":""})", R"({"passwords":"keep","refresh_token":"***"})"},
             {"not json at all", "not json at all"},
             // A credential's connection string and secure fields, whatever their shape.
             {R"({"config":{"odbcconnection":"DSN=x;PWD=s3cret","host":"db"}})",
              R"({"config":{"odbcconnection":"***","host":"db"}})"},
             {R"({"config":{"secureFields":{"password":"p","key":{"k":"v"}},"port":5432}})",
              R"({"config":{"secureFields":"***","port":5432}})"},
             {R"({"secureFields": ["a", {"b": "]}"}], "odbcconnection": null, "next": 1})",
              R"({"secureFields": "***", "odbcconnection": "***", "next": 1})"},
             {R"({"secureFields":{"unterminated":"x)", R"({"secureFields":"***")"},
             // Secret tenant variables, in a request or an answer.
             {R"({"items":[{"key":"A","value":"open","is_secret":false},{"key":"T","value":"tok\"en","is_secret":true}]})",
              R"({"items":[{"key":"A","value":"open","is_secret":false},{"key":"T","value":"***","is_secret":true}]})"},
         }) {
        EXPECT_EQ(redactSensitive(tc.in), tc.out) << tc.in;
    }
}

TEST(APIClient, PlainHTTPOnlyToLoopbackAndOrigins) {
    for (const char* ok : {"https://h.example/cli/v2", "http://127.0.0.1:8080", "http://127.1.2.3/x", "http://localhost:9",
                           "http://[::1]:9/cli/v2"}) {
        EXPECT_TRUE(checkTransport(ok).has_value()) << ok;
        EXPECT_TRUE(Client::New(ok, "t").has_value()) << ok;
    }
    for (const char* bad : {"http://h.example/cli/v2", "http://127.0.0.1.evil.example", "http://10.0.0.1",
                            "file:///etc/cli/v2", "ftp://h.example"}) {
        EXPECT_FALSE(checkTransport(bad).has_value()) << bad;
        auto c = Client::New(bad, "t");
        ASSERT_FALSE(c.has_value()) << bad;
        EXPECT_EQ(c.error().text().rfind("api: invalid base url: ", 0), 0u) << c.error().text();
    }
    EXPECT_EQ(*originOf("HTTPS://Api.Example/cli/v2"), "https://api.example:443");
    EXPECT_EQ(*originOf("http://127.0.0.1:8080/cli/v2"), "http://127.0.0.1:8080");
    EXPECT_EQ(*originOf("https://api.example:8443"), "https://api.example:8443");
}

TEST(APIClient, TransportFailuresNameTheRequest) {
    // A port that was just free: nothing listens on it.
    int port = 0;
    {
        LoopbackServer s;
        s.start();
        port = std::stoi(s.url().substr(s.url().rfind(':') + 1));
    }
    auto c = Client::New("http://127.0.0.1:" + std::to_string(port) + "/cli/v2", "t");
    ASSERT_TRUE(c.has_value());
    c->debug = true;
    std::FILE* trace = std::tmpfile();
    c->traceOut = trace;
    auto r = c->Send(Context{}, {.method = "GET", .path = "/flow"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text().rfind("api: GET /flow: ", 0), 0u) << r.error().text();
    EXPECT_EQ(asAPIError(r.error()), nullptr);
    EXPECT_EQ(drain(trace), "");  // no trace without an answer
    std::fclose(trace);

    auto bad = Client::New("::not a url::", "");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text().rfind("api: invalid base url: ", 0), 0u) << bad.error().text();
}

TEST(APIClient, TimeoutAndCancellationEndARequest) {
    LoopbackServer s;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    s.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        res.set_content("{}", "application/json");
    });
    s.start();
    auto c = Client::New(s.url(), "t", std::chrono::milliseconds(300));
    ASSERT_TRUE(c.has_value());
    auto r = c->Send(Context{}, {.method = "GET", .path = "/slow"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text().rfind("api: GET /slow: ", 0), 0u) << r.error().text();

    auto patient = Client::New(s.url(), "t");
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    auto cancelled = patient->Send(stop.get_token(), {.method = "GET", .path = "/slow"});
    canceller.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().text(), "api: GET /slow: context canceled");
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
}

}  // namespace
}  // namespace kivo::api
