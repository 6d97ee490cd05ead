// The creation requests of `kivo new` (option checks, bodies, first-line
// comments), the id of a creation answer, the degraded-slug warning and
// prependFileLine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cli/errors.hpp"
#include "commands/new/new.hpp"
#include "sync/store.hpp"
#include "core/fsutil.hpp"

using namespace kivo;
using namespace kivo::cli;
using namespace kivo::sync;
namespace fs = std::filesystem;

namespace {

// One refused set of options. The request is built through a callable, so a case runs only when
// the loop reaches it, and message is compared as the whole error text, not as a fragment.
struct OptionError {
    const char* what;
    std::function<Result<CreateRequest>()> build;
    const char* message;
};

}  // namespace

TEST(NewOptions, RefusalsAreUsageErrorsWithTheirMessages) {
    // The order of checks is part of what is tested. A flow with both an empty name and the load
    // type "Full" must report the load type, so that check comes before the name check. The load
    // type is also case-sensitive: "total" is refused. For tables, the flow and the node must come
    // together, and each half is left out once to show that both give the same message.
    const OptionError cases[] = {
        {"flow without name", [] { return flowCreateRequest("", "Total"); }, "--name is required"},
        {"flow load type", [] { return flowCreateRequest("x", "total"); },
         "--load-type must be Total, Incremental or Temporal; got \"total\""},
        {"flow load type checked first", [] { return flowCreateRequest("", "Full"); },
         "--load-type must be Total, Incremental or Temporal; got \"Full\""},
        {"table without name", [] { return tableCreateRequest("", "1", "n1", ""); }, "--name is required"},
        {"table node mismatch", [] { return tableCreateRequest("t", "1", "n1", "n2"); },
         "--node and --from-node both set with different values; pass only one"},
        {"table without flow", [] { return tableCreateRequest("t", "", "n1", ""); },
         "--from-flow and --node must be supplied together (workflow C). See `kivo new table --help`."},
        {"table without node", [] { return tableCreateRequest("t", "flow:3", "", ""); },
         "--from-flow and --node must be supplied together (workflow C). See `kivo new table --help`."},
        {"table flow of another kind", [] { return tableCreateRequest("t", "app:3", "n1", ""); },
         "--from-flow: expected flow reference; got app"},
        {"table flow zero", [] { return tableCreateRequest("t", "0", "n1", ""); }, "--from-flow: id must be > 0"},
        {"app without name", [] { return appCreateRequest("", {}); }, "--name is required"},
        {"app table of another kind", [] { return appCreateRequest("a", {"flow:3"}); },
         "--table expects a table (table:<id>), got \"flow:3\""},
        {"credential without type", [] { return credentialCreateRequest("c", ""); }, "--name and --type are required"},
        {"credential without name", [] { return credentialCreateRequest("", "mysql"); },
         "--name and --type are required"},
        {"schedule without name", [] { return scheduleCreateRequest("", "0 0 * * *"); }, "--name is required"},
        {"dw-desk without name", [] { return deskCreateRequest("dw-desk", ""); }, "--name is required"},
        {"bi-desk without name", [] { return deskCreateRequest("bi-desk", ""); }, "--name is required"},
        {"deck without name", [] { return deckCreateRequest(""); }, "--name is required"},
        {"presentation without name", [] { return presentationCreateRequest(""); }, "--name is required"},
        // Values that go as they are into the first-line comment stay one line.
        {"credential type with a line break", [] { return credentialCreateRequest("c", "pg\nhost: x"); },
         "--type must be one line of printable text; got \"pg\\nhost: x\""},
        {"credential type with a carriage return", [] { return credentialCreateRequest("c", "pg\r"); },
         "--type must be one line of printable text; got \"pg\\r\""},
        {"credential type with a line separator", [] { return credentialCreateRequest("c", "pg\u2028x"); },
         "--type must be one line of printable text; got \"pg\\u2028x\""},
        {"credential type with a next line", [] { return credentialCreateRequest("c", "pg\u0085x"); },
         "--type must be one line of printable text; got \"pg\\u0085x\""},
        {"table node with a line break", [] { return tableCreateRequest("t", "7", "n\nkind: x", ""); },
         "--node must be one line of printable text; got \"n\\nkind: x\""},
        {"table node with a tab", [] { return tableCreateRequest("t", "7", "", "n\t1"); },
         "--node must be one line of printable text; got \"n\\t1\""},
    };
    for (const auto& c : cases) {
        auto r = c.build();
        // ASSERT stops at the first request that is wrongly accepted, because reading the error of
        // a successful result below would be invalid.
        ASSERT_FALSE(r) << c.what;
        // The exit code is checked apart from the text: a correct message carried by another kind
        // of error would still give scripts the wrong exit status.
        EXPECT_EQ(exitCodeOf(r.error()), ExitUsage) << c.what;
        EXPECT_EQ(r.error().text(), c.message) << c.what;
    }
}

