// The deck and presentation groups through the built binary against the
// emulator: publish and unpublish (and their bookkeeping), url, the link
// gate against the emulator's real /p/<sqid> pages, export, preview, open.
#include <gtest/gtest.h>

#include "apps_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

class DeckTest : public AppsFixture {
protected:
    Value lastBody(const std::string& method, const std::string& suffix) {
        auto reqs = requests(method, suffix);
        return reqs.empty() ? Value() : reqs.back()["body"];
    }
    // Requests of the public kiosk pages.
    size_t kioskRequests() {
        size_t n = 0;
        for (const auto& r : emu->requests()) {
            if (kivo::json::stringMember(r, "path").rfind("/p/", 0) == 0) ++n;
        }
        return n;
    }
};

TEST_F(DeckTest, PublishCheckUnpublishRoundTrip) {
    // Never published: url reports the state and succeeds; check fails.
    auto url = kivo({"deck", "url", "deck:4001"});
    EXPECT_EQ(url.status, 0) << url.err;
    EXPECT_EQ(url.out, "[-] deck não está no telão (não publicado) — rode `kivo deck publish deck:4001` para gerar o "
                       "link público\n");
    auto check = kivo({"deck", "check", "deck:4001"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "[!] deck não está publicado — rode `kivo deck publish` primeiro\n");
    EXPECT_EQ(check.err, "Error: deck check deck:4001: deck não está publicado — rode `kivo deck publish` primeiro\n");
    EXPECT_EQ(kioskRequests(), 0u);

    auto pub = kivo({"deck", "publish", "deck:4001", "--seconds", "12"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    EXPECT_EQ(lastBody("POST", "/deck/4001/publish"), (Value{{"secondsPerSlide", 12}}));
    EXPECT_EQ(requests("POST", "/deck/4001/publish")[0]["if_match"], "");
    Value deck = server("deck", 4001);
    std::int64_t kiosk = deck["body"]["kiosk_presentation_id"].get<std::int64_t>();
    std::string link = emu->baseURL() + "/p/" + server("presentation", kiosk)["body"]["sqid"].get<std::string>();
    EXPECT_EQ(pub.out, "[ok] deck publish deck:4001\n\nCreated:\n  presentation:" + std::to_string(kiosk) + "  (" +
                           pathOf("presentation:" + std::to_string(kiosk)) + ")\n\nModified:\n  deck:4001  (" +
                           pathOf("deck:4001") + ")\n\n" + link + "\n");
    // The deck and its new kiosk presentation are mirrored and logged.
    EXPECT_EQ(stateEntry("deck", 4001)["hash"], deck["version"]);
    EXPECT_TRUE(hasState("presentation", kiosk));
    std::vector<std::string> messages;
    for (const auto& rec : syncLog()) {
        std::string m = kivo::json::stringMember(rec, "message");
        if (m.find("deck publish") != std::string::npos) messages.push_back(m);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"modified by deck publish deck:4001", "created by deck publish deck:4001"}));

    auto urlPub = kivo({"deck", "url", "deck:4001"});
    EXPECT_EQ(urlPub.out, link + "\npublicado · 12s por slide\n");
    auto urlJSON = kivo({"--format", "json", "deck", "url", "deck:4001"});
    EXPECT_EQ(jsonOut(urlJSON)["data"], (Value{{"url", link}, {"publicado", true}, {"secondsPerSlide", 12}}));

    // The real kiosk page answers (302 to the player, then 200).
    auto ok = kivo({"deck", "check", "deck:4001"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "[ok] " + link + "  HTTP 200\n");
    EXPECT_EQ(kioskRequests(), 2u);

    auto unpub = kivo({"--format", "json", "deck", "unpublish", "deck:4001"});
    ASSERT_EQ(unpub.status, 0) << unpub.err;
    Value out = jsonOut(unpub);
    EXPECT_EQ(out["command"], "deck unpublish");
    EXPECT_EQ(out["modified"].size(), 2u);
    EXPECT_EQ(lastBody("POST", "/deck/4001/unpublish"), Value::object());

    // Unpublished with a link still known: the gate says so without fetching.
    auto after = kivo({"--format", "json", "deck", "check", "deck:4001"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(jsonOut(after)["data"],
              (Value{{"url", link}, {"ok", false}, {"statusCode", 0},
                     {"error", "deck não está publicado — rode `kivo deck publish` primeiro"}, {"publicado", false}}));

    // The link itself is gone: a check of it (through the presentation) fails with 404.
    Value doc = server("deck", 4001);
    doc["body"]["publicado"] = true;
    emu->putResource(kFlowTenant, "deck", 4001, Value{{"header", doc["header"]}, {"body", doc["body"]}});
    auto gone = kivo({"deck", "check", "deck:4001"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, "[!] " + link + "  HTTP 404\n");
    EXPECT_EQ(gone.err, "Error: deck check deck:4001: " + link + " returned HTTP 404\n");
}

TEST_F(DeckTest, PublishOptionsAndUsage) {
    auto zero = kivo({"deck", "publish", "deck:4001", "--seconds", "0"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err, "Error: --seconds must be between 1 and 3600 (seconds per slide); got 0\n");
    auto wrong = kivo({"deck", "url", "app:1"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "Error: url is only valid for decks; got app\n");
    EXPECT_TRUE(requests("", "").empty());

    auto js = kivo({"--format", "json", "deck", "publish", "deck:4002"});
    ASSERT_EQ(js.status, 0) << js.err;
    EXPECT_EQ(lastBody("POST", "/deck/4002/publish"), Value::object());
    Value out = jsonOut(js);
    EXPECT_EQ(out["command"], "deck publish");
    EXPECT_EQ(out["details"]["secondsPerSlide"], 5);
    EXPECT_TRUE(kivo::json::stringMember(out["details"], "url").rfind(emu->baseURL() + "/p/", 0) == 0);

    // A server that publishes but answers no link: the output is printed, then the failure.
    emu->addFault(Value{{"method", "POST"},
                        {"path", "/deck/4001/publish"},
                        {"status", 200},
                        {"body", Value{{"schemaVersion", 1}, {"status", "published"},
                                       {"resource", {{"kind", "deck"}, {"id", 4001}}}, {"data", {{"url", ""}}}}}});
    auto empty = kivo({"deck", "publish", "deck:4001"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(contains(empty.out, "[ok] deck publish deck:4001\n")) << empty.out;
    EXPECT_EQ(empty.err, "Error: publish deck:4001: server returned an empty url\n");
}

TEST_F(DeckTest, Export) {
    auto pdf = kivo({"deck", "export", "deck:4001"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(lastBody("POST", "/deck/4001/export"), (Value{{"format", "pdf"}, {"range", "all"}, {"margin", false}}));
    EXPECT_EQ(readFile(ws / "resultados-do-m-s.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(fs::status(ws / "resultados-do-m-s.pdf").permissions() & fs::perms::all, fs::perms(0644));

    auto png = kivo({"--format", "json", "deck", "export", "deck:4001", "--format", "png", "--range", "current",
                     "--slide", "2", "--count", "2", "--margin", "--output", "slide.png"});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(lastBody("POST", "/deck/4001/export"),
              (Value{{"format", "png"}, {"range", "current"}, {"margin", true}, {"slide", 2}, {"count", 2}}));
    EXPECT_EQ(readFile(ws / "slide.png").substr(0, 4), "\x89PNG");
    Value out = jsonOut(png);
    EXPECT_EQ(out["command"], "deck export");
    EXPECT_EQ(out["resource"], (Value{{"kind", "deck"}, {"id", 4001}, {"path", "slide.png"}}));
    EXPECT_EQ(out["details"]["filename"], "resultados-do-m-s-slide-2.png");

    // Case matters: "Current" sends no slide (and the server refuses the range).
    auto current = kivo({"deck", "export", "deck:4001", "--range", "Current", "--slide", "1"});
    EXPECT_EQ(current.status, 9);
    EXPECT_EQ(lastBody("POST", "/deck/4001/export"), (Value{{"format", "pdf"}, {"range", "Current"}, {"margin", false}}));

    // A backslash counts as a folder separator too.
    auto named = kivo({"deck", "export", "deck:4002"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(readFile(ws / "vazio.pdf").substr(0, 5), "%PDF-");
    EXPECT_FALSE(fs::exists(ws / "sub"));

    // The server's name never replaces a file, the first export included.
    writeFile(ws / "vazio.pdf", "annotated copy");
    auto again = kivo({"deck", "export", "deck:4002"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: ./vazio.pdf already exists; a file name suggested by the server never replaces a "
                         "file: pass --output to choose where the export goes\n");
    EXPECT_EQ(readFile(ws / "vazio.pdf"), "annotated copy");
}

TEST_F(DeckTest, PreviewIsAGate) {
    auto r = kivo({"deck", "preview", "deck:4001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "  [ok] slide 1   app:9100     widget:w-loja           rows=4\n"
              "  [!] slide 2   app:9100     widget:w-sumiu          error: widget w-sumiu not found in app 9100\n"
              "  [ok] slide 2   app:9100     widget:(personalizado)  rows=9\n"
              "2/3 elementos OK\n");
    EXPECT_EQ(r.err, "Error: deck preview deck:4001: 1/3 elemento(s) falharam\n");
    auto js = kivo({"--format", "json", "deck", "preview", "deck:4001"});
    EXPECT_EQ(js.status, 1);
    Value env = jsonOut(js);
    EXPECT_EQ(env["data"]["element_count"], 3);
    EXPECT_EQ(env["data"]["elements"][0]["rowCount"], 4);
    // An accented guid takes one column per letter.
    emu->addFault(Value{{"method", "POST"}, {"path", "/deck/4001/preview"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"deck_id", 4001}, {"element_count", 2},
                                                 {"elements", Value::array({Value{{"slideIndex", 0}, {"appId", 9100},
                                                                                  {"widgetGuid", "w-ação"}, {"ok", true},
                                                                                  {"rowCount", 1}},
                                                                            Value{{"slideIndex", 1}, {"appId", 9100},
                                                                                  {"widgetGuid", "w-acao"}, {"ok", true},
                                                                                  {"rowCount", 2}}})}}}}}});
    auto accented = kivo({"deck", "preview", "deck:4001"});
    ASSERT_EQ(accented.status, 0) << accented.err;
    EXPECT_EQ(accented.out,
              "  [ok] slide 0   app:9100     widget:w-ação           rows=1\n"
              "  [ok] slide 1   app:9100     widget:w-acao           rows=2\n"
              "2/2 elementos OK\n");
    auto empty = kivo({"deck", "preview", "deck:4002"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "(no chart elements found in this deck)\n0/0 elementos OK\n");
}

TEST_F(DeckTest, OpenEditors) {
    fs::path bin = makeHandler();
    auto deck = kivoWith({"deck", "open", "deck:4001"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(deck.status, 0) << deck.err;
    EXPECT_EQ(deck.out, "Opened deck:4001 in your browser.\n");
    EXPECT_EQ(handlerArgs(), std::vector<std::string>{"https://bi.talix.example/t/101/deck/edit/4001"});
    auto printed = kivo({"deck", "open", "deck:4001", "--no-browser"});
    EXPECT_EQ(printed.out, "https://bi.talix.example/t/101/deck/edit/4001\n");

    fs::remove(tmp.path() / "handler.log");
    auto js = kivoWith({"--format", "json", "presentation", "open", "presentation:4501"},
                       {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(js.status, 0) << js.err;
    Value env = jsonOut(js);
    EXPECT_EQ(env["command"], "presentation open");
    EXPECT_EQ(env["data"], (Value{{"url", "https://bi.talix.example/t/101/presentation/edit/4501"}}));
    EXPECT_TRUE(handlerArgs(false).empty());
}

TEST_F(DeckTest, PresentationCheckAndPublish) {
    std::string tv = emu->baseURL() + "/p/kTV1";
    auto ok = kivo({"--format", "json", "presentation", "check", "presentation:4501"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(jsonOut(ok)["data"], (Value{{"url", tv}, {"ok", true}, {"statusCode", 200}, {"error", ""}}));

    // Never published and no link: the empty link is the error, before any fetch.
    auto never = kivo({"presentation", "check", "presentation:4502"});
    EXPECT_EQ(never.status, 1);
    EXPECT_EQ(never.err, "Error: presentation url presentation:4502: server returned an empty url\n");
    // Unpublished with a link: the state sentence, no fetch.
    size_t fetched = kioskRequests();
    auto off = kivo({"presentation", "check", "presentation:4503"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "[!] apresentação não está publicada — rode `kivo presentation publish` primeiro\n");
    EXPECT_EQ(off.err, "Error: presentation check presentation:4503: apresentação não está publicada — rode `kivo "
                       "presentation publish` primeiro\n");
    EXPECT_EQ(kioskRequests(), fetched);

    auto pub = kivo({"presentation", "publish", "presentation:4503"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    EXPECT_TRUE(contains(pub.out, "[ok] presentation publish presentation:4503\n")) << pub.out;
    EXPECT_TRUE(contains(pub.out, "\n" + emu->baseURL() + "/p/kOff\n")) << pub.out;
    EXPECT_EQ(stateEntry("presentation", 4503)["hash"], server("presentation", 4503)["version"]);
    EXPECT_EQ(kivo({"presentation", "check", "presentation:4503"}).status, 0);

    ASSERT_EQ(kivo({"presentation", "unpublish", "presentation:4503"}).status, 0);
    EXPECT_EQ(server("presentation", 4503)["body"]["publicado"], false);
    EXPECT_EQ(kivo({"presentation", "check", "presentation:4503"}).status, 1);

    auto wrong = kivo({"presentation", "publish", "deck:4001"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "Error: publish is only valid for presentations; got deck\n");
}

// The link gate needs only the page's final status: a page whose body
// arrives a byte a second, for longer than the gate's time-out, passes.
TEST_F(DeckTest, CheckClosesThePageUnread) {
    ASSERT_EQ(kivo({"deck", "publish", "deck:4001"}).status, 0);
    std::int64_t kiosk = server("deck", 4001)["body"]["kiosk_presentation_id"].get<std::int64_t>();
    std::string deckLink = emu->baseURL() + "/p/" + server("presentation", kiosk)["body"]["sqid"].get<std::string>();
    struct Case {
        std::vector<std::string> args;
        std::string link;
    } cases[] = {{{"presentation", "check", "presentation:4501"}, emu->baseURL() + "/p/kTV1"},
                 {{"deck", "check", "deck:4001"}, deckLink}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        emu->addFault(Value{{"method", "GET"}, {"path", "/p/*"}, {"slow_body_ms", 1000}});
        auto slow = kivo(c.args);
        EXPECT_EQ(slow.status, 0) << slow.err;
        EXPECT_EQ(slow.out, "[ok] " + c.link + "  HTTP 200\n");
    }
}

// A write whose 2xx answer is no write answer (a login page from a proxy) is
// not done: the command fails and nothing changes locally.
TEST_F(DeckTest, WritesRefuseAnAnswerThatIsNoWriteAnswer) {
    struct Case {
        std::vector<std::string> args;
        std::string path;  // the write's route
        std::string kind;
        std::int64_t id;
        std::string what;  // the failure's context
    };
    const std::vector<Case> cases{
        {{"deck", "publish", "deck:4001"}, "/deck/4001/publish", "deck", 4001, "publish deck:4001"},
        {{"deck", "unpublish", "deck:4001"}, "/deck/4001/unpublish", "deck", 4001, "unpublish deck:4001"},
        {{"presentation", "publish", "presentation:4503"}, "/presentation/4503/publish", "presentation", 4503,
         "publish presentation:4503"},
        {{"presentation", "unpublish", "presentation:4501"}, "/presentation/4501/unpublish", "presentation", 4501,
         "unpublish presentation:4501"},
        {{"app", "publish", "app:9120", "--desk", "802"}, "/app/9120/publish", "app", 9120, "publish app:9120"},
        {{"app", "clone", "app:9100"}, "/app/9100/clone", "app", 9100, "clone app:9100"},
        {{"app", "change-table", "app:9150", "--from-table", "7001", "--to-table", "7101", "--force"},
         "/app/9150/change-table", "app", 9150, "change-table app:9150"},
    };
    for (const auto& c : cases) {
        std::string ref = c.kind + ":" + std::to_string(c.id);
        SCOPED_TRACE(ref + " " + c.args[1]);
        const fs::path statePath = ws / ".kivo/state" / c.kind / (std::to_string(c.id) + ".json");
        ASSERT_FALSE(pathOf(ref).empty());
        const fs::path workingPath = ws / pathOf(ref);
        const std::string stateBefore = readFile(statePath);
        const std::string workingBefore = readFile(workingPath);
        const std::string indexBefore = readFile(ws / ".kivo/index.json");
        const size_t logBefore = syncLog().size();
        emu->addFault(Value{{"method", "POST"}, {"path", c.path}, {"status", 200}, {"body", "<html>login</html>"}});
        auto r = kivo(c.args);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.err, c.what + ":")) << r.err;
        EXPECT_FALSE(contains(r.out, "[ok]")) << r.out;
        EXPECT_EQ(requests("POST", c.path).size(), 1u);
        EXPECT_EQ(readFile(statePath), stateBefore);
        EXPECT_EQ(readFile(workingPath), workingBefore);
        EXPECT_EQ(readFile(ws / ".kivo/index.json"), indexBefore);
        EXPECT_EQ(syncLog().size(), logBefore);
        emu->clearRequests();
    }
}

// Every writer of the groups holds the workspace lock: while another run
// holds it, they give up without a request.
TEST_F(DeckTest, WritersWaitForTheWorkspaceLock) {
    const std::vector<std::vector<std::string>> writers{
        {"deck", "publish", "deck:4001"},
        {"presentation", "unpublish", "presentation:4501"},
        {"app", "publish", "app:9120", "--desk", "802"},
        {"app", "clone", "app:9100"},
    };
    HeldLock held(ws);
    for (const auto& args : writers) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto r = kivo(args);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.err, "workspace is in use by `kivo test` (process 1)")) << r.err;
        EXPECT_EQ(serviceRequestCount(), 0u);
    }
}

// Links, guids and errors come from the server: shown escaped.
TEST_F(DeckTest, ServerTextIsEscaped) {
    emu->addFault(Value{{"method", "GET"},
                        {"path", "/deck/4001/url"},
                        {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"deck_id", 4001},
                                                 {"url", "https://kiosk.example/" + kHostileText},
                                                 {"publicado", true},
                                                 {"secondsPerSlide", 3}}}}}});
    auto url = kivo({"deck", "url", "deck:4001"});
    ASSERT_EQ(url.status, 0) << url.err;
    EXPECT_EQ(url.out, "https://kiosk.example/" + kHostileShown + "\npublicado · 3s por slide\n");

    emu->addFault(Value{{"method", "POST"},
                        {"path", "/deck/4001/preview"},
                        {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"deck_id", 4001},
                                                 {"element_count", 1},
                                                 {"elements", Value::array({Value{{"ok", false},
                                                                                  {"slideIndex", 1},
                                                                                  {"appId", 9100},
                                                                                  {"widgetGuid", kHostileText},
                                                                                  {"error", kHostileText}}})}}}}}});
    auto preview = kivo({"deck", "preview", "deck:4001"});
    EXPECT_EQ(preview.status, 1);
    EXPECT_FALSE(hasRawControls(preview.out)) << preview.out;
    EXPECT_EQ(preview.out, "  [!] slide 1   app:9100     widget:" + kHostileShown + "  error: " +
                               kHostileShown + "\n0/1 elementos OK\n");
}

}  // namespace
