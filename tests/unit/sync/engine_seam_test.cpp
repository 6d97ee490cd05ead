// The engine's decisions against scripted server answers, in-process: which
// answers confirm a write, how a push treats drift, publication, a stale
// If-Match and answers that are not write answers, what a fetch stores and
// tombstones, and how an imperative write reconciles what the server reports
// it touched. The client under test is the program's own; only the network
// below it is replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "api/api.hpp"
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"
#include "scripted_transport.hpp"
#include "sync/fetch.hpp"
#include "sync/imperative.hpp"
#include "sync/persist.hpp"
#include "sync/push.hpp"
#include "sync/tombstone.hpp"
#include "sync/working.hpp"

using namespace kivo;
using namespace kivo::sync;
using kivo::testing::ScriptedStep;
using kivo::testing::ScriptedTransport;
namespace fs = std::filesystem;

namespace {

// A workspace in a temporary folder, bound to the scripted server.
struct TempWorkspace {
    // mkdtemp replaces the trailing XXXXXX inside t itself, which is why the template sits in a
    // writable std::string; root takes its own copy of the finished name before t goes away.
    TempWorkspace() {
        std::string t = (fs::temp_directory_path() / "kivo-seam-XXXXXX").string();
        root = mkdtemp(t.data());
        auto made = workspace::Init(root.string(), 42, kivo::testing::kScriptedBaseURL);
        // The ASSERT macros leave a function with a plain return, so they cannot be used in a
        // constructor or in a function that gives a value; the helpers here record failures with
        // ADD_FAILURE instead.
        if (!made) ADD_FAILURE() << made.error().text();
        ws = *made;
    }
    // Removes the whole folder with everything the test wrote, so a case that builds its own
    // TempWorkspace starts from nothing.
    ~TempWorkspace() { fs::remove_all(root); }

    // kind:id as a fetch stores it: STATE, index entry and WORKING file.
    workspace::StateEntry seed(const std::string& kind, std::int64_t id, const json::Value& body) {
        // The index is loaded, passed through persistResource and then saved, so several seeds in
        // one workspace add up. The returned entry carries the hash that tests expect as If-Match
        // and the linkPath of the WORKING file.
        auto idx = ws.LoadIndex();
        if (!idx) ADD_FAILURE() << idx.error().text();
        auto e = persistResource(ws, *idx, kind, doc(kind, id, body), false);
        if (!e) ADD_FAILURE() << e.error().text();
        if (auto st = ws.SaveIndex(*idx); !st) ADD_FAILURE() << st.error().text();
        return *e;
    }

    // Gives the raw bytes, so that comparing two reads also catches a mere change of formatting.
    // An unreadable file gives a marker text, which makes such a comparison fail with a readable
    // message.
    std::string working(const std::string& relPath) const {
        auto bytes = fsutil::readFile(root / relPath);
        return bytes ? *bytes : std::string("<missing>");
    }

    // The sync log's records, oldest first.
    std::vector<json::Value> syncLog() const {
        std::vector<json::Value> out;
        auto bytes = fsutil::readFile(ws.SyncLogPath());
        // No log file counts as no records; a test that expects nothing to be logged relies on
        // this.
        if (!bytes) return out;
        std::istringstream lines(*bytes);
        for (std::string line; std::getline(lines, line);) {
            // A line that does not parse as JSON is left out, so the result holds the readable
            // records in file order.
            if (auto v = json::parse(line)) out.push_back(std::move(*v));
        }
        return out;
    }

    // The one document shape behind seeding, scripted detail answers and expected hashes. All
    // three must build it the same way, or a hash computed here would not match the one the engine
    // stores. It is static so that the free helpers below can use it without a workspace.
    static json::Value doc(const std::string& kind, std::int64_t id, const json::Value& body) {
        return json::Value{{"header", {{"kind", kind}, {"id", id}}}, {"body", body}};
    }

    fs::path root;
    workspace::Workspace ws;
};

// The server's answer to GET /<kind>/<id>.
std::string detailAnswer(const std::string& kind, std::int64_t id, const json::Value& body) {
    // A detail answer wraps the document in a "data" member, while hashOf hashes the document
    // without that wrapper.
    return json::write(json::Value{{"data", TempWorkspace::doc(kind, id, body)}});
}

// Computes the expected hash from the body, so tests state contents and not fixed hash texts.
std::string hashOf(const std::string& kind, std::int64_t id, const json::Value& body) {
    auto h = canonical::Hash(TempWorkspace::doc(kind, id, body));
    return h ? *h : std::string();
}

// Builds the smallest answer the tests treat as a write answer, then merges the members of extra
// over it. Passing a resource, for example, gives schemaVersion 1, status ok and that resource
// side by side.
std::string mutation(const json::Value& extra = json::Value::object()) {
    json::Value m{{"schemaVersion", 1}, {"status", "ok"}};
    m.update(extra);
    return json::write(m);
}

}  // namespace

