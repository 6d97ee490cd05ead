// The app group through the built binary against the emulator: publish with
// its predicted mode (and what the server then does), clone, change-table,
// widgets, open, query, dashboard-preview and the exports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "apps_fixture.hpp"
#include "core/base64.hpp"
#include "core/timefmt.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

// The two helpers here turn what the emulator and the workspace recorded into values a test can
// compare in one line. The tests share a pattern: set up the server's record or a canned answer,
// run the command through kivo, kivoWith or kivoOnTerminal, then check exit status, output text,
// the requests that arrived, the server's record and the workspace's STATE and files. Requests
// pile up until clearRequests, so a test that counts them has to clear them after its own setup.
class AppTest : public AppsFixture {
protected:
    // Flattens a record to "operation kind:id message", so a test can look for a whole entry with
    // one exact string, such as "app_publish app:9100 modified by app publish app:9110". The id is
    // read as an integer, so a record must carry a numeric one.
    std::vector<std::string> logMessages() {
        std::vector<std::string> out;
        for (const auto& rec : syncLog()) out.push_back(kivo::json::stringMember(rec, "operation") + " " +
                                                        kivo::json::stringMember(rec, "kind") + ":" +
                                                        std::to_string(rec["id"].get<std::int64_t>()) + " " +
                                                        kivo::json::stringMember(rec, "message"));
        return out;
    }
    // Gives the body of the newest matching request. When nothing matched it gives a null Value,
    // so a comparison with the expected body fails cleanly where back() on an empty list would be
    // undefined behaviour.
    Value lastBody(const std::string& method, const std::string& suffix) {
        auto reqs = requests(method, suffix);
        return reqs.empty() ? Value() : reqs.back()["body"];
    }
};

