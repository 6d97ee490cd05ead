// The kind table: the lists and lookups read from it give what the engine,
// the messages and the workspace layout rely on, and every row is coherent.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kinds/kinds.hpp"
#include "lint/lint.hpp"

using namespace kivo;
using namespace kivo::kinds;
using Names = std::vector<std::string>;

namespace {

// The names of the rows that pass keep, in table order.
template <class Keep>
Names rowsWhere(Keep keep) {
    Names out;
    for (const auto& k : all()) {
        // emplace_back builds an owned std::string from the row's name, so the result can be
        // compared directly with a literal Names list.
        if (keep(k)) out.emplace_back(k.name);
    }
    return out;
}

}  // namespace

// Whole vectors are compared, so these checks fix both membership and order: a kind added to the
// table, dropped or moved shows up here even when the set of names still looks right.
TEST(KindTable, ListsInTheirOrder) {
    // This list is alphabetical, unlike the ones below, and it holds app-dashboard and desk, which
    // appear in none of the others: a kind can have a schema without being synced or mirrored.
    EXPECT_EQ(schemaKinds(), (Names{"agent", "app", "app-dashboard", "bi-desk", "credential", "deck", "desk",
                                    "dw-desk", "flow", "presentation", "schedule", "table", "variables"}));
    // init and fetch visit the kinds in this order.
    EXPECT_EQ(syncKinds(), (Names{"flow", "table", "app", "credential", "dw-desk", "bi-desk", "schedule", "agent",
                                  "deck", "presentation"}));
    // The ten kinds of syncKinds in the same order, with variables added at the end. It is a
    // singleton, so it has no place in the numbered fetch order checked by the last test.
    EXPECT_EQ(fetchedKinds(), (Names{"flow", "table", "app", "credential", "dw-desk", "bi-desk", "schedule", "agent",
                                     "deck", "presentation", "variables"}));
    // The same eleven kinds as fetchedKinds in another order: schedule and agent come before the
    // two desks here and after them there, so one list cannot stand in for the other.
    EXPECT_EQ(mirroredKinds(), (Names{"flow", "table", "app", "credential", "schedule", "agent", "dw-desk", "bi-desk",
                                      "deck", "presentation", "variables"}));
    // The text follows the order of mirroredKinds but leaves variables out.
    EXPECT_EQ(validKindsText(), "flow, table, app, credential, schedule, agent, dw-desk, bi-desk, deck, presentation");
    // The embedded schema files and the rows that say they have one agree.
    EXPECT_EQ(schemaKinds(), lint::supportedKinds());
}