// Only a write answer confirms a write; an empty 204 does where the endpoint
// answers so. Failed exchanges are classified under the call's context.
TEST(EngineSeam, SendWriteConfirmsOnlyWriteAnswers) {
    const std::string what = "schedule pause schedule:5001";
    // Builds the full expected error text for one status: notConfirmed(204) differs from
    // notConfirmed(200) in the number alone. It holds what by reference, so it must be used while
    // what is alive.
    auto notConfirmed = [&](int status) {
        return fmt::format(
            "{}: the server's answer (HTTP {}) is not a write answer, so the change is not confirmed; nothing was "
            "changed locally",
            what, status);
    };
    struct Case {
        const char* name;
        // Rows fill in the response half alone; the loop adds the method, path, body and If-Match
        // that are the same for all of them.
        ScriptedStep answer;
        bool emptyConfirms;
        int exit;  // ExitOK: confirmed
        // The whole error text, compared exactly, for rows whose exit is not ExitOK; confirmed
        // rows do not look at it.
        std::string text;
        // Whether a confirmed result must also hold a parsed write answer. An accepted 204 or a
        // plain acknowledgement is a success that holds none.
        bool writeAnswer = false;
        // Lets an object with a status but no schemaVersion confirm the write:
        // {"status":"ok","data":{}} passes, while {"data":{}}, null and HTML are still refused. A
        // full write answer is parsed as usual with this set.
        bool acknowledgementConfirms = false;
    } cases[] = {
        {"write answer", {.status = 200, .answer = mutation({{"resource", {{"kind", "schedule"}, {"id", 5001}}}})},
         false, ExitOK, "", true},
        {"html page", {.status = 200, .answer = "<html>login</html>"}, false, ExitNetwork, notConfirmed(200)},
        {"empty 200", {.status = 200, .answer = ""}, false, ExitNetwork, notConfirmed(200)},
        {"null", {.status = 200, .answer = "null"}, false, ExitNetwork, notConfirmed(200)},
        {"schema version 0", {.status = 200, .answer = R"({"schemaVersion":0,"status":"ok"})"}, false, ExitNetwork,
         notConfirmed(200)},
        {"empty 204 where it does not confirm", {.status = 204}, false, ExitNetwork, notConfirmed(204)},
        {"empty 204 where it confirms", {.status = 204}, true, ExitOK, ""},
        {"html 200 where a 204 confirms", {.status = 200, .answer = "<html/>"}, true, ExitNetwork, notConfirmed(200)},
        {"empty 200 where a 204 confirms", {.status = 200}, true, ExitNetwork, notConfirmed(200)},
        {"stale If-Match",
         {.status = 412, .answer = R"({"code":"precondition_failed","message":"version mismatch"})"}, false,
         ExitRejected, what + ": version mismatch"},
        {"expired session", {.status = 401, .answer = R"({"code":"unauthorized","message":"token expired"})"}, false,
         ExitAuth, what + ": token expired"},
        {"server failure", {.status = 503, .answer = "<html>maintenance</html>"}, false, ExitServer,
         what + ": <html>maintenance</html>"},
        {"no answer", {.failure = "connection refused"}, false, ExitNetwork,
         what + ": api: POST /schedule/5001/pause: connection refused"},
        {"acknowledgement where it confirms", {.status = 200, .answer = R"({"status":"ok","data":{}})"}, false, ExitOK,
         "", false, true},
        {"acknowledgement where it does not", {.status = 200, .answer = R"({"status":"ok","data":{}})"}, false,
         ExitNetwork, notConfirmed(200)},
        {"write answer where an acknowledgement confirms",
         {.status = 200, .answer = mutation({{"resource", {{"kind", "schedule"}, {"id", 5001}}}})}, false, ExitOK, "",
         true, true},
        {"html where an acknowledgement confirms", {.status = 200, .answer = "<html>login</html>"}, false, ExitNetwork,
         notConfirmed(200), false, true},
        {"null where an acknowledgement confirms", {.status = 200, .answer = "null"}, false, ExitNetwork,
         notConfirmed(200), false, true},
        {"an object without status", {.status = 200, .answer = R"({"data":{}})"}, false, ExitNetwork,
         notConfirmed(200), false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own server, so the count of sent requests further down belongs to this
        // row alone.
        auto server = ScriptedTransport::make();
        ScriptedStep step = c.answer;
        step.method = "POST";
        step.path = "/schedule/5001/pause";
        step.body = json::Value{{"reason", "holiday"}};
        step.ifMatch = "v7";
        server->expect(step);
        api::Client client = server->client("tok", 42);
        // Starts at -1, which is neither a status in the table nor the 0 expected after a failed
        // connection, so the later check proves that sendWrite set it.
        int status = -1;
        auto r = sendWrite({}, client,
                           {.request = {.method = "POST",
                                        .path = "/schedule/5001/pause",
                                        .body = api::Body(json::Value{{"reason", "holiday"}}),
                                        .ifMatch = "v7",
                                        .httpStatus = &status},
                            .what = what,
                            .emptyConfirms = c.emptyConfirms,
                            .acknowledgementConfirms = c.acknowledgementConfirms});
        if (c.exit == ExitOK) {
            ASSERT_TRUE(r) << r.error().text();
            // The result has two layers: the outer one says whether the write is confirmed, the
            // inner optional whether the answer could be read as a write answer.
            EXPECT_EQ(r->has_value(), c.writeAnswer);
            if (c.writeAnswer) {
                EXPECT_EQ((*r)->resource.id, 5001);
            }
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(exitCodeOf(r.error()), c.exit);
            EXPECT_EQ(r.error().text(), c.text);
            // An APIError is required just for rows where the server itself answered with 400 or
            // above. A lost connection has no status to carry, and an unconfirmed 200 or 204 is
            // not an error answer of the server.
            if (c.answer.status >= 400 && !c.answer.failure) {
                const api::APIError* e = api::asAPIError(r.error());
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->statusCode, c.answer.status);
            }
        }
        // The caller's status pointer still gets the answer's status.
        EXPECT_EQ(status, c.answer.failure ? 0 : c.answer.status);
        auto sent = server->sent();
        // One request per row also shows that the 503 and the refused connection are not retried.
        // It has to be an ASSERT, since the next lines index the first entry.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
        EXPECT_EQ(sent[0].header("X-Kivo-Tenant-ID"), "42");
    }

    // A command's own text for an unconfirmed write is kept.
    auto server = ScriptedTransport::make();
    server->expect({.method = "DELETE", .path = "/agent/3", .status = 200, .answer = "<html/>"});
    auto r = sendWrite({}, server->client(),
                       {.request = {.method = "DELETE", .path = "/agent/3"},
                        .what = "agent rm agent:3",
                        .notConfirmed = [](int status) {
                            // The callback chooses the exit code as well as the text: an HTML
                            // answer with status 200 ends in ExitNetwork in the table above, but
                            // in ExitServer here.
                            return newExitf(ExitServer, "agent rm agent:3: no confirmation (HTTP {})", status);
                        }});
    ASSERT_FALSE(r);
    EXPECT_EQ(exitCodeOf(r.error()), ExitServer);
    EXPECT_EQ(r.error().text(), "agent rm agent:3: no confirmation (HTTP 200)");
}