// Publishing a clone onto its original's desk: REPLACE is predicted, and the
// emulator then merges it.
TEST_F(AppTest, PublishReplaceMergesTheCloneIntoItsOriginal) {
    // The path and the STATE entry are read before the run because a successful merge removes
    // both; the checks further down need the old values.
    std::string clonePath = pathOf("app:9110");
    ASSERT_FALSE(clonePath.empty());
    Value cloneState = stateEntry("app", 9110);
    // JSON mode cannot ask the REPLACE question, so -y has to answer it up front; without it this
    // same command ends with status 2, as PublishRefusals shows.
    auto r = kivo({"--format", "json", "app", "publish", "app:9110", "--desk", "802", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The prediction is written to standard error, which leaves standard output as one JSON
    // document for jsonOut below.
    EXPECT_TRUE(contains(r.err, "-> REPLACE app:9100")) << r.err;
    // The request carried the STATE hash and no "new".
    auto sent = requests("POST", "/app/9110/publish");
    // Fatal on purpose: the next checks index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    // The guard is the version of the clone being published, not that of the original it will be
    // merged into.
    EXPECT_EQ(sent[0]["if_match"], cloneState["hash"]);
    // Compares the whole body, so an extra member such as "new" would fail here.
    EXPECT_EQ(sent[0]["body"], (Value{{"deskId", 802}}));
    // The server merged: the clone is gone, the original took its content.
    EXPECT_TRUE(server("app", 9110).is_null());
    Value original = server("app", 9100);
    EXPECT_EQ(original["body"]["nome"], "Painel Comercial v2");
    EXPECT_EQ(original["body"]["deskId"], 802);
    // The body's version is a plain number inside the app's content. It is not the record's
    // top-level version, which is what STATE keeps as its hash and what is compared further down.
    EXPECT_EQ(original["body"]["version"], 6);
    // Locally: the clone's file and STATE are gone, the original refreshed.
    EXPECT_FALSE(hasState("app", 9110));
    EXPECT_FALSE(fs::exists(ws / clonePath));
    // The hash has to be the version after the merge; with the old one, the next guarded write to
    // the original would be refused as stale.
    EXPECT_EQ(stateEntry("app", 9100)["hash"], original["version"]);
    EXPECT_TRUE(contains(readFile(ws / pathOf("app:9100")), "Painel Comercial v2"));
    Value out = jsonOut(r);
    EXPECT_EQ(out["command"], "app publish");
    EXPECT_EQ(out["status"], "success");
    // The resource is the app that survives, 9100, although the command line named 9110. The clone
    // shows up under "removed" instead.
    EXPECT_EQ(out["resource"], (Value{{"kind", "app"}, {"id", 9100}}));
    EXPECT_EQ(out["removed"][0]["id"], 9110);
    EXPECT_EQ(out["modified"][0]["id"], 9100);
    auto log = logMessages();
    // One run leaves two entries, one for each app it touched, and both name the command's
    // argument, app:9110, as the cause.
    EXPECT_NE(std::find(log.begin(), log.end(), "app_publish app:9100 modified by app publish app:9110"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "app_publish app:9110 removed by app publish app:9110"), log.end());
}

TEST_F(AppTest, PublishNewLeavesTheOriginalAlone) {
    // One publish that must not merge anything, with the exact text it prints and the reads it may
    // spend on the prediction.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::int64_t app;
        std::string explanation;
        // Reads the prediction costs: two for a clone, whose original must be located as well, one
        // when the app's own record settles the matter or lacks cloned_from, and none with --new,
        // where there is nothing to predict.
        size_t infoRequests;
    };
    // The desk number has to stay the fifth argument of each row, since the loop reads it back
    // from args[4].
    const std::vector<Case> cases{
        {"clone of an app on another desk", {"app", "publish", "app:9110", "--desk", "803"}, 9110,
         "app publish app:9110 -> NEW app on desk 803 (app:9110 is a clone of app:9100, but app:9100 is not on desk "
         "803; the original is left untouched).",
         2},
        {"not a clone", {"app", "publish", "app:9120", "--desk", "802"}, 9120,
         "app publish app:9120 -> NEW app on desk 802 (app:9120 is not a clone).", 1},
        {"older backend", {"app", "publish", "app:9130", "--desk", "802"}, 9130,
         "app publish app:9130 -> could not confirm REPLACE or NEW: the server did not report cloned_from (older "
         "backend). The server decides from its own record either way.",
         1},
        {"--new", {"app", "publish", "app:9120", "--desk", "803", "--new"}, 9120,
         "app publish app:9120 --new -> NEW app on desk 803, side by side with any existing original. Nothing is "
         "merged or removed.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an unpublished app.
        Value doc = server("app", c.app);
        // Needed because app 9120 appears in two rows: the first publishes it to desk 802, and a
        // published app would be refused in the second.
        doc["body"].erase("deskId");
        // Storing the app again moves its server version, so STATE no longer matches; the fetch on
        // the next line brings it up to date, or the publish would fail its If-Match.
        emu->putResource(kFlowTenant, "app", c.app, Value{{"header", doc["header"]}, {"body", doc["body"]}});
        ASSERT_EQ(kivo({"fetch", "app:" + std::to_string(c.app)}).status, 0);
        // Cleared after the fetch, so that the count of info reads below belongs to the publish
        // alone.
        emu->clearRequests();
        // The whole record is kept, version included, so even a rewrite of the original with equal
        // content would be noticed.
        Value before = server("app", 9100);
        // No terminal and no --force: NEW never prompts.
        auto r = kivoWith(c.args, {}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        // Equality, not a search: standard error holds the explanation and nothing else, which
        // also proves that no question was printed.
        EXPECT_EQ(r.err, c.explanation + "\n");
        EXPECT_EQ(requests("GET", "/info").size(), c.infoRequests);
        Value after = server("app", c.app);
        // Parsing the argument as JSON turns the text "803" into the number 803, the type deskId
        // has on the server.
        EXPECT_EQ(after["body"]["deskId"], kivo::json::parse(c.args[4]).value());
        EXPECT_EQ(after["body"]["_state"], "published");
        EXPECT_EQ(server("app", 9100), before);
        // STATE must follow the version made by the publish, so that a later write can use it as
        // its guard without another fetch.
        EXPECT_EQ(stateEntry("app", c.app)["hash"], after["version"]);
        EXPECT_TRUE(hasState("app", 9100));
        EXPECT_EQ(r.out, "[ok] app publish app:" + std::to_string(c.app) + "\n\nModified:\n  app:" +
                             std::to_string(c.app) + "  (" + pathOf("app:" + std::to_string(c.app)) + ")\n\n");
        // Only --new puts "new" into the expected body; the row's desk is 803, hence the literal.
        if (c.args.back() == "--new") {
            EXPECT_EQ(lastBody("POST", "/publish"), (Value{{"deskId", 803}, {"new", true}}));
        }
    }
}

TEST_F(AppTest, PublishRefusals) {
    // A publish that must be turned down. Status 2 means the command refused by itself, status 9
    // that the server did.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string err;  // the last line of standard error
    };
    // The two REPLACE rows differ in why no question can be asked, --no-input in one and JSON
    // output in the other, yet must end in the same message. The rows share one workspace, so a
    // row that got through would spoil those after it.
    const std::vector<Case> cases{
        {"no desk", {"app", "publish", "app:9120"}, 2, "Error: --desk is required"},
        {"not an app", {"app", "publish", "flow:1", "--desk", "802"}, 2,
         "Error: publish is only valid for apps; got flow"},
        {"already published", {"app", "publish", "app:9100", "--desk", "802"}, 2,
         "Error: aborted: app:9100 is already published; the server would reject this call"},
        {"REPLACE under --no-input", {"--no-input", "app", "publish", "app:9110", "--desk", "802"}, 2,
         "Error: --force (or --yes / -y) is required in non-interactive mode when publish will REPLACE an existing app"},
        {"REPLACE in JSON mode", {"--format", "json", "app", "publish", "app:9110", "--desk", "802"}, 2,
         "Error: --force (or --yes / -y) is required in non-interactive mode when publish will REPLACE an existing app"},
        {"unpublished tables", {"app", "publish", "app:9140", "--desk", "802"}, 9,
         "Error: publish app:9140: app uses unpublished tables: 7002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the check for a missing POST cannot see the request of another
        // row.
        emu->clearRequests();
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The appended line feed pins the end of the message, while text before it, such as the
        // predicted mode, is allowed.
        EXPECT_TRUE(contains(r.err, c.err + "\n")) << r.err;
        // The row with status 9 is left out because its refusal comes from the server, which has
        // to receive the POST first.
        if (c.status == 2) {
            EXPECT_TRUE(requests("POST", "").empty());
        }
    }
    // Two rows aimed a REPLACE at this clone; it must still exist on both sides after them.
    EXPECT_TRUE(hasState("app", 9110));
    EXPECT_FALSE(server("app", 9110).is_null());
}

TEST_F(AppTest, PublishGuardsOnState) {
    // Changed on the server since the last fetch: the If-Match is stale.
    Value doc = server("app", 9120);
    // Changing the record behind the command's back moves the server's version while STATE keeps
    // the older one, which is what makes the next publish stale.
    doc["body"]["descricao"] = "outra pessoa";
    emu->putResource(kFlowTenant, "app", 9120, Value{{"header", doc["header"]}, {"body", doc["body"]}});
    // Kept to show that a refused publish does not pull the other person's change into the local
    // file.
    std::string before = readFile(ws / pathOf("app:9120"));
    auto stale = kivo({"app", "publish", "app:9120", "--desk", "802"});
    EXPECT_EQ(stale.status, 9) << stale.err;
    // A missing deskId proves that the refusal came before the server applied the publish.
    EXPECT_FALSE(server("app", 9120)["body"].contains("deskId"));
    EXPECT_EQ(readFile(ws / pathOf("app:9120")), before);

    // No STATE entry: refused before any write.
    fs::remove(ws / ".kivo/state/app/9120.json");
    // The stale attempt above did send a POST, so the list has to be emptied before checking that
    // this one sends none.
    emu->clearRequests();
    auto noState = kivo({"app", "publish", "app:9120", "--desk", "802"});
    // Status 12 sets a missing STATE entry apart from a stale one, which ends with 9. Here there
    // is no hash to guard the write with, so the command stops and tells the user to fetch.
    EXPECT_EQ(noState.status, 12);
    EXPECT_TRUE(contains(noState.err, "no STATE for app:9120; run `kivo fetch` first")) << noState.err;
    EXPECT_TRUE(requests("POST", "").empty());
}

TEST_F(AppTest, PublishReplaceAsksOnATerminal) {
    // "y" alone declines: nothing is sent, success.
    auto [declinedStatus, declined, declinedErr] =
        kivoOnTerminal({"app", "publish", "app:9110", "--desk", "802"}, "Type 'yes' to confirm: ", "y\n");
    // Declining is an ordinary outcome, so the status is 0; the word "aborted" and the empty
    // request list are what tell it from a publish.
    EXPECT_EQ(declinedStatus, 0) << declined;
    EXPECT_TRUE(contains(declined, "aborted")) << declined;
    EXPECT_TRUE(requests("POST", "/publish").empty());
    EXPECT_FALSE(server("app", 9110).is_null());
    // "YES" in capitals proceeds.
    auto [acceptedStatus, accepted, acceptedErr] =
        kivoOnTerminal({"app", "publish", "app:9110", "--desk", "802"}, "Type 'yes' to confirm: ", "  YES \n");
    // The answer was "  YES " with blanks around it: it is trimmed and compared without regard to
    // case, but it has to be the whole word, as the refused "y" showed.
    EXPECT_EQ(acceptedStatus, 0) << accepted;
    // The requests were not cleared between the two runs, so a count of one also confirms that the
    // declined run sent nothing.
    EXPECT_EQ(requests("POST", "/publish").size(), 1u);
    EXPECT_TRUE(server("app", 9110).is_null());
}

// A REPLACE is confirmed by a person at a terminal only: an answer piped in
// is refused as a non-interactive run, and a terminal that gives no answer
// (Ctrl-D) refuses too; an empty line declines. Nothing is sent in any case.
TEST_F(AppTest, PublishReplaceWithoutAnAnswerSendsNothing) {
    // The clone's file and STATE are captured once, as the baseline that each attempt below is
    // compared with.
    const std::string clonePath = pathOf("app:9110");
    const std::string cloneFile = readFile(ws / clonePath);
    const std::string cloneState = readFile(ws / ".kivo/state/app/9110.json");
    const std::vector<std::string> args{"app", "publish", "app:9110", "--desk", "802"};
    // Run after each attempt: no POST of any kind has arrived, and the clone's file and STATE are
    // byte for byte what they were.
    auto unchanged = [&] {
        EXPECT_TRUE(requests("POST", "").empty());
        EXPECT_EQ(readFile(ws / clonePath), cloneFile);
        EXPECT_EQ(readFile(ws / ".kivo/state/app/9110.json"), cloneState);
    };

    emu->clearRequests();
    // The right word arrives, but through a pipe. Where the answer comes from decides, not what it
    // says, so the run ends with status 2.
    auto piped = kivoWith(args, {}, "yes\n");
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_TRUE(contains(piped.err, "--force (or --yes / -y) is required in non-interactive mode")) << piped.err;
    unchanged();

    // An answer typed at the prompt that does not confirm, with the status and text it must lead
    // to.
    struct Case {
        std::string name;
        std::string answer;
        int status;
        std::string shown;  // a part of what the terminal showed
    };
    // Byte 4 is what Ctrl-D sends; on an empty line a terminal turns it into end of input. Getting
    // no answer is an error with status 2, while an empty line is an answer that is not "yes" and
    // so declines with status 0.
    const std::vector<Case> rows{
        {"Ctrl-D", "\x04", 2,
         "no answer to the question (end of input), so nothing was done; pass --force (or --yes / -y)"},
        {"an empty line", "\n", 0, "aborted"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        emu->clearRequests();
        auto r = kivoOnTerminal(args, "Type 'yes' to confirm: ", c.answer);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
        unchanged();
    }
    EXPECT_FALSE(server("app", 9110).is_null());
}

// The prediction's reads and the write share one client: a session that
// needs a refresh whenever a client is built is refreshed once per run.
TEST_F(AppTest, PublishBuildsItsClientOnce) {
    // The test edits the saved session on disk, so the command picks it up exactly as it would a
    // real one.
    fs::path authFile = home / ".kivo" / "auth.json";
    auto session = kivo::json::parse(readFile(authFile));
    ASSERT_TRUE(session.has_value());
    // The refresh hands back the same (valid) tokens, each time about to expire.
    emu->addFault(Value{{"method", "POST"},
                        {"path", "/auth/refresh"},
                        {"status", 200},
                        {"times", -1},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"access_token", (*session)["access_token"]},
                                                 {"refresh_token", (*session)["refresh_token"]},
                                                 {"expires_in", 5}}}}}});
    // The session is turned into a record so that one member can be changed and the others are
    // written back as they were read.
    kivo::json::Record rec = kivo::json::toRecord(*session);
    // Ten seconds of remaining life are too few for the client, so it refreshes when it is built.
    // The canned answer grants just five more, so a second client would refresh again and the
    // count at the end would be 2.
    rec["expires_at"] = kivo::timefmt::formatNano(kivo::timefmt::now() + std::chrono::seconds(10));
    writeFile(authFile, kivo::json::write(rec, kivo::json::pretty()));

    auto r = kivo({"app", "publish", "app:9120", "--desk", "802"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One read for the prediction and one write for the publish: both steps really took place, so
    // the single refresh below was shared between them.
    EXPECT_EQ(requests("GET", "/app/9120/info").size(), 1u);
    EXPECT_EQ(requests("POST", "/app/9120/publish").size(), 1u);
    // This is the point of the test: building one client for the read and another for the write
    // would show up here as a second refresh.
    EXPECT_EQ(requests("POST", "/auth/refresh").size(), 1u);
}

TEST_F(AppTest, CloneCreatesTheNewAppLocally) {
    auto r = kivo({"--format", "json", "app", "clone", "app:9100", "--name", "Painel rascunho"});
    ASSERT_EQ(r.status, 0) << r.err;
    Value out = jsonOut(r);
    // The server picks the new id, so it is taken from the command's own output and the later
    // checks are built on it.
    std::int64_t id = out["resource"]["id"].get<std::int64_t>();
    EXPECT_EQ(out["command"], "app clone");
    EXPECT_EQ(out["created"][0]["id"], id);
    // The body holds the name alone; which app to copy is told by the path.
    EXPECT_EQ(lastBody("POST", "/app/9100/clone"), (Value{{"nome", "Painel rascunho"}}));
    // A clone leaves the original as it is, so there is no version to guard and If-Match is empty.
    EXPECT_EQ(requests("POST", "/app/9100/clone")[0]["if_match"], "");
    Value created = server("app", id);
    EXPECT_EQ(created["body"]["cloned_from"], 9100);
    // The new app gets its STATE entry in the same run, so it can be published next without a
    // fetch.
    EXPECT_EQ(stateEntry("app", id)["hash"], created["version"]);
    std::string path = pathOf("app:" + std::to_string(id));
    // The file name is the app's name in lower case with a hyphen for the blank, then two hyphens
    // and the id: "Painel rascunho" gives painel-rascunho--<id>.yaml.
    EXPECT_EQ(path, "apps/painel-rascunho--" + std::to_string(id) + ".yaml");
    EXPECT_TRUE(fs::exists(ws / path));
    auto log = logMessages();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "app_clone app:" + std::to_string(id) + " created by app clone app:9100"),
              log.end());

    // Without a name the body is empty and the server picks one; a missing
    // STATE entry does not matter.
    fs::remove(ws / ".kivo/state/app/9120.json");
    auto unnamed = kivo({"app", "clone", "app:9120"});
    ASSERT_EQ(unnamed.status, 0) << unnamed.err;
    // An empty object, not null: a body is still sent when no name is given.
    EXPECT_EQ(lastBody("POST", "/app/9120/clone"), Value::object());
    // The id is not known in advance, so the check stops right before it.
    EXPECT_TRUE(contains(unnamed.out, "[ok] app clone app:")) << unnamed.out;
}

