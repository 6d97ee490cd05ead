// The parts of push below the network: guards, the write body, exit mapping and
// aggregation, warnings on the field diff, the JSON form and the selection of
// the edited files.
// (The unit-test binary's standard output is not a terminal: glyphs are ASCII.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/fsutil.hpp"
#include "sync/persist.hpp"
#include "sync/push.hpp"
#include "sync/working.hpp"

using namespace kivo;
using namespace kivo::sync;
using json::Value;

// Zero counts as no desk whether it is a number or a string, with or without spaces around it, and
// so do null, booleans, lists and objects. Any other number or text in the table counts as
// published, even -3.
TEST(PushGuards, IsPublishedDomain) {
    struct Case { Value deskId; bool published; } cases[] = {
        {0, false}, {"0", false}, {" 0 ", false}, {"", false}, {nullptr, false}, {true, false},
        {Value::array({1}), false}, {Value::object(), false}, {0.0, false},
        {7, true}, {7.0, true}, {"D1", true}, {-3, true}, {" 12 ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPublishedDomain(Value{{"deskId", c.deskId}}), c.published) << c.deskId.dump();
    }
    // A body without the member, and a value that is no object at all, read as unpublished instead
    // of failing.
    EXPECT_FALSE(isPublishedDomain(Value::object()));
    EXPECT_FALSE(isPublishedDomain(Value()));
}

TEST(PushGuards, DeskIDOf) {
    EXPECT_EQ(deskIDOf(Value{{"deskId", 12}}), "12");
    // A fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(deskIDOf(Value{{"deskId", 12.9}}), "12");
    EXPECT_EQ(deskIDOf(Value{{"deskId", " D1 "}}), "D1");
    // A boolean gives the same text as a missing member, so callers can't tell the two apart from
    // the result.
    EXPECT_EQ(deskIDOf(Value{{"deskId", true}}), "<nil>");
    EXPECT_EQ(deskIDOf(Value::object()), "<nil>");
}

TEST(PushGuards, BodyFieldEqual) {
    // The member o holds the same pairs in both bodies but in another order, which must not count
    // as a difference.
    Value a{{"x", 5}, {"n", nullptr}, {"o", {{"b", 1}, {"a", 2}}}};
    Value b{{"x", 5.0}, {"o", {{"a", 2}, {"b", 1}}}};
    EXPECT_TRUE(bodyFieldEqual(a, b, "x"));  // 5 and 5.0 are one number
    EXPECT_TRUE(bodyFieldEqual(a, b, "o"));
    EXPECT_TRUE(bodyFieldEqual(a, b, "n"));  // null and missing
    EXPECT_TRUE(bodyFieldEqual(a, b, "missing"));
    EXPECT_FALSE(bodyFieldEqual(a, Value{{"x", 6}}, "x"));
    // Only null equals a missing member: 5 against nothing is a difference.
    EXPECT_FALSE(bodyFieldEqual(a, Value::object(), "x"));
}

// Two comparisons are at work. The field lists come from working against server, while
// cloneFieldEdited tells whether working also differs from state in a field that needs a clone.
TEST(PushGuards, ClassifyPublishedApp) {
    Value state{{"nome", "A"}, {"dashboards", Value::array({1})}, {"deskId", 12}, {"config", {{"k", 1}}}};
    Value server = state;
    // Working keeps k = 1 as in state, so this field differs from the server without any local
    // edit.
    server["config"] = {{"k", 2}};  // changed on the server only
    Value working = state;
    working["nome"] = "B";
    working["color"] = "#fff";
    working["_state"] = "draft";  // never classified
    auto c = classifyPublishedAppPush(working, server, state);
    // The names come sorted, not in the order of the edits: nome was changed before color was
    // added. A member the server lacks, such as color, is listed too.
    EXPECT_EQ(c.inPlace, (std::vector<std::string>{"color", "nome"}));
    EXPECT_EQ(c.needClone, (std::vector<std::string>{"config"}));
    EXPECT_FALSE(c.cloneFieldEdited);  // the config difference is the server's: left to the drift check

    // State and server both hold [1], so this difference is a local edit and turns
    // cloneFieldEdited on, while config stays listed beside it.
    working["dashboards"] = Value::array({2});
    c = classifyPublishedAppPush(working, server, state);
    EXPECT_EQ(c.needClone, (std::vector<std::string>{"config", "dashboards"}));
    EXPECT_TRUE(c.cloneFieldEdited);
}

// Commas part all names but the last two, which "and" joins; an empty list gives empty text, with
// no stray backquotes.
TEST(PushGuards, BackquoteList) {
    EXPECT_EQ(backquoteList({}), "");
    EXPECT_EQ(backquoteList({"a"}), "`a`");
    EXPECT_EQ(backquoteList({"a", "b"}), "`a` and `b`");
    EXPECT_EQ(backquoteList({"a", "b", "c"}), "`a`, `b` and `c`");
}

// The message is compared whole, since it is what the user reads: the kind, id and desk passed in
// must also turn up in the commands it suggests.
TEST(PushGuards, PublishedAppGateMessage) {
    std::string m = publishedAppGateMessage("app", 9100, "12", {"dashboards"}, {"nome"});
    EXPECT_EQ(m,
              "app:9100 is published (deskId=12): `dashboards` requires clone→publish. `nome` would have been "
              "accepted in place.\n"
              "  in-place on a published app: nome, descricao, icon, color, facts, filtros\n"
              "  structural change:          kivo app clone app:9100   # edit the clone, then `kivo app publish "
              "app:<clone-id> --desk 12`");
    // With no in-place fields the "would have been accepted" sentence drops out, and the line
    // break follows the first sentence directly.
    std::string two = publishedAppGateMessage("app", 1, "3", {"a", "b"}, {});
    EXPECT_TRUE(two.starts_with("app:1 is published (deskId=3): `a` and `b` requires clone→publish.\n  in-place"))
        << two;
}

// Compares the members of two bodies and names those that differ, at most four of them, with a
// count for the rest.
TEST(PushGuards, SummarizeDriftKeys) {
    Value a{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"same", 0}};
    Value b{{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}, {"same", 0}};
    // Six keys differ, a to e by value and f by being absent from b. Four are named, so 6 - 4 = 2
    // remain for the count; same is equal and left out.
    EXPECT_EQ(summarizeDriftKeys(a, b), "a, b, c, d (+2 more)");
    // Keys are gathered from both sides, so one found only on the left and one found only on the
    // right both appear.
    EXPECT_EQ(summarizeDriftKeys(Value{{"x", 1}}, Value{{"y", 1}}), "x, y");
    EXPECT_EQ(summarizeDriftKeys(a, a), "");
    // A side that is no object gives empty text, not a list of all the other side's keys.
    EXPECT_EQ(summarizeDriftKeys(Value(), a), "");
    // Null against missing is no drift, the same rule bodyFieldEqual keeps.
    EXPECT_EQ(summarizeDriftKeys(Value{{"n", nullptr}}, Value::object()), "");
}