// The push of one edited flow: the pre-save read decides between the write,
// a drift or publication refusal and adopting an earlier push; the write
// carries the base as If-Match; only a write answer followed by the server's
// copy changes STATE and WORKING.
TEST(EngineSeam, PushOneDecidesFromTheServersAnswers) {
    const json::Value base{{"nome", "Daily"}, {"descricao", "first"}};
    // The local edit touches descricao and the drift below touches agenda. Because the two changes
    // do not overlap, a combined copy can be told apart from either one alone.
    json::Value edited = base;
    edited["descricao"] = "second";
    json::Value drifted = base;
    drifted["agenda"] = "hourly";
    json::Value driftedAndEdited = edited;
    driftedAndEdited["agenda"] = "hourly";
    json::Value published = base;
    published["deskId"] = 7;
    // This answer confirms the write but does not contain the saved document, so the push has to
    // read the flow again to learn what to store.
    const std::string written = mutation({{"resource", {{"kind", "flow"}, {"id", 42}}}});

    struct Case {
        const char* name;
        json::Value server;  // the server's copy before the write
        bool forceOurs;
        std::optional<ScriptedStep> put;   // nullopt: no write may be sent
        // Rows with saved set must fill this in, because the checks dereference it without
        // testing.
        std::optional<json::Value> after;  // the copy read after the write, or for a re-sync
        int exit;
        std::string status;
        // Looked up as a substring, so a row can name just the part of the message that matters to
        // it.
        std::string message;  // a part of the result's message
        bool saved;           // STATE and WORKING now hold `after`
    } cases[] = {
        {"saved", base, false, ScriptedStep{.status = 200, .answer = written}, edited, ExitOK, "success", "", true},
        {"another writer saved first (412)", base, false,
         ScriptedStep{.status = 412, .answer = R"({"code":"precondition_failed","message":"version mismatch"})"},
         std::nullopt, ExitPrecondition, "error",
         "server rejected push: api: 412 precondition_failed: version mismatch — another writer changed the server "
         "copy",
         false},
        {"rejected, STATE re-synced (409)", base, false,
         ScriptedStep{.status = 409, .answer = R"({"code":"conflict","message":"name taken"})"}, base, ExitConflict,
         "error", "local STATE re-synced to the server", false},
        {"html page", base, false, ScriptedStep{.status = 200, .answer = "<html>login</html>"}, std::nullopt,
         ExitNetwork, "error", "the server's answer to the write (HTTP 200) is not a write answer", false},
        {"empty 200", base, false, ScriptedStep{.status = 200}, std::nullopt, ExitNetwork, "error",
         "(HTTP 200) is not a write answer", false},
        {"null", base, false, ScriptedStep{.status = 200, .answer = "null"}, std::nullopt, ExitNetwork, "error",
         "(HTTP 200) is not a write answer", false},
        {"empty 204", base, false, ScriptedStep{.status = 204}, std::nullopt, ExitNetwork, "error",
         "(HTTP 204) is not a write answer", false},
        {"connection lost", base, false, ScriptedStep{.failure = "connection reset by peer"}, std::nullopt, ExitNetwork,
         "error", "network error: api: PUT /flow/42: connection reset by peer", false},
        {"drift", drifted, false, std::nullopt, std::nullopt, ExitDrift, "error",
         "drift: the server's flow:42 changed since your last sync", false},
        {"drift overwritten with --force-ours", drifted, true, ScriptedStep{.status = 200, .answer = written},
         driftedAndEdited, ExitOK, "success", "", true},
        {"published", published, false, std::nullopt, std::nullopt, ExitRejected, "error",
         "flow:42 is published (deskId=7) and cannot be edited directly", false},
        {"already saved by an earlier push", edited, false, std::nullopt, edited, ExitOK, "success",
         "already saved on the server by an earlier push", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace t;
        // STATE and WORKING both start from base, so before.hash is the hash of the last synced
        // copy.
        workspace::StateEntry before = t.seed("flow", 42, base);
        // Rewrites the WORKING file alone and leaves STATE at base, which is the situation after a
        // user has edited the file.
        ASSERT_TRUE(projectToYaml(t.ws.Root, before.linkPath, json::Value{{"kind", "flow"}, {"id", 42}}, edited));
        std::string editedBytes = t.working(before.linkPath);

        auto server = ScriptedTransport::make();
        server->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, c.server)});
        if (c.put) {
            ScriptedStep put = *c.put;
            put.method = "PUT";
            put.path = "/flow/42";
            // A normal push sends the hash of the copy it started from, so the server can refuse
            // with 412 if its own copy has moved on. With forceOurs it sends *, which in HTTP
            // matches whatever version exists.
            put.ifMatch = c.forceOurs ? "*" : before.hash;
            server->expect(put);
            // A second read is scripted just for rows that send a write. In the row already saved
            // by an earlier push, the first read has delivered the final copy, and after serves as
            // the expected value alone.
            if (c.after) server->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, *c.after)});
        }
        api::Client client = server->client();
        pushResult r = pushOne({}, client, t.ws, t.ws.Root, "flow", 42, {.noLint = true, .forceOurs = c.forceOurs});

        EXPECT_EQ(r.ExitCode, c.exit) << r.Message;
        EXPECT_EQ(pushStatusText(r.Status), c.status);
        EXPECT_NE(r.Message.find(c.message), std::string::npos) << r.Message;
        // HashBefore is the local base, not the server's copy: in the forced drift row it is still
        // the hash of base, although the server held drifted.
        EXPECT_EQ(r.HashBefore, before.hash);
        for (const auto& s : server->sent()) {
            if (s.method == "PUT") {
                // The write carries the user's document unmerged, even when drift is overwritten:
                // agenda is missing from the body sent in that row and comes back with the read
                // after the write.
                EXPECT_EQ(s.json()["body"], edited);
            }
        }

        auto state = t.ws.LoadState("flow", 42);
        ASSERT_TRUE(state) << state.error().text();
        if (c.saved) {
            std::string afterHash = hashOf("flow", 42, *c.after);
            EXPECT_EQ(r.HashAfter, afterHash);
            EXPECT_EQ(state->hash, afterHash);
            // hash stands for the server copy last seen and base() for the copy the WORKING file
            // derives from. A finished push moves both, whereas a fetch can leave them apart.
            EXPECT_EQ(state->base(), afterHash);
            auto parsed = dualdoc::ParseBytes(t.working(before.linkPath));
            ASSERT_TRUE(parsed) << parsed.error().text();
            // Compared as a parsed body and not as bytes, because the push rewrites the file and
            // its layout is not what is tested here.
            EXPECT_EQ(parsed->Body, *c.after);
            auto log = t.syncLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back()["operation"], "push");
            EXPECT_EQ(log.back()["hashAfter"], afterHash);
        } else {
            // The 409 row fits here too although it re-syncs STATE: the copy read back is base, so
            // the hash comes out the same as before.
            EXPECT_EQ(state->hash, before.hash);
            EXPECT_EQ(state->base(), before.hash);
            // A push that did not go through must leave the user's edits in place byte for byte.
            EXPECT_EQ(t.working(before.linkPath), editedBytes);
        }
    }
}

