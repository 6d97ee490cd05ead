// Answers kept in a temporary file as they arrive: read while they are
// still being written, read again whole, and a GET that fills one while its
// caller reads it, with the client's errors and trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "api/spool.hpp"
#include "api/spooled.hpp"
#include "scripted_transport.hpp"

namespace kivo::api {
namespace {

using kivo::testing::ScriptedTransport;

std::string readAll(const json::Pieces& pieces) {
    std::string out;
    for (std::string_view p = pieces(); !p.empty(); p = pieces()) out.append(p);
    return out;
}

// A reader that starts before the first byte waits for each piece and ends
// with the spool; a reader that starts later reads the same bytes again.
TEST(Spool, ReadersSeeEveryByteInOrderWhileItIsWritten) {
    auto made = Spool::make();
    ASSERT_TRUE(made) << made.error().text();
    std::shared_ptr<Spool> spool = *made;
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += std::to_string(i) + (i % 7 == 0 ? std::string(70000, 'x') : ",");
    std::string early;
    std::thread reader([&] { early = readAll(spool->pieces()); });
    for (size_t at = 0; at < expected.size(); at += 4099) {
        ASSERT_TRUE(spool->append(std::string_view(expected).substr(at, 4099)));
        if (at % (4099 * 64) == 0) std::this_thread::yield();
    }
    spool->close();
    reader.join();
    EXPECT_EQ(early, expected);
    EXPECT_EQ(readAll(spool->pieces()), expected);
    EXPECT_EQ(spool->text(), expected);
    EXPECT_EQ(spool->size(), expected.size());
    EXPECT_FALSE(spool->why());
}

std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string out;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) out += static_cast<char>(c);
    return out;
}

// A successful answer reaches the reader whole and is traced whole (masked);
// an error answer and a failed exchange are the client's errors, the error
// answer's body never reaching the reader.
TEST(Spooled, GetKeepsTheAnswerForTheReaderWithTheClientsErrorsAndTrace) {
    auto server = ScriptedTransport::make();
    server->expect({.method = "GET", .path = "/table?search=a", .pieces = {R"({"data":[{"password":)", R"("pw"}]})"}})
        .expect({.method = "GET", .path = "/table", .status = 403, .answer = R"({"code":"forbidden","message":"no"})"})
        .expect({.method = "GET", .path = "/table", .failure = "connection refused"});
    Client c = server->client();
    c.debug = true;
    std::FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    c.traceOut = trace;

    struct Case {
        Query query;
        std::string read;
        std::string error;  // empty: none
    } cases[] = {
        {{{"search", {"a"}}}, R"({"data":[{"password":"pw"}]})", ""},
        {{}, "", "api: 403 forbidden: no"},
        {{}, "", "api: GET /table: connection refused"},
    };
    for (const auto& tc : cases) {
        auto spool = Spool::make();
        ASSERT_TRUE(spool);
        std::string read;
        auto got = getSpooled({}, c, "/table", tc.query, **spool, [&] { read = readAll((*spool)->pieces()); });
        EXPECT_EQ(got ? "" : got.error().text(), tc.error);
        EXPECT_EQ(read, tc.read);
    }
    std::string out = drain(trace);
    std::fclose(trace);
    EXPECT_NE(out.find(R"(<< 200 {"data":[{"password":"***"}]})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(<< 403 {"code":"forbidden","message":"no"})"), std::string::npos) << out;
    EXPECT_EQ(out.find("pw"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivo::api
