// The streamed-event client against a real chunked HTTP answer on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/api.hpp"

namespace kivo::api {
namespace {

// A loopback server whose streaming handlers may wait on a gate; the gate is
// opened at destruction so that no handler outlives the test.
class StreamServer {
public:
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
    ~StreamServer() {
        open();
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cli/v2"; }

    // Waits until the gate opens (bounded, so a broken client cannot hang the test).
    void waitGate() {
        std::unique_lock lock(mu_);
        // The predicate makes an already open gate return at once and ignores spurious wake-ups.
        // After 20 seconds the handler simply goes on.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }
    // The gate never closes again, so a second call, as from the destructor after a test has
    // opened it, changes nothing.
    void open() {
        {
            // The inner block releases the lock before notifying, so woken handlers need not wait
            // for it.
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Serves the pieces in order, each as one chunk.
void servePieces(StreamServer& s, const std::string& path, std::vector<std::string> pieces) {
    // The pieces are captured by copy because this function returns before any request arrives.
    s.svr.Post(path, [pieces](const httplib::Request&, httplib::Response& res) {
        // The provider is called once per piece, so its position must outlive each call. It is
        // made anew for each request, which therefore starts at the first piece.
        auto next = std::make_shared<size_t>(0);
        res.set_chunked_content_provider("application/x-ndjson", [pieces, next](size_t, httplib::DataSink& sink) {
            // With two pieces, calls one and two write them and the third ends the answer properly
            // with done().
            if (*next >= pieces.size()) {
                sink.done();
                return true;
            }
            const std::string& p = pieces[(*next)++];
            return sink.write(p.data(), p.size());
        });
    });
}

// Next() blocks until an event or the end, so this returns only for a stream that ends or has been
// stopped.
std::vector<StreamEvent> drainAll(EventStream& s) {
    std::vector<StreamEvent> out;
    while (auto ev = s.Next()) out.push_back(std::move(*ev));
    return out;
}

TEST(Stream, DeliversEventsAsTheyArrive) {
    StreamServer s;
    // Atomic because the server's thread sets it while the test's thread reads it.
    std::atomic<bool> secondSent{false};
    httplib::Headers seen;
    s.svr.Post("/cli/v2/flow/1/run", [&](const httplib::Request& req, httplib::Response& res) {
        seen = req.headers;
        auto step = std::make_shared<int>(0);
        // The handler returns before the provider has finished its work, so step, local to the
        // handler, is shared by value; the references are to variables of the test itself.
        res.set_chunked_content_provider("application/x-ndjson", [&, step](size_t, httplib::DataSink& sink) {
            std::string line;
            if (*step == 0) {
                line = R"({"type":"queued","flow_id":1,"timestamp":17})" "\n";
            } else if (*step == 1) {
                s.waitGate();  // the second event only after the caller saw the first
                secondSent = true;
                line = R"({"type":"success","affected":[{"kind":"table","id":3}]})" "\n";
            } else {
                sink.done();
                return true;
            }
            ++*step;
            return sink.write(line.data(), line.size());
        });
    });
    s.start();
    auto c = Client::New(s.url(), "tok");
    ASSERT_TRUE(c.has_value());
    c->tenantID = 5;
    // The empty method acts as POST here, the one method this route is registered for.
    auto stream = c->Stream(Context{}, "", "/flow/1/run", {{"wait", {"true"}}}, Body(json::Value{{"context", "Total"}}));
    ASSERT_TRUE(stream.has_value()) << stream.error().text();

    // The server is still held at the gate, so this must return with the first line alone. A
    // client that gathered the whole answer would wait out the 20 seconds and find secondSent
    // true.
    auto first = (*stream)->Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(secondSent.load());
    EXPECT_EQ(first->type, "queued");
    EXPECT_EQ(first->flowID, 1);
    EXPECT_EQ(first->timestamp, 17);
    s.open();
    auto second = (*stream)->Next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->type, "success");
    ASSERT_EQ(second->affected.size(), 1u);
    EXPECT_EQ(second->affected[0].kind, "table");
    // Once the server has called done(), the end shows as an empty result, not as an event.
    EXPECT_FALSE((*stream)->Next().has_value());
    (*stream)->Stop();

    // A stream asks for newline-delimited JSON, where Do asks for application/json; the other
    // headers follow the same rules.
    EXPECT_EQ(seen.find("Accept")->second, "application/x-ndjson");
    EXPECT_EQ(seen.find("Authorization")->second, "Bearer tok");
    EXPECT_EQ(seen.find("X-Kivo-Tenant-ID")->second, "5");
    EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen.count("If-Match"), 0u);
}

TEST(Stream, SkipsBlankLinesAndKeepsOtherLinesRaw) {
    StreamServer s;
    // Lines split across chunks, blank lines, a non-JSON line, CRLF endings
    // and a last line without a line feed.
    servePieces(s, "/cli/v2/s", {"\n\n{\"type\":\"log\",\"mes", "sage\":\"a\"}\r\n   \n", "not json\n",
                                 "{\"type\":\"log\",\"timestamp\":\"late\"}\n", "{\"type\":\"success\"}"});
    s.start();
    auto c = Client::New(s.url(), "");
    auto stream = c->Stream(Context{}, "POST", "/s");
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    auto events = drainAll(**stream);
    // The chunks form one log line joined from two pieces, "not json", the line with a text
    // timestamp and the unfinished last line: four events, with the blank lines dropped.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, "log");
    EXPECT_EQ(events[0].message, "a");
    // The raw text is the joined line without its carriage return and line feed.
    EXPECT_EQ(events[0].raw, R"({"type":"log","message":"a"})");
    EXPECT_EQ(events[1].type, "raw");
    EXPECT_EQ(events[1].raw, "not json");
    EXPECT_EQ(events[2].type, "raw");  // a member of the wrong type
    EXPECT_EQ(events[3].type, "success");
}

TEST(Stream, TooLongLineEndsTheStream) {
    StreamServer s;
    // Ten bytes over the limit and without a line feed, so the limit is passed however the network
    // splits the data.
    std::string huge(kMaxStreamLine + 10, 'x');
    servePieces(s, "/cli/v2/s", {"{\"type\":\"queued\"}\n", huge, "\n{\"type\":\"success\"}\n"});
    s.start();
    auto c = Client::New(s.url(), "");
    auto stream = c->Stream(Context{}, "POST", "/s");
    ASSERT_TRUE(stream.has_value());
    auto events = drainAll(**stream);
    // Events before the long line are kept, but the reader does not resume after it: the success
    // line is never delivered.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "queued");
}

TEST(Stream, CutStreamEndsCleanly) {
    StreamServer s;
    s.svr.Post("/cli/v2/s", [](const httplib::Request&, httplib::Response& res) {
        auto n = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/x-ndjson", [n](size_t, httplib::DataSink& sink) {
            // Returning false without done() leaves out the closing chunk, which the client must
            // take as an end and not as one more event.
            if (*n == 3) return false;  // the connection drops mid-stream
            // The counter goes up after its value is used, so the messages are 0, 1 and 2 before
            // the cut.
            std::string line = R"({"type":"log","message":")" + std::to_string((*n)++) + "\"}\n";
            return sink.write(line.data(), line.size());
        });
    });
    s.start();
    auto c = Client::New(s.url(), "");
    auto stream = c->Stream(Context{}, "POST", "/s");
    ASSERT_TRUE(stream.has_value());
    auto events = drainAll(**stream);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].message, "2");
}