// A push stopped after the server saved the edits, between the two local
// writes (here the WORKING rewrite fails; a kill leaves the same): the
// server also bumped a server-owned member. The re-run finds the edits on
// the server and converges without sending them again.
TEST(EngineSeam, PushStoppedBetweenItsLocalWritesConverges) {
    const json::Value base{{"nome", "Daily"}, {"version", 1}};
    json::Value edited = base;
    edited["nome"] = "Daily (edited)";
    // The server's copy now equals neither base (nome Daily, version 1) nor the local edit
    // (version 1): it has the edited nome and version 2. Comparing whole documents would therefore
    // make it look like drift.
    json::Value saved = edited;
    saved["version"] = 2;
    TempWorkspace t;
    workspace::StateEntry before = t.seed("flow", 42, base);
    ASSERT_TRUE(projectToYaml(t.ws.Root, before.linkPath, json::Value{{"kind", "flow"}, {"id", 42}}, edited));
    std::string editedBytes = t.working(before.linkPath);
    fs::path file = t.root / before.linkPath;

    auto server = ScriptedTransport::make();
    server->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, base)});
    server->expect({.method = "PUT", .path = "/flow/42", .ifMatch = before.hash,
                    .answer = mutation({{"resource", {{"kind", "flow"}, {"id", 42}}}})});
    // Meanwhile the file's place is taken by a folder: the rewrite fails.
    server->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, saved),
                    .meanwhile = [&] {
                        // The hook belongs to the read after the write, so the first read and the
                        // PUT still find a normal file. The file must go first, since a folder
                        // cannot be created under its name; the entry inside keeps the folder from
                        // being empty.
                        fs::remove(file);
                        fs::create_directories(file / "blocker");
                    }});
    api::Client client = server->client();
    pushResult first = pushOne({}, client, t.ws, t.ws.Root, "flow", 42, {.noLint = true});
    EXPECT_EQ(first.ExitCode, ExitGeneral) << first.Message;
    // Puts back the edited file, as a process stopped before its rewrite would have left it.
    // remove_all is needed because the folder in its place is not empty.
    fs::remove_all(file);
    ASSERT_TRUE(fsutil::writeFile(file.string(), editedBytes));

    // The second run is scripted with one read and no write, so it has to recognise its own edits
    // in the copy it reads.
    auto again = ScriptedTransport::make();
    again->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, saved)});
    api::Client client2 = again->client();
    pushResult r = pushOne({}, client2, t.ws, t.ws.Root, "flow", 42, {.noLint = true});
    EXPECT_EQ(r.ExitCode, ExitOK) << r.Message;
    EXPECT_NE(r.Message.find("already saved on the server"), std::string::npos) << r.Message;
    auto state = t.ws.LoadState("flow", 42);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(state->hash, hashOf("flow", 42, saved));
    EXPECT_EQ(state->base(), state->hash);
    auto parsed = dualdoc::ParseBytes(t.working(before.linkPath));
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The WORKING file takes over version 2 as well, a value that was not edited locally, so the
    // next push starts from the server's exact copy.
    EXPECT_EQ(parsed->Body, saved);
}