TEST(NewOptions, AppTableWithBadIdNamesTheValue) {
    auto r = appCreateRequest("a", {"abc"});
    ASSERT_FALSE(r);
    EXPECT_EQ(exitCodeOf(r.error()), ExitUsage);
    // Only the prefix is fixed, since the rest of the message comes from parsing the reference.
    // The quoted value tells the user which of several --table options was wrong.
    EXPECT_TRUE(r.error().text().starts_with("--table \"abc\": ")) << r.error().text();
}

// These kinds share one envelope: a header with the kind and the format version "v2", and a body
// holding the kind's own members. The whole JSON value is compared, so an extra member fails the
// test as surely as a missing one.
TEST(NewOptions, DocumentKindsSendHeaderAndBody) {
    struct Case {
        Result<CreateRequest> req;
        const char* kind;
        const char* path;
        json::Value body;
    };
    // A new flow sends both node lists, present but empty, rather than leaving them out. Decks and
    // presentations do the same with slides and items.
    json::Value emptyNodes = {{"Connections", json::Value::array()}, {"Processors", json::Value::array()}};
    Case cases[] = {
        {flowCreateRequest("daily-sales", "Total"), "flow", "/flow",
         {{"nome", "daily-sales"}, {"load_type", "Total"}, {"nodes", emptyNodes}}},
        {credentialCreateRequest("erp", "postgres"), "credential", "/credential", {{"nome", "erp"}, {"type", "postgres"}}},
        {scheduleCreateRequest("nightly", "0 2 * * *"), "schedule", "/schedule", {{"nome", "nightly"}, {"cron", "0 2 * * *"}}},
        {deskCreateRequest("dw-desk", "Comercial"), "dw-desk", "/dw-desk", {{"nome", "Comercial"}}},
        {deskCreateRequest("bi-desk", "Diretoria"), "bi-desk", "/bi-desk", {{"nome", "Diretoria"}}},
        {deckCreateRequest("Mensal"), "deck", "/deck", {{"nome", "Mensal"}, {"slides", json::Value::array()}}},
        {presentationCreateRequest("TV"), "presentation", "/presentation",
         {{"nome", "TV"}, {"items", json::Value::array()}}},
    };
    for (const auto& c : cases) {
        // The error text is evaluated only when the assertion fails, so calling error() here does
        // not touch a successful result.
        ASSERT_TRUE(c.req) << c.kind << ": " << c.req.error().text();
        EXPECT_EQ(c.req->kind, c.kind);
        EXPECT_EQ(c.req->path, c.path);
        json::Value want = {{"header", {{"kind", c.kind}, {"kivo", "v2"}}}, {"body", c.body}};
        EXPECT_EQ(c.req->body, want) << c.kind;
    }
}