TEST(KindTable, NamesFoldersAndPaths) {
    // The file column is what workingPath gives for slug "s" and id 7: folder, slug, two dashes,
    // id, as in "flows/s--7.yaml". The singleton variables ignores both and keeps its fixed file
    // name.
    struct Case { const char* kind; const char* plural; const char* folder; const char* file; } cases[] = {
        {"flow", "flows", "flows", "flows/s--7.yaml"},
        {"table", "tables", "tables", "tables/s--7.yaml"},
        {"app", "apps", "apps", "apps/s--7.yaml"},
        {"credential", "credentials", "credentials", "credentials/s--7.yaml"},
        {"schedule", "schedules", "schedules", "schedules/s--7.yaml"},
        {"agent", "agents", "agents", "agents/s--7.yaml"},
        {"dw-desk", "dw-desks", "dw-desks", "dw-desks/s--7.yaml"},
        {"bi-desk", "bi-desks", "bi-desks", "bi-desks/s--7.yaml"},
        {"deck", "decks", "decks", "decks/s--7.yaml"},
        {"presentation", "presentations", "presentations", "presentations/s--7.yaml"},
        {"variables", "variables", "variables", "variables/tenant.yaml"},
        // Kinds kept inside other resources, and names outside the table:
        // the folder falls back to "<kind>s".
        {"app-dashboard", "app-dashboards", "app-dashboards", "app-dashboards/s--7.yaml"},
        {"widget", "widgets", "widgets", "widgets/s--7.yaml"},
        {"node", "nodes", "nodes", "nodes/s--7.yaml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plural(c.kind), c.plural) << c.kind;
        EXPECT_EQ(kindFolder(c.kind), c.folder) << c.kind;
        EXPECT_EQ(workingPath(c.kind, "s", 7), c.file) << c.kind;
    }
    // Detail paths use the kind name itself, not the plural that names the folder: "/flow/48241",
    // while the file lives under "flows/".
    EXPECT_EQ(detailPath("flow", 48241), "/flow/48241");
    EXPECT_EQ(detailPath("app-dashboard", 3), "/app-dashboard/3");
    // A singleton has no id to show, so the 1 is dropped both here and in String(), where deck
    // with id 9 gives "deck:9".
    EXPECT_EQ(detailPath("variables", 1), "/variables");
    EXPECT_EQ((resourceRef{"variables", 1}.String()), "variables");
    EXPECT_EQ((resourceRef{"deck", 9}.String()), "deck:9");
}

TEST(KindTable, AliasesAndLookups) {
    // normalizeKind trims and lower-cases before it looks for an alias: " Dashboard " becomes
    // "dashboard", which stands for app-dashboard. Text without an alias is returned instead of
    // failing, so a caller that needs a real kind must still check the result with isKnownKind.
    struct Case { const char* typed; const char* kind; } cases[] = {
        {"flows", "flow"}, {"tables", "table"}, {"apps", "app"}, {"credentials", "credential"},
        {"schedules", "schedule"}, {"agents", "agent"}, {"dw-desks", "dw-desk"}, {"bi-desks", "bi-desk"},
        {"decks", "deck"}, {"presentations", "presentation"}, {"dashboard", "app-dashboard"},
        {" Dashboard ", "app-dashboard"}, {"VARIABLES", "variables"}, {"desk", "desk"},
        // No alias: the text stays as typed (lower-cased).
        {"widgets", "widgets"}, {"dashboards", "dashboards"}, {"variable", "variable"}, {"desks", "desks"},
        {"app-dashboards", "app-dashboards"}, {"Nodes", "nodes"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeKind(c.typed), c.kind) << c.typed;

    for (const char* k : {"flow", "variables", "app-dashboard", "desk", "widget"}) {
        // A fatal check, because the next line dereferences the pointer.
        ASSERT_NE(find(k), nullptr) << k;
        EXPECT_EQ(find(k)->name, k);
        // Addresses are compared, not contents: info hands out the table's own row for a known
        // kind.
        EXPECT_EQ(&info(k), find(k)) << k;
        EXPECT_TRUE(isKnownKind(k)) << k;
    }
    // Lookups take kind names only; an alias or another text has no row.
    for (const char* k : {"flows", "dashboard", "shared", "node", "", "Flow"}) {
        // find neither trims, lower-cases nor resolves aliases, so typed text has to go through
        // normalizeKind first: "Flow" has no row, but its normalized form "flow" does.
        EXPECT_EQ(find(k), nullptr) << k;
        EXPECT_FALSE(isKnownKind(k)) << k;
        // For an unknown kind info still returns a usable row, with its flags off and its lists
        // empty, so callers can read facts without a null check. Only find and isKnownKind tell
        // that the kind is missing.
        const KindInfo& none = info(k);
        EXPECT_FALSE(none.listed() || none.mirrored() || none.singleton() || none.schema || none.creatable) << k;
        EXPECT_TRUE(none.slugMembers.empty() && none.secrets.empty() && none.serverOwned.empty()) << k;
        // The neutral row edits published copies by CloneFirst. Direct and InPlaceFields belong to
        // table and app alone, as the next test checks.
        EXPECT_EQ(none.publishedEdits, PublishedEdits::CloneFirst) << k;
    }
}

TEST(KindTable, WhichKindsHaveEachFact) {
    // Each got list is collected from the whole table while this array is built, so a fact set on
    // one kind too many fails just like a missing one. The want lists must follow table order,
    // because rowsWhere does.
    struct Case { const char* fact; Names got; Names want; } cases[] = {
        {"always detailed", rowsWhere([](const KindInfo& k) { return k.alwaysDetailed; }), {"deck", "presentation"}},
        {"singleton", rowsWhere([](const KindInfo& k) { return k.singleton(); }), {"variables"}},
        {"created by new", rowsWhere([](const KindInfo& k) { return k.creatable; }),
         {"flow", "table", "app", "credential", "schedule", "dw-desk", "bi-desk", "deck", "presentation"}},
        {"published to a desk", rowsWhere([](const KindInfo& k) { return !k.publishDesk.empty(); }),
         {"flow", "table", "app"}},
        {"published copy written directly",
         rowsWhere([](const KindInfo& k) { return k.publishedEdits == PublishedEdits::Direct; }), {"table"}},
        {"published copy edited in place",
         rowsWhere([](const KindInfo& k) { return k.publishedEdits == PublishedEdits::InPlaceFields; }), {"app"}},
        {"re-created on push", rowsWhere([](const KindInfo& k) { return k.recreateOnPush; }), {"table"}},
        {"secret members", rowsWhere([](const KindInfo& k) { return !k.secrets.empty(); }), {"credential"}},
        {"secret items", rowsWhere([](const KindInfo& k) { return !k.secretFlag.empty(); }), {"variables"}},
        {"named by nome", rowsWhere([](const KindInfo& k) {
             // The emptiness test has to come first: front() on an empty list is undefined, and a
             // row may have no slug members.
             return !k.slugMembers.empty() && k.slugMembers.front() == "nome";
         }),
         {"flow", "table", "app", "credential", "schedule", "agent", "dw-desk", "bi-desk", "deck", "presentation"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.fact;
    // publishedTo reads publishDesk backwards, from the desk to the kinds that go there. The three
    // kinds with a publish desk split into flow and table for dw-desk and app for bi-desk.
    EXPECT_EQ(publishedTo("dw-desk"), (Names{"flow", "table"}));
    EXPECT_EQ(publishedTo("bi-desk"), (Names{"app"}));
    // The empty name matters: rows without a publish desk hold an empty publishDesk, so a bare
    // comparison would return all of them for "".
    for (const char* k : {"flow", "desk", ""}) EXPECT_TRUE(publishedTo(k).empty()) << k;
    EXPECT_EQ(Names(info("app").slugMembers.begin(), info("app").slugMembers.end()), (Names{"nome", "name", "title"}));
}

TEST(KindTable, ServerOwnedMembers) {
    Names common;
    // commonServerOwned gives bare member names, while serverOwnedPaths gives paths from the
    // document root, hence the added prefix.
    for (auto m : commonServerOwned()) common.push_back("body." + std::string(m));
    // The offsets 11 and 21 used for app below depend on this size, so a new common member means
    // changing them too.
    EXPECT_EQ(common.size(), 11u);
    EXPECT_EQ(common.front(), "body._state");
    EXPECT_EQ(serverOwnedPaths("flow"), common);
    // An unknown kind still gets the common members, whereas secretPaths gives it nothing.
    EXPECT_EQ(serverOwnedPaths("unknown"), common);

    // A kind's own members come after the common ones, so the order of the pushes matters for the
    // comparison.
    Names credential = common;
    credential.push_back("body.key");
    EXPECT_EQ(serverOwnedPaths("credential"), credential);

    // An app's dashboards carry the same members in their own bodies.
    Names app = serverOwnedPaths("app");
    // 22 is 11 common paths for the app plus the same 11 under "body.dashboards[].body.". The
    // check is fatal because the lines below index up to app[21], the last of the second block.
    ASSERT_EQ(app.size(), 22u);
    EXPECT_EQ(Names(app.begin(), app.begin() + 11), common);
    EXPECT_EQ(app[11], "body.dashboards[].body._state");
    EXPECT_EQ(app[21], "body.dashboards[].body.atualizado_por");
}

TEST(KindTable, SecretMembers) {
    EXPECT_EQ(secretPaths("credential"),
              (Names{"body.password", "body.config.password", "body.config.odbcconnection", "body.config.secureFields"}));
    // variables has no secret paths although it can hold secrets: they are marked item by item
    // through a flag, which isSecretItem reads.
    for (const char* k : {"flow", "app", "variables", "unknown"}) EXPECT_TRUE(secretPaths(k).empty()) << k;

    // Redaction masks by member name: each once, whole when it may hold a
    // secret in any shape.
    auto names = secretMemberNames();
    // Four paths give three names, since body.password and body.config.password share the last
    // segment "password".
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].path, "password");
    EXPECT_FALSE(names[0].anyShape);
    EXPECT_EQ(names[1].path, "odbcconnection");
    EXPECT_TRUE(names[1].anyShape);
    EXPECT_EQ(names[2].path, "secureFields");
    EXPECT_TRUE(names[2].anyShape);

    // An item is secret only when it is an object whose is_secret is the boolean true. The string
    // "true", a missing flag, and an array or string that merely contains the word do not count.
    struct Case { json::Value item; bool secret; } cases[] = {
        {{{"key", "T"}, {"value", "x"}, {"is_secret", true}}, true},
        {{{"key", "T"}, {"value", "x"}, {"is_secret", false}}, false},
        {{{"key", "T"}, {"value", "x"}, {"is_secret", "true"}}, false},
        {{{"key", "T"}, {"value", "x"}}, false},
        {json::Value::array({"is_secret", true}), false},
        {json::Value("is_secret"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSecretItem(c.item), c.secret) << c.item.dump();
}

// The rules here are checked on whatever rows the table holds, so a new kind is covered without
// editing this test. A failed ASSERT leaves the whole test, not just the current row, and later
// rows then go unchecked.
TEST(KindTable, RowsAreCoherent) {
    // These sets live across the loop, so insert(...).second turns false as soon as a later row
    // repeats an earlier name, alias or folder.
    std::set<std::string_view> names, typed, folders;
    for (const auto& k : all()) {
        SCOPED_TRACE(std::string(k.name));
        EXPECT_TRUE(names.insert(k.name).second) << "name twice";
        EXPECT_FALSE(k.plural.empty());
        // A kind name must survive normalization unchanged; an upper-case name, or one that is
        // also another kind's alias, would break this.
        EXPECT_EQ(normalizeKind(k.name), k.name);
        // What init and fetch bring in has a folder of its own.
        if (k.listed() || k.singleton()) {
            EXPECT_TRUE(k.mirrored());
        }
        if (k.mirrored()) {
            EXPECT_TRUE(folders.insert(k.folder).second) << "folder twice";
        }
        if (k.listed()) {
            // normalizeKind maps a plural back only through an alias; without one, "flows" would
            // stay "flows" and match no row.
            EXPECT_NE(std::find(k.aliases.begin(), k.aliases.end(), k.plural), k.aliases.end()) << "plural not typed";
            EXPECT_FALSE(k.slugMembers.empty());
        }
        if (k.singleton()) {
            EXPECT_FALSE(k.listed());
            EXPECT_TRUE(k.singletonPath.starts_with(std::string(k.folder) + "/"));
            EXPECT_EQ(workingPath(k.name, "x", 1), k.singletonPath);
            auto ref = parseResourceArg(k.singletonPath);
            ASSERT_TRUE(ref) << ref.error().text();
            // The singleton's path carries no id, yet it reads back as id 1, so 1 is the id that
            // stands for the single resource.
            EXPECT_EQ(*ref, (resourceRef{std::string(k.name), 1}));
        }
        for (auto alias : k.aliases) {
            // An alias shared by two rows would leave normalizeKind with two possible answers.
            EXPECT_TRUE(typed.insert(alias).second) << "alias twice: " << alias;
            EXPECT_EQ(normalizeKind(alias), k.name) << alias;
            EXPECT_EQ(find(alias), nullptr) << "alias is a kind name: " << alias;
        }
        if (!k.publishDesk.empty()) {
            ASSERT_NE(find(k.publishDesk), nullptr) << k.publishDesk;
            // The desk must itself be a listed kind: a publishDesk that named a row such as desk
            // would pass the find above and fail here.
            EXPECT_TRUE(find(k.publishDesk)->listed()) << k.publishDesk;
        }
        for (const auto& s : k.secrets) EXPECT_FALSE(s.path.empty());
        // A reference to a mirrored kind reads back from its WORKING path.
        if (k.listed()) {
            // For flow this reads "flows/some-name--42.yaml". The slug has a dash of its own, so
            // the id must be told apart by the double dash.
            auto ref = parseResourceArg(workingPath(k.name, "some-name", 42));
            ASSERT_TRUE(ref) << ref.error().text();
            EXPECT_EQ(*ref, (resourceRef{std::string(k.name), 42}));
            // The typed form with a plural, such as "flows:42", must resolve to the singular kind.
            auto typedRef = parseResourceArg(std::string(k.plural) + ":42");
            ASSERT_TRUE(typedRef) << typedRef.error().text();
            EXPECT_EQ(typedRef->Kind, k.name);
        }
    }
    // fetchOrder numbers the listed kinds 1..n, each once.
    std::vector<int> order;
    for (const auto& k : all()) {
        if (k.listed()) order.push_back(k.fetchOrder);
    }
    // Table order differs from fetch order, with schedule before dw-desk in one and after it in
    // the other, so the numbers are sorted first. A gap such as 1, 3 or a repeat such as 1, 1 then
    // fails at index 1.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i) + 1);
}