TEST(Stream, StopEndsAReaderWaitingOnAFullQueue) {
    StreamServer s;
    std::atomic<int> written{0};
    s.svr.Post("/cli/v2/s", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/x-ndjson", [&](size_t, httplib::DataSink& sink) {
            // The 200 lines take about 6 kB, which the socket buffers can hold, so the server
            // reaches this point even when the client has stopped reading.
            if (written >= 200) {
                s.waitGate();  // keep the answer open
                return false;
            }
            std::string line = R"({"type":"log","message":")" + std::to_string(written++) + "\"}\n";
            return sink.write(line.data(), line.size());
        });
    });
    s.start();
    auto c = Client::New(s.url(), "");
    auto stream = c->Stream(Context{}, "POST", "/s");
    ASSERT_TRUE(stream.has_value());
    // Take one event, then leave the queue full while the server keeps sending.
    ASSERT_TRUE((*stream)->Next().has_value());
    while (written < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (*stream)->Stop();
    auto rest = drainAll(**stream);  // returns: the reader ended and closed the queue
    // The one extra allows for an event the reader already held while waiting for room in the
    // queue.
    EXPECT_LE(rest.size(), kStreamQueueSize + 1);
    s.open();
}

TEST(Stream, StopEndsAStreamThatNeverSendsAnEvent) {
    StreamServer s;
    s.svr.Post("/cli/v2/s", [&](const httplib::Request&, httplib::Response& res) {
        // Sends no event at all, so Stream must return once the answer's headers are in, without
        // waiting for a first line.
        res.set_chunked_content_provider("application/x-ndjson", [&](size_t, httplib::DataSink&) {
            s.waitGate();
            return false;
        });
    });
    s.start();
    auto c = Client::New(s.url(), "");
    std::stop_source caller;
    auto stream = c->Stream(caller.get_token(), "POST", "/s");
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    // Next() blocks the test's thread, so the stop comes from another. Stop() is not called, which
    // shows that the caller's token is enough.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caller.request_stop();  // the caller's context ends the child stream too
    });
    EXPECT_FALSE((*stream)->Next().has_value());
    stopper.join();
    s.open();
}

TEST(Stream, ErrorsBeforeTheStreamAreReturned) {
    StreamServer s;
    s.svr.Post("/cli/v2/s", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"code":"token_expired","message":"access token expired"})", "application/json");
    });
    s.start();
    auto c = Client::New(s.url(), "");
    // A refusal comes back from Stream itself, in the same form as from Do, and no stream is made.
    auto stream = c->Stream(Context{}, "POST", "/s");
    ASSERT_FALSE(stream.has_value());
    const APIError* e = asAPIError(stream.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->statusCode, 401);
    EXPECT_EQ(stream.error().text(), "api: 401 token_expired: access token expired");

    // Port 1 is expected to have no listener. New succeeds because it makes no connection; the
    // failure appears in Stream, and its text names POST for the empty method.
    auto dead = Client::New("http://127.0.0.1:1/cli/v2", "");
    auto none = dead->Stream(Context{}, "", "/flow/2/run");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text().rfind("api: POST /flow/2/run stream: ", 0), 0u) << none.error().text();
}

}  // namespace
}  // namespace kivo::api