// Tables and apps are sent as plain request bodies without the header and body envelope, so code
// that wraps requests must not treat them like the document kinds.
TEST(NewOptions, TableAndAppBodiesCarryNoHeader) {
    // The node is given through the fourth argument alone here. The reference flow:48241 must be
    // reduced to the number 48241 in the body, not sent as text.
    auto t = tableCreateRequest("fato", "flow:48241", "", "dw_vendas");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, "/table/create-from-flow");
    EXPECT_EQ(t->body, (json::Value{{"flowId", 48241}, {"nodeInternalId", "dw_vendas"}, {"nome", "fato"}}));
    // A bare id means the same as flow:<id>, and giving the node twice is fine when both values
    // agree; only different values are refused. The body must equal the one above.
    auto same = tableCreateRequest("fato", "48241", "dw_vendas", "dw_vendas");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->body, t->body);

    // Bare and prefixed table references may be mixed. Both become numeric ids, in the order
    // given, and each entry gets the tipo "dimension".
    auto a = appCreateRequest("Painel", {"25169", "table:25170"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, "/app");
    EXPECT_EQ(a->body, (json::Value{{"app_data", {{"nome", "Painel"}}},
                                    {"tables",
                                     {{{"tableId", 25169}, {"tipo", "dimension"}},
                                      {{"tableId", 25170}, {"tipo", "dimension"}}}}}));
    auto bare = appCreateRequest("Painel", {});
    ASSERT_TRUE(bare);
    // Without tables the "tables" member is absent altogether, not an empty array.
    EXPECT_EQ(bare->body, (json::Value{{"app_data", {{"nome", "Painel"}}}}));
}

// The texts are compared in full because they end up in users' files and quote commands to run
// next. Each must be a single line starting with "#", or the rest would be read as YAML.
TEST(NewOptions, FirstLineComments) {
    // The name is shown in quotes with its inner quotes escaped, so a \"b\" inside the comment
    // still reads as one argument.
    EXPECT_EQ(flowCreateRequest("a \"b\"", "Total")->comment,
              "# Created by `kivo new flow --name \"a \\\"b\\\"\"`. Next: run `kivo scaffold flow` for the field "
              "reference, then edit this file and `kivo push`.");
    // The bare id 7 is written back as flow:7, so the comment shows the same reference form
    // whichever way the option was typed.
    EXPECT_EQ(tableCreateRequest("t", "7", "n1", "")->comment,
              "# Table derived from flow:7 node n1. Schema is read-only — to change it, edit the flow's "
              "InsertDatawarehouse node and re-run `kivo flow run-node`, then `kivo fetch table:<id>`.");
    // The type appears twice without quotes, exactly as given. This is why credentialCreateRequest
    // refuses line breaks and other unprintable characters in --type, as the refusal cases above
    // show.
    EXPECT_EQ(credentialCreateRequest("erp", "mysql")->comment,
              "# Created by `kivo new credential --name \"erp\" --type mysql`. Next: run `kivo scaffold credential "
              "mysql` for the field reference, then edit this file (connection details) and `kivo push`.");
    EXPECT_EQ(deskCreateRequest("dw-desk", "D")->comment,
              "# dw-desk created by `kivo new dw-desk --name \"D\"`. A desk starts empty — populate it by publishing "
              "resources to it (`kivo flow publish`).");
    // The two desk kinds share one text but name different publish commands: flows go to a
    // dw-desk, apps to a bi-desk.
    EXPECT_EQ(deskCreateRequest("bi-desk", "D")->comment,
              "# bi-desk created by `kivo new bi-desk --name \"D\"`. A desk starts empty — populate it by publishing "
              "resources to it (`kivo app publish`).");
    EXPECT_EQ(presentationCreateRequest("P")->comment,
              "# Created by `kivo new presentation --name \"P\"`. Next: run `kivo scaffold presentation` for the "
              "field reference, then edit items and `kivo push`.");
}