// A fetch of named resources, several requests at once: a changed copy
// updates STATE under an untouched WORKING file, a 404 leaves a tombstone,
// a new one is created, a server failure is listed and the rest goes on.
TEST(EngineSeam, FetchStoresWhatTheServerAnswers) {
    TempWorkspace t;
    const json::Value daily{{"nome", "Daily"}};
    // Which flows are seeded decides how an answer is classified: 42, 43 and 46 have STATE
    // beforehand, while table 7 and flows 44 and 45 do not.
    auto changed = t.seed("flow", 42, daily);
    auto gone = t.seed("flow", 43, json::Value{{"nome", "Old"}});
    t.seed("flow", 46, json::Value{{"nome", "Same"}});
    std::string workingBefore = t.working(changed.linkPath);

    json::Value daily2 = daily;
    daily2["descricao"] = "edited on the server";
    auto server = ScriptedTransport::make();
    server->expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, daily2)})
        .expect({.method = "GET", .path = "/flow/43", .status = 404, .answer = R"({"code":"not_found"})"})
        .expect({.method = "GET", .path = "/table/7", .answer = detailAnswer("table", 7, {{"nome", "Orders"}})})
        .expect({.method = "GET", .path = "/flow/44", .status = 503,
                 .answer = R"({"code":"unavailable","message":"maintenance"})"})
        .expect({.method = "GET", .path = "/flow/45", .status = 404})
        .expect({.method = "GET", .path = "/flow/46", .answer = detailAnswer("flow", 46, {{"nome", "Same"}})});
    api::Client client = server->client();
    std::vector<resourceRef> refs{{"flow", 42}, {"flow", 43}, {"table", 7}, {"flow", 44}, {"flow", 45}, {"flow", 46}};
    auto s = fetchWorkspace(t.ws, client, refs, 4, false);
    // The 503 for flow 44 does not fail the fetch as a whole; it appears in the errors list while
    // the other five resources are handled.
    ASSERT_TRUE(s) << s.error().text();

    EXPECT_EQ(s->updated, (std::vector<resourceRef>{{"flow", 42}}));
    EXPECT_EQ(s->deleted, (std::vector<resourceRef>{{"flow", 43}}));
    EXPECT_EQ(s->created, (std::vector<resourceRef>{{"table", 7}}));
    // Both 43 and 45 answer 404, but 45 had no STATE, so there is nothing to delete and it counts
    // as unchanged. The list is compared in order, 45 before 46, so it must not depend on which
    // parallel answer arrives first.
    EXPECT_EQ(s->unchanged, (std::vector<resourceRef>{{"flow", 45}, {"flow", 46}}));
    ASSERT_EQ(s->errors.size(), 1u);
    EXPECT_EQ(s->errors[0].resource, (resourceRef{"flow", 44}));
    EXPECT_EQ(s->errors[0].message, "get flow:44: maintenance");

    // STATE follows the server; the WORKING file and its base stay.
    auto state = t.ws.LoadState("flow", 42);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->hash, hashOf("flow", 42, daily2));
    // The gap between hash and base() is what records that the server has moved on while the
    // WORKING file still derives from the older copy.
    EXPECT_EQ(state->base(), changed.hash);
    EXPECT_EQ(t.working(changed.linkPath), workingBefore);
    // The deleted resource keeps its last snapshot as a tombstone.
    EXPECT_FALSE(t.ws.LoadState("flow", 43));
    auto tomb = loadTombstone(t.ws, "flow", 43);
    ASSERT_TRUE(tomb.has_value());
    // The tombstone keeps the hash from before the deletion, as the 404 brings no newer copy.
    EXPECT_EQ(tomb->hash, gone.hash);
    // Fetch writes STATE only.
    auto table = t.ws.LoadState("table", 7);
    ASSERT_TRUE(table);
    // The path is already settled from the kind, the name Orders and the id 7, and recorded in
    // STATE and the index, although no file exists there yet.
    EXPECT_EQ(table->linkPath, "tables/orders--7.yaml");
    EXPECT_FALSE(fs::exists(t.root / table->linkPath));
    EXPECT_EQ(t.ws.LoadIndex()->refToPath["table:7"], "tables/orders--7.yaml");
    auto log = t.syncLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["operation"], "fetch");
    // Six resources were asked for but the counts add up to five: the failed flow 44 is not part
    // of this message.
    EXPECT_EQ(log.back()["message"], "created=1 updated=1 deleted=1 unchanged=2");
}