TEST_F(AppTest, ChangeTableDryRunAndApply) {
    // Held for the dry runs and the refused call alike, none of which may touch the local file.
    std::string before = readFile(ws / pathOf("app:9150"));
    // Both flags are given on purpose. The dry run wins: the body checked below carries dry_run
    // and no force, so nothing can be applied.
    auto dry = kivo({"app", "change-table", "app:9150", "--from-table", "7001", "--to-table", "7101", "--dry-run",
                     "--force"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // Compared in full. Columns are matched by name, so those the target lacks are listed as
    // dangling, with the label in brackets where it differs from the name, as in "custo (Custo)".
    EXPECT_EQ(dry.out,
              "change-table app:9150 --from-table 7001 --to-table 7101 (dry-run)\n"
              "  would rewire 2 column reference(s) by name\n"
              "  would dangle 2 used column(s) absent in the target (widgets using them would break):\n"
              "    - custo (Custo)\n"
              "    - ano\n"
              "  → use a target sharing these names, or apply with --force\n");
    EXPECT_EQ(lastBody("POST", "/change-table"),
              (Value{{"from_table_id", 7001}, {"to_table_id", 7101}, {"dry_run", true}}));
    // The same dry run without --force gives the same counts, so the report does not depend on
    // that flag. The JSON form also names the label in a member of its own.
    auto dryJSON = kivo({"--format", "json", "app", "change-table", "app:9150", "--from-table", "7001", "--to-table",
                         "7101", "--dry-run"});
    Value env = jsonOut(dryJSON);
    EXPECT_EQ(env["command"], "app change-table");
    EXPECT_EQ(env["data"]["would_rewire"], 2);
    EXPECT_EQ(env["data"]["would_dangle"][0], (Value{{"column_name", "custo"}, {"label", "Custo"}}));
    EXPECT_EQ(readFile(ws / pathOf("app:9150")), before);

    // Refused by the server without --force; nothing local changes.
    auto refused = kivo({"app", "change-table", "app:9150", "--from-table", "7001", "--to-table", "7101"});
    // Status 9 marks the server's refusal. The columns it names, custo and ano, are the two the
    // dry run reported as dangling.
    EXPECT_EQ(refused.status, 9) << refused.err;
    EXPECT_TRUE(contains(refused.err, "change-table app:9150: used columns missing in table 7101: custo, ano"))
        << refused.err;
    EXPECT_EQ(readFile(ws / pathOf("app:9150")), before);

    auto applied = kivo({"app", "change-table", "app:9150", "--from-table", "7001", "--to-table", "7101", "--force"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // The list also holds both dry runs and the refused call, so the applied request is the last
    // one.
    auto sent = requests("POST", "/change-table");
    EXPECT_EQ(sent.back()["body"], (Value{{"from_table_id", 7001}, {"to_table_id", 7101}, {"force", true}}));
    // The hash itself does not matter here; a non-empty If-Match shows that the change is guarded
    // by the version from STATE.
    EXPECT_FALSE(sent.back()["if_match"].get<std::string>().empty());
    Value app = server("app", 9150);
    EXPECT_TRUE(app["body"]["config"]["tables"].contains("7101"));
    // A column reference is written as table, colon, column. The column loja exists under the same
    // name in the target, so only the table part changes, from 7001 to 7101.
    EXPECT_EQ(app["body"]["dashboards"][0]["body"]["widgets"][0]["chart"]["dimension"], "7101:loja");
    // After the change, STATE and the local file follow the server's result, so the workspace is
    // in step without a fetch.
    EXPECT_EQ(stateEntry("app", 9150)["hash"], app["version"]);
    EXPECT_TRUE(contains(readFile(ws / pathOf("app:9150")), "7101:loja"));

    // A dangling column whose label is its own name shows the name alone (ano above).
    auto usage = kivo({"app", "change-table", "app:9150", "--from-table", "7001", "--to-table", "0"});
    // Zero counts as a missing table, because an id has to be positive; the command refuses with
    // status 2 and its own message.
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "Error: --from-table and --to-table are required (positive integers)\n");
}

TEST_F(AppTest, WidgetsTable) {
    auto r = kivo({"app", "widgets", "app:9150"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A column is as wide as its longest cell or heading plus two blanks, and the last one is not
    // padded, so "#12" ends its line. The dashboard appears here by number; the next test shows a
    // name when the widget has one.
    EXPECT_EQ(r.out,
              "  ID  GUID      NOME    TYPE     DASHBOARD\n"
              "  41  w-margem  Margem  Barline  #12\n");
    // An app without widgets gets a single line of text and no heading row.
    auto none = kivo({"app", "widgets", "app:9120"});
    EXPECT_EQ(none.out, "(no widgets)\n");
    auto js = kivo({"--format", "json", "app", "widgets", "app:9100"});
    Value env = jsonOut(js);
    EXPECT_EQ(env["command"], "app widgets");
    EXPECT_EQ(env["resource"], (Value{{"kind", "app"}, {"id", 9100}}));
    EXPECT_EQ(env["data"]["app_id"], 9100);
    EXPECT_EQ(env["data"]["widgets"][1]["guid"], "w-loja");
    EXPECT_EQ(env["data"]["widgets"][1]["dashboard_nome"], "Visão geral");
    auto wrong = kivo({"app", "widgets", "deck:4001"});
    // The wrong kind of resource is a usage error, so the status is 2 and not the 9 of a server
    // refusal.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "Error: widgets is only valid for apps; got deck\n");
}

// Accented names take one column each: the columns stay aligned.
TEST_F(AppTest, WidgetsTableAlignsAccentedNames) {
    // Builds one row of the widget list. Type and dashboard are fixed, so the rows differ only in
    // the columns whose width is being tested.
    auto widget = [](std::int64_t id, const std::string& guid, const std::string& nome) {
        return Value{{"id", id}, {"guid", guid}, {"nome", nome}, {"type", "Kpi"}, {"dashboard_id", 12},
                     {"dashboard_nome", "Visão"}};
    };
    // The canned names make bytes and characters differ: in UTF-8 "Ação de venda" takes 15 bytes
    // for 13 characters. Padding by bytes would shift the columns after it.
    emu->addFault(Value{{"method", "GET"}, {"path", "/app/9150/widgets"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"app_id", 9150},
                                                 {"widgets", Value::array({widget(1, "w-região", "Região"),
                                                                           widget(22, "w-acao", "Ação de venda"),
                                                                           widget(3, "w-x", "Total")})}}}}}});
    auto r = kivo({"app", "widgets", "app:9150"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name column is 13 characters plus two blanks, so TYPE starts 15 places after NOME.
    EXPECT_EQ(r.out,
              "  ID  GUID      NOME           TYPE  DASHBOARD\n"
              "  1   w-região  Região         Kpi   Visão\n"
              "  22  w-acao    Ação de venda  Kpi   Visão\n"
              "  3   w-x       Total          Kpi   Visão\n");
    // Rows of a query too.
    emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/query"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"sql", ""}, {"count", 2},
                                                 {"rows", Value::array({Value{{"loja", "Região"}, {"n", 1}},
                                                                        Value{{"loja", "Norte"}, {"n", 2}}})}}}}}});
    auto q = kivo({"app", "query", "app:9100", "--fields", "loja:AGP"});
    ASSERT_EQ(q.status, 0) << q.err;
    // "Região" takes six places and gets a rule of six strokes. The SQL in the answer is empty, so
    // its section is left out and the output begins with the rows.
    EXPECT_EQ(q.out, "Rows (2):\n  loja    n\n  ──────  ─\n  Região  1\n  Norte   2\n");
}