// A three-way check: state is what the edit started from, working is the edited document, and
// server is what the server holds now. It asks whether the server already has the edit, with
// nothing else changed apart from members the server owns.
TEST(PushGuards, ServerHoldsWorking) {
    auto doc = [](Value body, Value header = Value{{"kind", "flow"}, {"kivo", "v2"}, {"id", 7}}) {
        return Value{{"header", header}, {"body", body}};
    };
    // The base of all cases in the table. Working changes only nome, from A to B, so a server copy
    // with nome B, d "x" and a newer version holds the edit, while the same copy with d "y" does
    // not.
    Value state = doc({{"nome", "A"}, {"d", "x"}, {"version", 12}});
    Value working = doc({{"nome", "B"}, {"d", "x"}, {"version", 12}});
    struct Case {
        const char* name;
        std::string kind;
        Value working, server;
        bool holds;
    } cases[] = {
        {"edit saved, server-owned members moved", "flow", working,
         doc({{"nome", "B"}, {"d", "x"}, {"version", 13}, {"atualizado_por", 1}}), true},
        {"header members the push leaves out", "flow", working,
         doc({{"nome", "B"}, {"d", "x"}, {"version", 12}}, {{"kind", "flow"}, {"kivo", "v3"}, {"id", 7}, {"tenantId", 2}}),
         true},
        {"edit not saved", "flow", working, doc({{"nome", "A"}, {"d", "x"}, {"version", 13}}), false},
        {"edit saved, another writer changed d", "flow", working, doc({{"nome", "B"}, {"d", "y"}, {"version", 12}}),
         false},
        {"another writer added a member", "flow", working,
         doc({{"nome", "B"}, {"d", "x"}, {"version", 12}, {"tags", Value::array({"t"})}}), false},
        {"server normalised the edit", "flow", working, doc({{"nome", "b"}, {"d", "x"}, {"version", 12}}), false},
        {"no edit at all", "flow", state, doc({{"nome", "A"}, {"d", "x"}, {"version", 13}}), false},
        // An edit of a server-owned member only: the server holds the rest; the
        // push that follows reports what it kept.
        {"server-owned edit only", "flow", doc({{"nome", "A"}, {"d", "x"}, {"version", 99}}),
         doc({{"nome", "A"}, {"d", "x"}, {"version", 12}, {"atualizado_por", 1}}), true},
        // The only edit is a secret the server never returns: nothing shows it was saved.
        {"secret-only edit", "credential", doc({{"nome", "A"}, {"d", "x"}, {"version", 12}, {"password", "p"}}),
         doc({{"nome", "A"}, {"d", "x"}, {"version", 13}}), false},
        {"secret and visible edit", "credential", doc({{"nome", "B"}, {"d", "x"}, {"version", 12}, {"password", "p"}}),
         doc({{"nome", "B"}, {"d", "x"}, {"version", 13}}), false},
        {"visible edit of a credential", "credential", working, doc({{"nome", "B"}, {"d", "x"}, {"version", 13}}),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(serverHoldsWorking(c.kind, c.working, c.server, state), c.holds) << c.name;

    // New app dashboards get their ids from the server.
    Value appState = doc({{"nome", "A"}, {"dashboards", Value::array()}}, {{"kind", "app"}, {"id", 9}});
    // The new dashboard has a body but no header or id yet, as a dashboard added by hand would.
    Value appWorking =
        doc({{"nome", "A"}, {"dashboards", Value::array({Value{{"body", {{"nome", "novo"}}}}})}}, {{"kind", "app"}, {"id", 9}});
    // The server's copy adds an id and a version to that dashboard. These additions must not hide
    // that the edit itself, the nome "novo", was saved.
    Value appServer = doc({{"nome", "A"},
                           {"dashboards", Value::array({Value{{"header", {{"id", 9301}}},
                                                              {"body", {{"nome", "novo"}, {"version", 1}}}}})}},
                          {{"kind", "app"}, {"id", 9}});
    EXPECT_TRUE(serverHoldsWorking("app", appWorking, appServer, appState));
}

// Gives the ignored paths as text when the server dropped the edits and took none, and nothing
// otherwise. The same diff is filled step by step, so each check adds to the entries set before
// it.
TEST(PushGuards, NoEditSaved) {
    fielddiff::Result diff;
    EXPECT_FALSE(noEditSaved(diff));  // nothing changed: not a refusal
    // Members the server added on its own are not edits, so they neither count as refused nor as
    // saved.
    diff.augmented = {{.path = "body.atualizado_por"}};
    EXPECT_FALSE(noEditSaved(diff));
    // The paths are joined in the order of the diff, not sorted, and the augmented entry still
    // present doesn't appear among them.
    diff.ignored = {{.path = "body.version"}, {.path = "body.deskId"}};
    EXPECT_EQ(noEditSaved(diff), "body.version, body.deskId");
    // A normalized edit was saved in another form, so one such entry is enough to drop the refusal
    // although two paths stay ignored.
    diff.normalized = {{.path = "body.nome"}};
    EXPECT_FALSE(noEditSaved(diff));
    // Emptied so that the accepted entry below is alone in making the result empty.
    diff.normalized.clear();
    diff.accepted = {{.path = "body.d"}};
    EXPECT_FALSE(noEditSaved(diff));
}

// Fills in the header of each dashboard from the app's header. The four entries cover one without
// a body, one without a header, one with a partial header, and one that is no object.
TEST(PushGuards, NormalizeDashboardHeaders) {
    Value appHeader{{"id", 9100}, {"tenantId", 101}, {"kind", "app"}};
    Value dashboards = Value::array({
        Value{{"nome", "no body"}},
        Value{{"body", {{"nome", "new"}}}},
        Value{{"header", {{"id", 5}, {"extra", true}}}, {"body", {{"nome", "old"}}}},
        "text",
    });
    Value out = normalizeDashboardHeaders(dashboards, appHeader);
    // Without a body the entry is passed through as it is and gets no header.
    EXPECT_EQ(out[0], dashboards[0]);
    // A dashboard without a header gets id 0, while appId and tenantId are taken from the app's
    // header.
    EXPECT_EQ(out[1]["header"],
              (Value{{"kind", "app-dashboard"}, {"kivo", "v2"}, {"appId", 9100}, {"tenantId", 101}, {"id", 0}}));
    // The entry's own members win over the defaults: id 5 replaces 0, and extra, which the
    // defaults don't know, is kept.
    EXPECT_EQ(out[2]["header"], (Value{{"kind", "app-dashboard"}, {"kivo", "v2"}, {"appId", 9100},
                                       {"tenantId", 101}, {"id", 5}, {"extra", true}}));
    EXPECT_EQ(out[3], "text");
    // A value that is not a list comes back unchanged.
    EXPECT_EQ(normalizeDashboardHeaders(Value{{"a", 1}}, appHeader), (Value{{"a", 1}}));
    // Without an app id or tenant, those members are not invented.
    EXPECT_FALSE(normalizeDashboardHeaders(dashboards, Value::object())[1]["header"].contains("appId"));
}

// Most kinds are sent as header and body, but an app is sent as app_data with its parts beside it
// and no header.
TEST(PushOne, BuildPushBody) {
    Value header{{"kind", "flow"}, {"id", 1}};
    Value body{{"nome", "x"}};
    EXPECT_EQ(buildPushBody("flow", header, body), (Value{{"header", header}, {"body", body}}));

    Value appHeader{{"kind", "app"}, {"id", 9}, {"tenantId", 4}};
    Value app{{"nome", "A"}, {"dashboards", Value::array({Value{{"body", {{"nome", "d"}}}}})}, {"tables", 1}};
    Value out = buildPushBody("app", appHeader, app);
    // The copy in app_data is the body as given, so its dashboard still has no header; only the
    // dashboards list at the top level gets the filled-in ones.
    EXPECT_EQ(out["app_data"], app);  // the whole body when it has no app_data
    EXPECT_EQ(out["tables"], 1);
    EXPECT_EQ(out["dashboards"][0]["header"]["appId"], 9);
    EXPECT_FALSE(out.contains("header"));
    // Parts are copied only where the body has them: tables is there, relationships is not.
    EXPECT_FALSE(out.contains("relationships"));

    // A body that already carries app_data is not wrapped a second time, and no empty dashboards
    // member is added.
    Value wrapped{{"app_data", {{"nome", "inner"}}}};
    EXPECT_EQ(buildPushBody("app", appHeader, wrapped), (Value{{"app_data", {{"nome", "inner"}}}}));
}

TEST(PushOne, DecodeDomain) {
    auto d = decodeDomain(Value{{"header", {{"id", 1}}}, {"body", {{"nome", "n"}}}});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body["nome"], "n");
    // A null header and a missing body are both accepted, and the body becomes an empty object, so
    // later lookups by member have an object to work on.
    auto empty = decodeDomain(Value{{"header", nullptr}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->body.is_object());
    // A body that is present but of the wrong type is an error, unlike a missing one.
    auto bad = decodeDomain(Value{{"body", "text"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("decode domain payload: ")) << bad.error().text();
    EXPECT_FALSE(decodeDomain(Value("x")));
}

TEST(PushOne, ExitFromHTTP) {
    // Six statuses have a code of their own or share one, such as 401 and 403. Other 4xx ones give
    // 9 and 5xx ones give 10. Whatever is left gives 7, even 200, so the caller must sort out
    // successes first.
    std::pair<int, int> cases[] = {{401, 6}, {403, 6}, {404, 5}, {409, 4}, {412, 14}, {428, 12}, {500, 10},
                                   {503, 10}, {400, 9}, {422, 9}, {499, 9}, {302, 7}, {200, 7}};
    for (auto [status, code] : cases) EXPECT_EQ(exitFromHTTP(status), code) << status;
}

TEST(PushOne, ExcludedPaths) {
    EXPECT_EQ(pushExcludedPaths("flow"),
              (std::vector<std::string>{"header.kivo", "header.tenantId", "body.dashboards[].header"}));
    // A credential has more excluded paths than a flow, among them its password, so that a secret
    // isn't compared as an ordinary field.
    auto cred = pushExcludedPaths("credential");
    EXPECT_EQ(cred.size(), 7u);
    EXPECT_TRUE(fielddiff::isExcluded("body.config.password", cred));
    EXPECT_FALSE(fielddiff::isExcluded("body.config.password", pushExcludedPaths("flow")));
}

// Copies the server's reasons onto the ignored entries whose path equals the warning's field.
// Warnings with no field, or with one the diff doesn't ignore, leave these entries alone.
TEST(PushOne, ApplyServerWarnings) {
    fielddiff::Result diff;
    diff.ignored = {{.path = "body._state"}, {.path = "body.version"}};
    api::MutationResponse resp;
    resp.warnings = {{.field = "body._state", .reason = "managed by publish"},
                     {.field = "body.version", .reason = ""},
                     {.field = "", .reason = "no field"},
                     {.field = "body.other", .reason = "unrelated"}};
    applyServerWarnings(resp, diff);
    EXPECT_EQ(diff.ignored[0].reason, "managed by publish");
    EXPECT_EQ(diff.ignored[1].reason, "");
    // An answer that is absent must not wipe the reasons set before.
    applyServerWarnings(std::nullopt, diff);
    EXPECT_EQ(diff.ignored[0].reason, "managed by publish");
}

namespace {

// The id is the code plus one, so a success gets id 1 and not 0. Status follows the code, as any
// code but 0 makes an error.
pushResult withCode(int code) {
    return pushResult{.Resource = {"flow", code + 1}, .Status = code ? sync::PushStatus::Error : sync::PushStatus::Success, .ExitCode = code};
}

std::vector<pushResult> results(std::initializer_list<int> codes) {
    std::vector<pushResult> r;
    for (int c : codes) r.push_back(withCode(c));
    return r;
}

}  // namespace

// The result depends neither on the largest code nor on the first: {3, 14} and {14, 3} both give
// 14, yet {5, 1} gives 1 and {8, 3} gives 3. A success never hides a failure, and an empty run
// gives 0.
TEST(PushPipeline, AggregateExit) {
    struct Case { std::initializer_list<int> codes; int want; } cases[] = {
        {{}, 0},        {{0, 0}, 0},      {{3, 14}, 14},  {{14, 3}, 14}, {{0, 5}, 5},    {{5, 1}, 1},
        {{8, 3}, 3},    {{6, 12}, 6},     {{9, 10}, 9},   {{7, 4}, 7},   {{12, 1}, 12},  {{5, 2}, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(aggregateExit(results(c.codes)), c.want);
    EXPECT_EQ(countFailed(results({0, 3, 0, 5})), 2);
    EXPECT_EQ(statusFromExit(0), "success");
    EXPECT_EQ(statusFromExit(14), "error");
}

// Path and exitCode are written even when empty or zero, while the hashes, the message and the
// field diff are left out when unset.
TEST(PushPipeline, ResultJSON) {
    pushResult r{.Resource = {"flow", 7}, .Status = sync::PushStatus::Skipped, .Message = "skipped after earlier failure"};
    EXPECT_EQ(json::write(r.toJSON()),
              R"({"resource":{"Kind":"flow","ID":7},"path":"","status":"skipped","exitCode":0,)"
              R"("message":"skipped after earlier failure"})");
    // A field diff that is set but empty is still written, with null and not [] for its four
    // lists.
    pushResult s{.Resource = {"table", 2}, .Path = "tables/t--2.yaml", .Status = sync::PushStatus::Success, .HashBefore = "h1",
                 .HashAfter = "h2", .FieldDiff = fielddiff::Result{}};
    EXPECT_EQ(json::write(s.toJSON()),
              R"({"resource":{"Kind":"table","ID":2},"path":"tables/t--2.yaml","status":"success","exitCode":0,)"
              R"("hashBefore":"h1","hashAfter":"h2",)"
              R"("fieldDiff":{"accepted":null,"ignored":null,"normalized":null,"augmented":null}})");
}

// Without arguments the targets are the files that differ from the server copy
// they were written from, whatever STATE a fetch has stored since.
TEST(PushPipeline, TargetsAreTheFilesThatDifferFromTheirBase) {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X's in place, so it needs this string's own writable
    // buffer.
    std::string dir = (fs::temp_directory_path() / "kivo-push-targets-XXXXXX").string();
    fs::path root = mkdtemp(dir.data());
    workspace::Workspace ws = *workspace::Init(root.string(), 42, "");
    workspace::Index idx = *ws.LoadIndex();
    auto doc = [](std::int64_t id, const std::string& nome) {
        return Value{{"header", {{"kind", "flow"}, {"id", id}}}, {"body", {{"nome", nome}}}};
    };
    // With fetchOnly set, the server's copy is stored but the working file keeps its text, which
    // lets the file's base and the newest STATE drift apart.
    auto persist = [&](std::int64_t id, const std::string& nome, bool fetchOnly) {
        auto e = persistResource(ws, idx, "flow", doc(id, nome), fetchOnly);
        EXPECT_TRUE(e) << e.error().text();
        return *e;
    };
    persist(1, "one", false);  // unedited
    auto edited = persist(2, "two", false);
    // One added line is enough to make the file differ from its base, with the rest of its text
    // untouched.
    ASSERT_TRUE(fsutil::writeFile(root / edited.linkPath, *fsutil::readFile(root / edited.linkPath) + "extra: 1\n"));
    persist(3, "three", false);
    persist(3, "three, on the server", true);  // unedited, the server moved on: pull's, not push's
    persist(4, "four", false);
    // Its payload holds the fetched document, which is then written over the file. The file now
    // equals the newest STATE but not the "four" it was written from.
    auto refreshed = persist(4, "four, on the server", true);
    // Edited to what the server holds now: it differs from its base.
    ASSERT_TRUE(projectToYaml(root.string(), refreshed.linkPath, refreshed.payload.header, refreshed.payload.body));
    auto gone = persist(5, "five", false);
    fs::remove(root / gone.linkPath);  // deleted locally: status reports it
    // The calls above changed only the index in memory; pushTargets is given the workspace alone,
    // so the index must be on disk first.
    ASSERT_TRUE(ws.SaveIndex(idx));

    auto targets = pushTargets(ws, {});
    ASSERT_TRUE(targets) << targets.error().text();
    std::vector<std::string> named;
    for (const auto& r : *targets) named.push_back(r.String());
    // Flow 2 was edited and flow 4 rewritten. Flow 1 is untouched, flow 3 changed only on the
    // server, and flow 5 has no file to push.
    EXPECT_EQ(named, (std::vector<std::string>{"flow:2", "flow:4"}));
    fs::remove_all(root);
}