// An imperative write: the base goes as If-Match, the answer's data is
// decoded, every resource of a known kind it names is read back (modified or
// created), removed ones lose WORKING, STATE and index entries, and each
// change is logged. A resource that cannot be read back is a warning.
TEST(EngineSeam, ImperativeWriteReconcilesWhatTheServerTouched) {
    TempWorkspace t;
    auto flow = t.seed("flow", 42, {{"nome", "Daily"}});
    auto removed = t.seed("flow", 43, {{"nome", "Draft"}});
    // Makes sure the file is there at the start, so that its absence at the end is an effect of
    // the write.
    ASSERT_TRUE(fs::exists(t.root / removed.linkPath));

    const json::Value republished{{"nome", "Daily"}, {"deskId", 9}};
    auto server = ScriptedTransport::make();
    // The answer mixes several cases: flow 42 is named as the resource and again under affected
    // but read once, table 7 is new, app 5 fails to load, and the kind gadget is unknown, so no
    // read is scripted for it.
    server
        ->expect({.method = "POST",
                  .path = "/flow/42/publish",
                  .body = json::Value{{"desk", 9}},
                  .ifMatch = flow.hash,
                  .answer = mutation({{"resource", {{"kind", "flow"}, {"id", 42}}},
                                      {"affected",
                                       {{{"kind", "table"}, {"id", 7}},
                                        {{"kind", "gadget"}, {"id", 3}},
                                        {{"kind", "app"}, {"id", 5}},
                                        {{"kind", "flow"}, {"id", 42}}}},
                                      {"removed", {{{"kind", "flow"}, {"id", 43}}, {{"kind", "gadget"}, {"id", 1}}}},
                                      {"data", {{"deskId", 9}}}})})
        .expect({.method = "GET", .path = "/flow/42", .answer = detailAnswer("flow", 42, republished)})
        .expect({.method = "GET", .path = "/table/7", .answer = detailAnswer("table", 7, {{"nome", "Orders"}})})
        .expect({.method = "GET", .path = "/app/5", .status = 500, .answer = R"({"message":"boom"})"});
    api::Client client = server->client();
    int clients = 0;
    ClientFactory factory = [&]() -> Result<const api::Client*> {
        // Counts how often a client is asked for; the check for 1 below shows that the write and
        // the reads after it share one.
        ++clients;
        return &client;
    };
    std::FILE* warn = std::tmpfile();
    ASSERT_NE(warn, nullptr);
    auto r = runFlowImperativeData({}, t.ws, factory,
                                   {.kind = "flow",
                                    .id = 42,
                                    .verb = "publish",
                                    .path = "/flow/42/publish",
                                    .body = json::Value{{"desk", 9}},
                                    .requireState = true,
                                    .decodeData = [](const json::Value& data) -> Result<json::Value> {
                                        // Renames deskId to desk, so the check on details proves
                                        // that the decoder's result is handed on and not the raw
                                        // data.
                                        return json::Value{{"desk", data["deskId"]}};
                                    }},
                                   warn);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(clients, 1);
    EXPECT_EQ(r->command, "flow publish");
    EXPECT_EQ(r->resource, (TouchedRef{"flow", 42, ""}));
    EXPECT_EQ(r->details, json::Value({{"desk", 9}}));
    EXPECT_EQ(r->touched.modified, (std::vector<TouchedRef>{{"flow", 42, flow.linkPath}}));
    // Table 7 had no STATE before the write, which puts it under created, while flow 42 had one
    // and is listed as modified.
    EXPECT_EQ(r->touched.created, (std::vector<TouchedRef>{{"table", 7, "tables/orders--7.yaml"}}));
    // The answer also lists gadget 1 as removed, but a resource of an unknown kind does not show
    // up here.
    EXPECT_EQ(r->touched.removed, (std::vector<TouchedRef>{{"flow", 43, removed.linkPath}}));

    // C requires a flush or a repositioning between writing to a stream and reading from it; the
    // rewind also moves back to the first warning.
    std::fflush(warn);
    std::rewind(warn);
    char buf[512] = {};
    std::string warned(buf, std::fread(buf, 1, sizeof buf - 1, warn));
    std::fclose(warn);
    // The text says "after create" because app 5 had no STATE. The exact match also shows that the
    // two gadgets cause no warning.
    EXPECT_EQ(warned, "warning: could not refresh app:5 after mutation: get app:5 after create: boom\n");

    // The refreshed resource in STATE and WORKING; the created one as well.
    auto state = t.ws.LoadState("flow", 42);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->hash, hashOf("flow", 42, republished));
    // Unlike a fetch, this write also refreshes the WORKING file, so hash and base() end up equal.
    EXPECT_EQ(state->base(), state->hash);
    auto parsed = dualdoc::ParseBytes(t.working(flow.linkPath));
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->Body["deskId"], 9);
    EXPECT_TRUE(fs::exists(t.root / "tables/orders--7.yaml"));
    // The removed one is gone from WORKING, STATE and the index.
    EXPECT_FALSE(fs::exists(t.root / removed.linkPath));
    EXPECT_FALSE(t.ws.LoadState("flow", 43));
    auto idx = t.ws.LoadIndex();
    ASSERT_TRUE(idx);
    // The index maps both ways, from resource to path and from path to resource, and a removal has
    // to clear both entries.
    EXPECT_EQ(idx->refToPath.count("flow:43"), 0u);
    EXPECT_EQ(idx->pathToRef.count(removed.linkPath), 0u);
    EXPECT_EQ(idx->refToPath["table:7"], "tables/orders--7.yaml");

    std::vector<std::string> logged;
    for (const auto& rec : t.syncLog()) {
        if (json::stringMember(rec, "operation") != "flow_publish") continue;
        // The message names the flow that was published, while the kind member names the resource
        // that changed, so the table's record reads "flow publish flow:42" with kind table.
        logged.push_back(json::stringMember(rec, "message") + " @" + json::stringMember(rec, "kind"));
    }
    // Three changes give three records, in the order modified, created, removed; app 5 could not
    // be read back and has none.
    EXPECT_EQ(logged, (std::vector<std::string>{"modified by flow publish flow:42 @flow",
                                                "created by flow publish flow:42 @table",
                                                "removed by flow publish flow:42 @flow"}));
}