TEST_F(AppTest, OpenHandsTheExactURLToTheHandler) {
    // The address holds blanks, quotes, backquotes and $(...), which a shell would split or
    // expand. It must reach the handler as one argument, unchanged.
    const std::string url = "https://bi.example/a;b $(touch pwned) 'q' \"d\" `id` x";
    fs::path bin = makeHandler();
    auto r = kivoWith({"app", "open", "app:9120"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Opened app:9120 in your browser.\n");
    EXPECT_EQ(handlerArgs(), std::vector<std::string>{url});
    // This file would appear if a shell had run the touch command inside the address.
    EXPECT_FALSE(fs::exists(ws / "pwned"));

    // No handler on PATH: a warning, the URL, success.
    fs::create_directories(tmp.path() / "empty");
    auto none = kivoWith({"app", "open", "app:9100"}, {{"PATH", (tmp.path() / "empty").string()}});
    EXPECT_EQ(none.status, 0) << none.err;
    // The URL goes to standard output and the warning to standard error, so the URL can still be
    // piped or copied on its own.
    EXPECT_EQ(none.out, "https://bi.talix.example/t/101/app/9100\n");
    // The reason in brackets depends on the system, so the text before and after it is checked
    // separately.
    EXPECT_TRUE(contains(none.err, "warning: could not open browser (")) << none.err;
    EXPECT_TRUE(contains(none.err, "); URL printed below\n")) << none.err;

    // A URL that is not http(s) is never handed on.
    fs::remove(tmp.path() / "handler.log");
    // The handler is on PATH this time, so a missing handler cannot explain the result: it is the
    // file: scheme that prevents the launch.
    auto file = kivoWith({"app", "open", "app:9130"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, "file:///etc/passwd\n");
    EXPECT_TRUE(contains(file.err, "warning: could not open browser")) << file.err;
    EXPECT_TRUE(handlerArgs(false).empty());

    // --no-browser and JSON print the URL and start nothing.
    auto printed = kivoWith({"app", "open", "app:9100", "--no-browser"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(printed.out, "https://bi.talix.example/t/101/app/9100\n");
    auto js = kivoWith({"--format", "json", "app", "open", "app:9100"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    Value env = jsonOut(js);
    EXPECT_EQ(env["command"], "app open");
    EXPECT_EQ(env["data"], (Value{{"url", "https://bi.talix.example/t/101/app/9100"}}));
    // The log was last removed before the file: case, so this check covers both runs above.
    EXPECT_TRUE(handlerArgs(false).empty());
}

TEST_F(AppTest, QueryTextAndJSON) {
    // The second filter, "ano:eq", has no value and is left out of the request; the query still
    // succeeds.
    auto r = kivo({"app", "query", "app:9100", "--fields", "loja:AGP,valor:SUM", "--order-by", "valor:desc",
                   "--filter", "ano:eq:2025", "--filter", "ano:eq", "--limit", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The filter's value stays text, "2025", while the limit becomes a number. The direction is
    // sent in capitals although "desc" was typed.
    EXPECT_EQ(lastBody("POST", "/app/9100/query"),
              (Value{{"fields", {"loja:AGP", "valor:SUM"}},
                     {"filters", Value::array({Value{{"column_id", "ano"}, {"op", "eq"}, {"value", "2025"}}})},
                     {"orderBy", Value::array({Value{{"column_id", "valor"}, {"direction", "DESC"}}})},
                     {"limit", 3},
                     {"sql_only", false}}));
    // The last column is padded here, unlike in the widgets table: "160" gets six blanks to fill
    // the nine places of "sum_valor". The SQL lines are indented by two.
    EXPECT_EQ(r.out,
              "SQL:\n"
              "  SELECT loja, SUM(valor) AS sum_valor\n"
              "  FROM app_9100_dataset\n"
              "  WHERE ano = '2025'\n"
              "  GROUP BY loja\n"
              "  ORDER BY sum_valor DESC\n"
              "  LIMIT 3\n"
              "\n"
              "Rows (3):\n"
              "  loja    sum_valor\n"
              "  ──────  ─────────\n"
              "  Centro  160      \n"
              "  Norte   80       \n"
              "  Sul     40       \n");

    auto sqlOnly = kivo({"app", "query", "app:9100", "--fields", "valor:SUM", "--sql-only"});
    // Without --limit the query asks for 500 rows. With --sql-only the section for rows is left
    // out altogether.
    EXPECT_EQ(sqlOnly.out, "SQL:\n  SELECT SUM(valor) AS sum_valor\n  FROM app_9100_dataset\n  LIMIT 500\n\n");
    // Unused filters and ordering are sent as empty arrays, not dropped from the body.
    EXPECT_EQ(lastBody("POST", "/query")["filters"], Value::array());
    EXPECT_EQ(lastBody("POST", "/query")["orderBy"], Value::array());

    auto js = kivo({"--format", "json", "app", "query", "app:9100", "--fields", "nota:AGP", "--order-by", "nota"});
    Value env = jsonOut(js);
    EXPECT_EQ(env["command"], "app query");
    EXPECT_EQ(env["data"]["count"], 2);
    // In JSON a missing value stays null; the text table writes "(null)" for it instead.
    EXPECT_EQ(env["data"]["rows"], (Value::array({Value{{"nota", nullptr}}, Value{{"nota", "devolvido"}}})));
    // An --order-by without a direction is sent as ascending.
    EXPECT_EQ(lastBody("POST", "/query")["orderBy"][0]["direction"], "ASC");

    auto missing = kivo({"app", "query", "app:9100"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Error: --fields is required (e.g. --fields 12345:SUM)\n");
    auto refused = kivo({"app", "query", "app:9100", "--fields", "nada:SUM"});
    // The column name is not checked locally: the query goes out and the server's refusal gives
    // status 9, while the missing --fields above was caught with status 2.
    EXPECT_EQ(refused.status, 9);
    EXPECT_EQ(refused.err, "Error: query app:9100: unknown column nada\n");
}

TEST_F(AppTest, QueryWithoutRowsAndWithLaterColumns) {
    // No row matches, so there are no keys to build headings from, and a placeholder line takes
    // the place of the table.
    auto none = kivo({"app", "query", "app:9100", "--fields", "loja:AGP", "--filter", "ano:gt:2030"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(contains(none.out, "\nRows (0):\n  (no rows)\n")) << none.out;
    // Keys only later rows have come after the first row's, "(null)" where absent.
    auto later = kivo({"app", "query", "app:9100", "--fields", "id:AGP,nota:AGP", "--filter", "loja:eq:Leste"});
    EXPECT_TRUE(contains(later.out, "  id  nota     \n  ──  ─────────\n  8   (null)   \n  9   devolvido\n"))
        << later.out;
}

// Column names and cells come from the server: shown escaped, aligned by
// what is shown.
TEST_F(AppTest, QueryRowsEscapeServerText) {
    // The same text serves as column name and as cell, so heading and value both pass through the
    // escaping.
    emu->addFault(Value{{"method", "POST"},
                        {"path", "/app/9100/query"},
                        {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"sql", ""},
                                                 {"count", 1},
                                                 {"rows", Value::array({Value{{kHostileText, kHostileText},
                                                                              {"n", 1}}})}}}}}});
    auto r = kivo({"app", "query", "app:9100", "--fields", "loja:AGP"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A broad check before the exact one: whatever the layout, no raw control character may reach
    // the terminal.
    EXPECT_FALSE(hasRawControls(r.out)) << r.out;
    // The rule has one stroke for each byte of the escaped text. It is built in a loop because the
    // stroke takes several bytes in UTF-8, so a string of n copies of one char cannot hold it.
    std::string rule;
    for (size_t i = 0; i < kHostileShown.size(); ++i) rule += "─";
    EXPECT_EQ(r.out, "Rows (1):\n"
                     "  " + kHostileShown + "  n\n"
                     "  " + rule + "  ─\n"
                     "  " + kHostileShown + "  1\n");
}

// SQL is shown as it runs: tabs and line feeds stay (copied, it still
// runs); what can drive the terminal is escaped.
TEST_F(AppTest, SqlIsShownAsItRuns) {
    // Mixes what must survive, tabs and line feeds, with what must not: a carriage return before a
    // line feed and the hostile text inside a literal.
    const std::string sql = "SELECT\tloja,\n\tSUM(valor)\nFROM t\r\nWHERE nota = '" + kHostileText + "'";
    // The carriage return is shown as a backslash and an r, and the line feed after it still
    // breaks the line.
    const std::string shownTail = "FROM t\\r\n";
    // The rows are null here, not an empty array; with --sql-only the output must cope with that
    // and show just the SQL.
    emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/query"}, {"status", 200},
                        {"body", Value{{"status", "ok"}, {"data", {{"sql", sql}, {"count", 0}, {"rows", nullptr}}}}}});
    auto q = kivo({"app", "query", "app:9100", "--fields", "loja:AGP", "--sql-only"});
    ASSERT_EQ(q.status, 0) << q.err;
    // Each SQL line gets two blanks in front of it and keeps its own tab after them.
    EXPECT_EQ(q.out, "SQL:\n  SELECT\tloja,\n  \tSUM(valor)\n  " + shownTail + "  WHERE nota = '" + kHostileShown +
                         "'\n\n");
    // The SQL ends in a line feed here, which must not add an empty line to the preview.
    Value widget{{"widget_id", 2}, {"type", "Barline"}, {"nome", "Lojas"}, {"status", "ok"}, {"sql", sql + "\n"}};
    emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/dashboard-preview"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"dashboard_id", 9201}, {"dashboard_nome", "V"}, {"widget_count", 1},
                                                 {"widgets", Value::array({widget})}}}}}});
    auto p = kivo({"app", "dashboard-preview", "app:9100", "--debug-sql"});
    ASSERT_EQ(p.status, 0) << p.err;
    // Later SQL lines are indented by 11 blanks, six for the block and five for "SQL: ", so they
    // line up under the first.
    EXPECT_EQ(p.out, "dashboard 9201 (\"V\") — 1 widget(s)\n\n"
                     "  [ok] Barline #2      Lojas\n"
                     "      SQL: SELECT\tloja,\n"
                     "           \tSUM(valor)\n"
                     "           " + shownTail +
                     "           WHERE nota = '" + kHostileShown + "'\n\n");
}

TEST_F(AppTest, DashboardPreview) {
    auto r = kivo({"app", "dashboard-preview", "app:9100", "--debug-sql", "--filter", "ano:gt:2000"});
    // The preview holds a widget that fails and one that cannot be previewed, yet the run
    // succeeds: trouble in a widget is reported in its own entry.
    ASSERT_EQ(r.status, 0) << r.err;
    Value body = lastBody("POST", "/dashboard-preview");
    // No dashboard or widget was chosen, so neither id is in the body. The member is called
    // "filter" here, where the query command sends "filters".
    EXPECT_EQ(body, (Value{{"limit", 500},
                           {"sql_only", false},
                           {"debug", true},
                           {"filter", Value::array({Value{{"column_id", "ano"}, {"op", "gt"}, {"value", "2000"}}})}}));
    EXPECT_TRUE(contains(r.out, "dashboard 9201 (\"Visão geral\") — 5 widget(s)\n\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  [ok] Barline #2      Lojas\n      dataSource: table:7001\n      SQL: SELECT loja"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  [skip] Svelte #5      Custom\n      Svelte widgets are not previewable")) << r.out;
    EXPECT_TRUE(contains(r.out, "  [!] Pie #6      Quebrado\n      dataSource: table:7001\n      unknown column produto\n"))
        << r.out;
    // Nine rows: five shown, then the rest counted.
    EXPECT_TRUE(contains(r.out, "      rows (9):\n        map[id:1 valor:100]\n")) << r.out;
    // Rows are cut after the fifth, so nine rows leave 9 - 5 = 4 for the closing count.
    EXPECT_TRUE(contains(r.out, "        map[id:5 valor:60]\n        ... (4 more)\n\n")) << r.out;

    auto js = kivo({"--format", "json", "app", "dashboard-preview", "app:9100", "--dashboard", "9201", "--widget", "2",
                    "--sql-only"});
    Value env = jsonOut(js);
    EXPECT_EQ(env["command"], "app dashboard-preview");
    EXPECT_EQ(env["data"]["widget_count"], 1);
    EXPECT_EQ(env["data"]["widgets"][0]["status"], "ok");
    // The widget succeeded, so the missing rows come from --sql-only and not from an error.
    EXPECT_FALSE(env["data"]["widgets"][0].contains("rows"));
    // Without --debug-sql and --filter, "debug" and "filter" are left out of the body, while the
    // default limit of 500 is still sent.
    EXPECT_EQ(lastBody("POST", "/dashboard-preview"),
              (Value{{"limit", 500}, {"sql_only", true}, {"dashboard_id", 9201}, {"widget_id", 2}}));
}

// The first bytes of a file.
std::string head(const fs::path& p, size_t n) { return readFile(p).substr(0, n); }
// Gives the nine permission bits without the file type. It follows links, so a link reports its
// target's mode. The struct starts zeroed, so a failed stat yields 0, which none of the expected
// modes equal.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(AppTest, ExportsLandAsRealFiles) {
    // Fifteen minutes is the longest timeout accepted, sent as 15 * 60 = 900 seconds. Landscape
    // has to be switched off explicitly, as it is on by default in the PDF case below.
    auto dash = kivo({"--format", "json", "app", "export", "app:9100", "--timeout", "15m", "--landscape=false"});
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(lastBody("POST", "/app/9100/export"),
              (Value{{"format", "png"}, {"dark_theme", false}, {"landscape", false}, {"timeout", 900}}));
    fs::path saved = ws / "painel-comercial-9201.png";
    // These eight bytes open a PNG file, so finding them shows that the Base64 text was decoded
    // before it was written.
    EXPECT_EQ(head(saved, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(modeOf(saved), 0644u);
    Value out = jsonOut(dash);
    EXPECT_EQ(out["command"], "app export");
    EXPECT_EQ(out["resource"], (Value{{"kind", "app"}, {"id", 9100}, {"path", "./painel-comercial-9201.png"}}));
    // The created entry repeats the resource, path included.
    EXPECT_EQ(out["created"][0], out["resource"]);
    // The byte count is compared with the file on disk, so it has to be the decoded size and not
    // the length of the Base64 text.
    EXPECT_EQ(out["details"], (Value{{"format", "png"}, {"bytes", fs::file_size(saved)},
                                     {"filename", "painel-comercial-9201.png"}}));

    fs::create_directories(ws / "out");
    // The timeout is sent in whole seconds with the fraction cut off: 1500ms becomes 1, not 2. The
    // folder was made beforehand, since a missing one is a write failure.
    auto pdf = kivo({"app", "export", "app:9100", "--image-format", "pdf", "--dashboard", "9202", "--output",
                "out/estoque.pdf", "--timeout", "1500ms", "--dark-theme"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(head(ws / "out/estoque.pdf", 5), "%PDF-");
    EXPECT_EQ(lastBody("POST", "/export"), (Value{{"format", "pdf"}, {"dark_theme", true}, {"landscape", true},
                                                  {"timeout", 1}, {"dashboard_id", 9202}}));
    // A path from --output is shown as it was typed, while a name from the server is shown with
    // "./" in front.
    EXPECT_EQ(pdf.out, "[ok] app export app:9100  (out/estoque.pdf)\n\nCreated:\n  app:9100  (out/estoque.pdf)\n\n");

    auto svg = kivo({"app", "export", "app:9100", "--image-format", "svg", "--output", "d.svg"});
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(head(ws / "d.svg", 4), "<svg");

    // One minute over the limit is refused with status 2. The message prints the parsed duration,
    // so "16m" comes back as 16m0s.
    auto tooLong = kivo({"app", "export", "app:9100", "--timeout", "16m"});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(tooLong.err, "Error: --timeout maximum is 15m; got 16m0s\n");
}

TEST_F(AppTest, ExportFileNamesFromTheServer) {
    // A folder part is dropped; a name that reduces to ".." is refused.
    Value doc = server("app", 9120);
    // Gives the app one dashboard without widgets for the export to work on; app 9130 gets its own
    // below.
    doc["body"]["dashboards"] = Value::array({Value{{"header", {{"kind", "app-dashboard"}, {"id", 9301}}},
                                                    {"body", {{"nome", "Um"}, {"widgets", Value::array()}}}}});
    emu->putResource(kFlowTenant, "app", 9120, Value{{"header", doc["header"]}, {"body", doc["body"]}});
    doc = server("app", 9130);
    doc["body"]["dashboards"] = Value::array({Value{{"header", {{"kind", "app-dashboard"}, {"id", 9302}}},
                                                    {"body", {{"nome", "Dois"}, {"widgets", Value::array()}}}}});
    emu->putResource(kFlowTenant, "app", 9130, Value{{"header", doc["header"]}, {"body", doc["body"]}});

    auto ok = kivo({"app", "export", "app:9120"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The file lands directly in the workspace, and the next check shows that no folder was made
    // for it.
    EXPECT_EQ(head(ws / "dash.png", 4), "\x89PNG");
    EXPECT_FALSE(fs::exists(ws / "reports"));

    auto refused = kivo({"app", "export", "app:9130"});
    // Once the folder part of "reports/.." is dropped, ".." is left, which names a folder and
    // cannot hold the export.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: server suggested the file name \"reports/..\", which names no file in the current folder; pass "
              "--output\n");
    // With --output the server's suggestion is not used, so the same app exports without trouble.
    auto withOutput = kivo({"app", "export", "app:9130", "--output", "dois.png"});
    EXPECT_EQ(withOutput.status, 0) << withOutput.err;
}

TEST_F(AppTest, ExportDecodingFailureWritesNothing) {
    // The canned answer suggests this very name, so the test can tell whether a failed run touched
    // an existing file.
    writeFile(ws / "keep.png", "old export");
    emu->addFault(Value{{"method", "POST"},
                        {"path", "/app/9100/export"},
                        {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"format", "png"}, {"filename", "keep.png"}, {"base64", "iVBOR!!"}}}}}});
    auto r = kivo({"app", "export", "app:9100"});
    EXPECT_EQ(r.status, 1);
    // In "iVBOR!!" the five letters fill positions 0 to 4, so the first bad byte is at 5. Decoding
    // fails before the existing keep.png is complained about.
    EXPECT_TRUE(contains(r.err, "Error: decode base64 from server: illegal base64 data at input byte 5")) << r.err;
    EXPECT_EQ(readFile(ws / "keep.png"), "old export");
    // A temporary file left behind would carry .tmp in its name. The listing covers the top level
    // of the workspace, where this export would have been written.
    for (const auto& e : fs::directory_iterator(ws)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }

    // A write failure names the path; no partial file is left.
    auto unwritable = kivo({"app", "export", "app:9100", "--output", "nope/x.png"});
    EXPECT_EQ(unwritable.status, 1);
    // The folder nope does not exist and is not created for the user. The system's reason after
    // the colon varies, so it is not compared.
    EXPECT_TRUE(contains(unwritable.err, "Error: write nope/x.png: ")) << unwritable.err;
}

// An export answer as a server sends it, with the given file name and Base64 member.
Value exportAnswer(const std::string& filename, const Value& base64) {
    // The Base64 member is taken as a Value, not a string, so that a test can put a number, null
    // or an array in its place. The answer carries the app and widget ids and serves both export
    // commands.
    return Value{{"status", "ok"},
                 {"data", {{"app_id", 9100}, {"widget_id", 2}, {"format", "png"}, {"filename", filename},
                           {"base64", base64}}}};
}

// What a FIFO's reader got: everything written until the writer closed it,
// or until the run ended without ever opening it.
class FifoReader {
public:
    // Without O_NONBLOCK this open would wait for a writer that does not exist yet. With the read
    // end already open, the command can open the FIFO for writing at once. O_CLOEXEC keeps the
    // descriptor out of the programs the test starts.
    explicit FifoReader(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        // A non-fatal check, because the fatal ones return from the function and cannot be used in
        // a constructor.
        EXPECT_GE(fd_, 0);
        // Reading goes on in the background while the command runs; a pipe holds a limited amount,
        // so a large export would otherwise block the writer for good.
        thread_ = std::thread([this] {
            bool opened = false;  // a writer came (Linux signals its leaving with POLLHUP)
            for (;;) {
                pollfd pfd{fd_, POLLIN, 0};
                // The wait is limited to 50 ms so that the loop notices ended_ even if no writer
                // ever comes.
                int n = ::poll(&pfd, 1, 50);
                // Data is taken before a hang-up is considered, since both flags can be set
                // together when the writer has closed with bytes still in the pipe.
                if (n > 0 && (pfd.revents & POLLIN)) {
                    char buf[4096];
                    ssize_t got = ::read(fd_, buf, sizeof buf);
                    if (got > 0) {
                        data_.append(buf, static_cast<size_t>(got));
                        opened = true;
                        continue;
                    }
                }
                // Covers a writer that opened and closed without sending anything, for which no
                // read ever returned data.
                if (n > 0 && (pfd.revents & POLLHUP)) opened = true;
                // Two ways out: a writer came and left with nothing more to read, or the run has
                // ended and 50 ms passed without an event. Before the first writer, poll just
                // times out, so the loop keeps waiting.
                if ((opened && n > 0 && !(pfd.revents & POLLIN)) || (ended_ && n == 0)) return;
            }
        });
    }
    // Makes an early return from a failed assertion harmless: destroying a std::thread that is
    // still joinable would end the whole test program.
    ~FifoReader() { finish(); }
    // Waits for the reader once the run has ended; gives what it read.
    const std::string& finish() {
        // The order matters. The flag lets the loop stop, the join waits until it has, and only
        // then is the descriptor closed, so the thread never polls a closed one. A second call,
        // from the destructor, finds nothing left to do. The returned reference lives as long as
        // the reader.
        ended_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return data_;
    }

private:
    int fd_;
    // Atomic because the test's thread sets it while the reading thread checks it.
    std::atomic<bool> ended_{false};
    // Belongs to the reading thread until the join in finish; reading it after that needs no lock.
    std::string data_;
    std::thread thread_;
};

// Uses lstat, so a link that points to a device does not count; a path that cannot be examined
// gives false.
bool isCharDevice(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A file name the server suggests never replaces a file, whichever export
// and wherever it runs: here a WORKING file, from inside its folder.
TEST_F(AppTest, ServerNamedExportsNeverReplaceAFile) {
    ASSERT_FALSE(pathOf("app:9100").empty());
    fs::path folder = (ws / pathOf("app:9100")).parent_path();
    // The bare name is what the canned answer will suggest, and the command runs inside that
    // folder, so the suggestion points straight at the WORKING file.
    std::string working = fs::path(pathOf("app:9100")).filename().string();
    const std::string before = readFile(folder / working);
    // A valid image text, so that decoding succeeds and the name is the one reason left to refuse.
    const std::string png = kivo::base64::encode(std::string("\x89PNG\r\n\x1a\n", 8));
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    // The two export commands use different endpoints, and the rule has to hold for both.
    const std::vector<Case> cases{
        {{"app", "export", "app:9100"}, "/app/9100/export"},
        {{"app", "export-widget", "app:9100", "--dashboard", "9201", "--widget", "2"}, "/app/9100/export-widget"},
    };
    for (const auto& c : cases) {
        emu->addFault(Value{{"method", "POST"}, {"path", c.path}, {"status", 200}, {"body", exportAnswer(working, png)}});
        // The second argument makes the command run in the WORKING file's folder instead of the
        // workspace root.
        auto r = kivo(c.args, folder);
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, "Error: ./" + working +
                             " already exists; a file name suggested by the server never replaces a file: pass "
                             "--output to choose where the export goes\n")
            << c.path;
        EXPECT_EQ(readFile(folder / working), before) << c.path;
        // Looks beside the WORKING file, where a temporary file for this name would have been put.
        for (const auto& e : fs::directory_iterator(folder)) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
    // Anything at the name counts, a dangling link too.
    fs::create_symlink(ws / "nowhere", ws / "painel-comercial-9201.png");
    auto link = kivo({"app", "export", "app:9100"});
    EXPECT_EQ(link.status, 1);
    // The link itself is examined, because asking whether a dangling link exists follows it and
    // answers no. The next check shows that nothing was written through it either.
    EXPECT_TRUE(fs::is_symlink(ws / "painel-comercial-9201.png"));
    EXPECT_FALSE(fs::exists(ws / "nowhere"));
}

// --output replaces a regular file (keeping its permissions) and writes
// through to what must not be replaced: a FIFO, a device, a link's target.
TEST_F(AppTest, ExportOutputKeepsWhatItWritesTo) {
    const std::string magic("\x89PNG\r\n\x1a\n", 8);
    // A private file stays private.
    writeFile(ws / "private.png", "old");
    fs::permissions(ws / "private.png", fs::perms(0600));
    // Here the file may be replaced: the user chose the name with --output, not the server.
    auto priv = kivo({"app", "export", "app:9100", "--output", "private.png"});
    ASSERT_EQ(priv.status, 0) << priv.err;
    EXPECT_EQ(head(ws / "private.png", 8), magic);
    // Replacing the file with a freshly made one would give 0644, the mode seen for new exports,
    // and open it to other users.
    EXPECT_EQ(modeOf(ws / "private.png"), 0600u);

    // A link stays a link; the file it points to gets the export, with its mode.
    writeFile(ws / "real.png", "old");
    fs::permissions(ws / "real.png", fs::perms(0640));
    fs::create_symlink("real.png", ws / "link.png");
    // The link's target is the relative name real.png, which counts from the link's own folder.
    // The write has to go there and not put a regular file where the link was.
    auto link = kivo({"app", "export", "app:9100", "--output", "link.png"});
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(fs::is_symlink(ws / "link.png"));
    EXPECT_EQ(head(ws / "real.png", 8), magic);
    EXPECT_EQ(modeOf(ws / "real.png"), 0640u);

    // A FIFO's reader gets the bytes; the FIFO stays.
    ASSERT_EQ(::mkfifo((ws / "pipe").c_str(), 0644), 0);
    // Must exist before the command starts, since opening a FIFO for writing waits until someone
    // has it open for reading.
    FifoReader reader(ws / "pipe");
    auto fifo = kivo({"app", "export", "app:9100", "--output", "pipe"});
    // Called before the status is checked, so the thread has stopped and the data is complete
    // whether or not the run succeeded.
    const std::string& piped = reader.finish();
    ASSERT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_TRUE(fs::is_fifo(ws / "pipe"));
    EXPECT_EQ(piped.substr(0, 8), magic);

    // A device is written through: /dev/null where it cannot be replaced
    // anyway, a node of the same device here when the tests run as root
    // (where a rename over /dev/null itself would succeed).
    fs::path null = "/dev/null";
    if (::geteuid() == 0) {
        null = ws / "null";
        // On Linux, major 1 and minor 3 is the null device. Making a node takes privileges, which
        // is why this branch is for root alone.
        ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    auto dev = kivo({"app", "export", "app:9100", "--output", null.string()});
    ASSERT_EQ(dev.status, 0) << dev.err;
    // Had the export been moved over the node, a regular file would be here now.
    EXPECT_TRUE(isCharDevice(null));
    // Standard output through a link, as /dev/stdout is (a link of its own
    // here, for the same reason).
    fs::create_symlink("/proc/self/fd/1", ws / "stdout");
    // /proc/self is resolved by the process that opens it, so the link leads to the command's own
    // standard output, which the test captures.
    auto stdoutDev = kivo({"app", "export", "app:9100", "--output", "stdout"});
    ASSERT_EQ(stdoutDev.status, 0) << stdoutDev.err;
    // Only the first eight bytes are compared, so whatever the command prints after the image does
    // not matter.
    EXPECT_EQ(stdoutDev.out.substr(0, 8), magic);
    EXPECT_TRUE(fs::is_symlink(ws / "stdout"));

    // A folder is refused, and nothing is left beside it.
    fs::create_directories(ws / "out");
    auto folder = kivo({"app", "export", "app:9100", "--output", "out"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Error: write out: out is a folder\n");
    // The folder must also be empty inside, so the export was not saved in it under another name.
    EXPECT_TRUE(fs::is_empty(ws / "out"));
}

// A file name with a NUL byte, and an answer whose Base64 is not text, are
// refused and leave no file.
TEST_F(AppTest, ExportAnswersThatNameNoFileAreRefused) {
    const std::string png = kivo::base64::encode(std::string("\x89PNG\r\n\x1a\n", 8));
    // The length 7 is spelled out because a string built from the bare literal would stop at the
    // NUL and hold just "nul".
    emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/export"}, {"status", 200},
                        {"body", exportAnswer(std::string("nul\0.sh", 7), png)}});
    auto nul = kivo({"app", "export", "app:9100"});
    EXPECT_EQ(nul.status, 1);
    // The NUL is printed as \x00, so the message shows the full name that was refused.
    EXPECT_EQ(nul.err, "Error: server suggested the file name \"nul\\x00.sh\", which names no file in the current "
                       "folder; pass --output\n");
    // System calls read a path up to its first NUL, so a name passed on unchecked would have
    // created this file.
    EXPECT_FALSE(fs::exists(ws / "nul"));

    writeFile(ws / "keep.png", "old export");
    // A number, null and an array; the array holds valid Base64, which must not be dug out of it.
    for (const Value& notText : {Value(12), Value(), Value::array({png})}) {
        emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/export"}, {"status", 200},
                            {"body", exportAnswer("fresh.png", notText)}});
        auto r = kivo({"app", "export", "app:9100"});
        EXPECT_EQ(r.status, 1) << notText.dump();
        EXPECT_EQ(r.err, "Error: decode base64 from server: the answer holds no base64 text\n") << notText.dump();
        // The name fresh.png is free, so it was the answer's content that stopped the export, and
        // no empty file was left.
        EXPECT_FALSE(fs::exists(ws / "fresh.png"));
        emu->addFault(Value{{"method", "POST"}, {"path", "/app/9100/export-widget"}, {"status", 200},
                            {"body", exportAnswer("fresh.png", notText)}});
        // With --output an existing file may be replaced, so keep.png survives only because the
        // answer is rejected before the file is opened or moved.
        auto w = kivo({"app", "export-widget", "app:9100", "--dashboard", "9201", "--widget", "2", "--output",
                       "keep.png"});
        EXPECT_EQ(w.status, 1) << notText.dump();
        // The wording differs between the two commands: this one says "decode base64:", the
        // dashboard export "decode base64 from server:".
        EXPECT_EQ(w.err, "Error: decode base64: the answer holds no base64 text\n") << notText.dump();
        EXPECT_EQ(readFile(ws / "keep.png"), "old export");
    }
}

TEST_F(AppTest, ExportWidget) {
    auto usage = kivo({"app", "export-widget", "app:9100", "--widget", "2"});
    // The command got --widget without --dashboard; a widget export needs both, and one message
    // covers either being absent.
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "Error: --dashboard and --widget are required\n");
    auto r = kivo({"--format", "json", "app", "export-widget", "app:9100", "--dashboard", "9201", "--widget", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike the dashboard export, the body has no landscape or timeout member.
    EXPECT_EQ(lastBody("POST", "/export-widget"),
              (Value{{"dashboard_id", 9201}, {"widget_id", 2}, {"format", "png"}, {"dark_theme", false}}));
    fs::path saved = ws / "painel-comercial-widget-2.png";
    EXPECT_EQ(head(saved, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(modeOf(saved), 0644u);
    Value out = jsonOut(r);
    EXPECT_EQ(out["command"], "app export-widget");
    // The resource is the widget itself, by its own id; the app and dashboard it belongs to are
    // found in the details.
    EXPECT_EQ(out["resource"], (Value{{"kind", "widget"}, {"id", 2}, {"path", "./painel-comercial-widget-2.png"}}));
    EXPECT_EQ(out["details"], (Value{{"app_id", 9100}, {"dashboard_id", 9201}, {"widget_id", 2}, {"format", "png"},
                                     {"bytes", fs::file_size(saved)}}));
    auto wrongFormat = kivo({"app", "export-widget", "app:9100", "--dashboard", "9201", "--widget", "2",
                             "--image-format", "svg"});
    // The widget export passes svg on and the server refuses it, hence 9; the dashboard export
    // accepts the same format.
    EXPECT_EQ(wrongFormat.status, 9);
}

}  // namespace