// The id in the resource wins over the one in the data header, and 0 means that no usable id was
// found. Each step changes only part of the same response, so the order of the steps matters.
TEST(NewCreatedID, ResourceThenDataHeaderIgnoringCase) {
    api::MutationResponse m;
    m.resource = {"flow", 12};
    m.data = {{"header", {{"id", 99}}}};
    // Both places hold an id here, 12 and 99; the resource's 12 must win. Setting it to 0 below
    // opens the way to the header.
    EXPECT_EQ(createdID(m), 12);
    m.resource.id = 0;
    EXPECT_EQ(createdID(m), 99);
    // Member names match in any case, and a whole number written as a float, 41.0, is accepted.
    // The string "7" after it is not converted.
    m.data = {{"Header", {{"ID", 41.0}}}};
    EXPECT_EQ(createdID(m), 41);
    m.data = {{"header", {{"id", "7"}}}};
    EXPECT_EQ(createdID(m), 0);
    m.data = nullptr;
    EXPECT_EQ(createdID(m), 0);
    // Ids that would name another resource's file are no ids.
    m.resource.id = -5;
    EXPECT_EQ(createdID(m), 0);
    m.resource.id = 0;
    // The values are parsed from JSON text to get the number types a real answer would give.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit id can hold, and 1e19 is larger
    // still; neither may wrap or be clamped into an id.
    for (const char* bad : {"-5", "9223372036854775808", "1e19", "-3.5"}) {
        m.data = {{"header", {{"id", *json::parse(bad)}}}};
        EXPECT_EQ(createdID(m), 0) << bad;
    }
}

// The arguments are the kind, the body, the slug and the id; an empty string means no warning. The
// warning compares the user's name with the slug made from it, so a poor slug alone is not enough.
TEST(NewDegradedSlug, WarnsOnlyForMeaningfulNames) {
    // The name is trimmed before it is shown, " !!! " becoming "!!!". The path in the message
    // follows <kind>s/<slug>--<id>.yaml, here apps/untitled--5.yaml.
    EXPECT_EQ(degradedSlugWarning("app", {{"nome", " !!! "}}, "untitled", 5),
              "warning: name \"!!!\" produced a degraded slug \"untitled\"; apps/untitled--5.yaml may not match the "
              "resource intent");
    // The slug does not have to be "untitled" to be degraded: two characters are too few for this
    // three-character name, yet the same slug is fine for the name "ab" below.
    EXPECT_EQ(degradedSlugWarning("flow", {{"nome", "日本語"}}, "ab", 3),
              "warning: name \"日本語\" produced a degraded slug \"ab\"; flows/ab--3.yaml may not match the resource "
              "intent");
    EXPECT_EQ(degradedSlugWarning("flow", {{"nome", "ab"}}, "ab", 3), "");        // short name, short slug
    EXPECT_EQ(degradedSlugWarning("flow", {{"nome", "abc"}}, "abc", 3), "");      // fine slug
    EXPECT_EQ(degradedSlugWarning("flow", {{"nome", "   "}}, "flow", 3), "");     // blank name
    EXPECT_EQ(degradedSlugWarning("flow", {{"name", "!!!!"}}, "untitled", 3), "");  // no "nome"
}

TEST(NewPrependFileLine, LineBreakAddedOnceAndPathsResolved) {
    // mkdtemp replaces the X characters in place, so it needs a writable string rather than a
    // literal or a temporary.
    std::string t = (fs::temp_directory_path() / "kivo-new-XXXXXX").string();
    fs::path root = mkdtemp(t.data());
    ASSERT_TRUE(fsutil::writeFile(root / "a.yaml", "kind: flow\n"));
    // A relative path is resolved against the given root and not the working directory, which this
    // test leaves unchanged.
    ASSERT_TRUE(prependFileLine(root.string(), "a.yaml", "# one"));
    // An absolute path is taken as it is. This line already ends in a break, so no second one may
    // be added; the exact content below would show a blank line. The newest line ends up on top.
    ASSERT_TRUE(prependFileLine(root.string(), (root / "a.yaml").string(), "# zero\n"));
    EXPECT_EQ(*fsutil::readFile(root / "a.yaml"), "# zero\n# one\nkind: flow\n");
    EXPECT_FALSE(prependFileLine(root.string(), "missing.yaml", "# x"));
    // A line is one line: anything after a break would be read as YAML.
    for (const char* bad : {"# a\nkind: x", "# a\rb", "# a\n\n"}) {
        auto r = prependFileLine(root.string(), "a.yaml", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().text().find("spans several lines"), std::string::npos);
    }
    // The refused calls must leave the file byte for byte as it was, so the check has to come
    // before the write.
    EXPECT_EQ(*fsutil::readFile(root / "a.yaml"), "# zero\n# one\nkind: flow\n");
    fs::remove_all(root);
}