// Nothing local changes when the write is not confirmed, and nothing is sent
// when the STATE the write needs is missing.
TEST(EngineSeam, ImperativeWriteWithoutConfirmationOrStateChangesNothing) {
    TempWorkspace t;
    auto flow = t.seed("flow", 42, {{"nome", "Daily"}});
    std::string workingBefore = t.working(flow.linkPath);
    // The index is kept as raw bytes, so any rewrite with different content shows up.
    std::string indexBefore = t.working(".kivo/index.json");

    // The three answers run against one workspace, and each is compared with the state from before
    // the loop, so a change left by one of them would also show in the next.
    for (const char* answer : {"<html>login</html>", "", "null"}) {
        SCOPED_TRACE(answer);
        auto server = ScriptedTransport::make();
        server->expect({.method = "POST", .path = "/flow/42/publish", .ifMatch = flow.hash, .answer = answer});
        api::Client client = server->client();
        auto r = runFlowImperativeData({}, t.ws, [&]() -> Result<const api::Client*> { return &client; },
                                       {.kind = "flow",
                                        .id = 42,
                                        .verb = "publish",
                                        .path = "/flow/42/publish",
                                        .requireState = true});
        ASSERT_FALSE(r);
        // This command has its own wording for an unconfirmed write, different from the general
        // text checked for sendWrite.
        EXPECT_EQ(r.error().text(), "publish flow:42: server returned no mutation envelope");
        // Just the write was sent: without a confirmation there is nothing to read back.
        EXPECT_EQ(server->sent().size(), 1u);
        EXPECT_EQ(t.ws.LoadState("flow", 42)->hash, flow.hash);
        EXPECT_EQ(t.working(flow.linkPath), workingBefore);
        EXPECT_EQ(t.working(".kivo/index.json"), indexBefore);
    }
    // Also shows that seeding writes no log records, so records found in other tests come from the
    // operation under test.
    EXPECT_TRUE(t.syncLog().empty());

    // No STATE for the resource: exit 12 before a client is even made.
    bool asked = false;
    auto missing = runFlowImperativeData({}, t.ws,
                                         [&]() -> Result<const api::Client*> {
                                             // Both the flag and the error tell if the factory was
                                             // called: the call would then fail with this text and
                                             // not with the one about missing STATE.
                                             asked = true;
                                             return fail(Error("no client expected"));
                                         },
                                         {.kind = "flow", .id = 77, .verb = "publish", .path = "/flow/77/publish",
                                          .requireState = true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(exitCodeOf(missing.error()), ExitNoWorkspace);
    EXPECT_EQ(missing.error().text(), "no STATE for flow:77; run `kivo fetch` first");
    // The check for STATE comes before the client is requested, so a missing fetch is reported
    // without needing a connection.
    EXPECT_FALSE(asked);
}
