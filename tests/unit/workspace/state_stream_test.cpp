// STATE entries read with their documents as events against LoadState: the
// same members and documents whenever the entry is read that way, and only
// entries of the shape kivo writes are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "core/events_support.hpp"
#include "core/timefmt.hpp"
#include "workspace/workspace.hpp"

namespace ws = kivo::workspace;
namespace fs = std::filesystem;
namespace kt = kivo::testing;
using kivo::json::Value;

namespace {

// A workspace in a fresh folder, HOME pointing into it.
class StateStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-state-stream-XXXXXX").string();
        // mkdtemp fills in the six X inside tmpl itself, so the string has to be writable, and
        // dir_ can only be taken from it afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // An unset HOME is kept apart from an empty one: oldHome_ stays empty when getenv gives
        // null, and TearDown then unsets the variable instead of setting it to "".
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        fs::create_directories(dir_ / "home");
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        fs::create_directories(dir_ / "p");
        auto w = ws::Init((dir_ / "p").string(), 42, "https://api.example/cli/v2");
        ASSERT_TRUE(w) << w.error().text();
        ws_ = *w;
    }
    void TearDown() override {
        if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
        else ::unsetenv("HOME");
        // With an error_code, remove_all reports trouble through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The kind's folder must exist first, since ofstream creates no folders. The stream is a
    // temporary that closes at the end of its statement, so the bytes are on file before a caller
    // reads them back.
    void spill(const std::string& kind, std::int64_t id, const std::string& text) {
        fs::create_directories(fs::path(ws_.StatePath(kind, id)).parent_path());
        std::ofstream(ws_.StatePath(kind, id), std::ios::binary) << text;
    }

    // The entry in text read as events, and whether LoadState of the same
    // text saved as kind/id agrees with it: the members beside the payload,
    // and the documents built from the events. Gives whether it was read so.
    bool expectStreamedAsLoaded(const std::string& kind, std::int64_t id, const std::string& text,
                                const std::string& what) {
        kt::TreeBuilder header, body;
        auto streamed = ws::Workspace::StreamState(text, header, body);
        // Agreement is checked one way only. A text that StreamState refuses may still load
        // through LoadState, so a refusal is just handed back for the caller to judge.
        if (!streamed) return false;
        spill(kind, id, text);
        auto loaded = ws_.LoadState(kind, id);
        EXPECT_TRUE(loaded) << what << ": LoadState refuses it: " << loaded.error().text();
        if (!loaded) return true;
        EXPECT_TRUE(kt::identical(header.value(), loaded->payload.header)) << what;
        EXPECT_TRUE(kt::identical(body.value(), loaded->payload.body)) << what;
        // The documents reach the two builders as events, so the entry that StreamState returns
        // has to leave its own payload null.
        EXPECT_TRUE(streamed->payload.header.is_null() && streamed->payload.body.is_null()) << what;
        // The loaded documents were compared above. Clearing them makes both entries carry a null
        // payload, so comparing their JSON checks the remaining members alone.
        loaded->payload = {};
        EXPECT_EQ(kivo::json::write(streamed->toJSON()), kivo::json::write(loaded->toJSON())) << what;
        return true;
    }

    fs::path dir_;
    std::optional<std::string> oldHome_;
    ws::Workspace ws_;
};

// Some of these paths stand unchanged in a JSON string, others hold a quote, a backslash or a tab
// that must be escaped, and one is empty. The guess at the linkPath is expected to succeed only
// for the first sort.
const char* const kLinkPaths[] = {
    "flows/x--7.yaml", "a b/c d.yaml", "flows/\xC3\xA9.yaml", "x.yaml", "flows/a<b.yaml", "flows/a\"b.yaml",
    "flows/a\\b.yaml", "flows/tab\t.yaml", "flows/\xE2\x80\xA8.yaml", "flows/\xFF.yaml", "",
};

}  // namespace

// Each round saves a random entry, reads its text back, and compares events with LoadState twice:
// once on the saved text and once on a damaged copy.
TEST_F(StateStreamTest, SavedEntriesReadAsLoadStateReadsThem) {
    kt::RandomTrees r(314);
    const char* const times[] = {"2026-05-01T10:20:30.5Z", "2026-05-01T10:20:30+02:00", "1970-01-01T00:00:00Z"};
    const std::int64_t ids[] = {1, 7, -3, 123456789012, std::numeric_limits<std::int64_t>::max()};
    // Damage is drawn from JSON's own punctuation, digits and letters of its literals, plus two
    // bytes outside ASCII, so a replaced byte often leaves text that still looks like JSON.
    const std::string junk = "{}[]:,\"\\0123456789.e-tfnu \n\xC3\xFF";
    size_t damagedStreamed = 0;
    for (int round = 0; round < 400; ++round) {
        ws::StateEntry e;
        e.schemaVersion = ws::kSchemaVersion;
        e.kind = round % 5 == 0 ? "report" : "flow";
        e.id = ids[r.below(std::size(ids))];
        e.fetchedAt = kivo::timefmt::parse(times[r.below(std::size(times))]).value();
        e.hash = r.text();
        e.payload.header = r.below(10) == 0 ? Value(nullptr) : r.object();
        e.payload.body = r.below(10) == 0 ? Value(nullptr) : r.object();
        e.linkPath = kLinkPaths[r.below(std::size(kLinkPaths))];
        if (r.below(2)) e.baseHash = r.text();
        // The "d" in front keeps workingDigest from being empty when r.text() gives nothing. The
        // comma operator puts both assignments under the one condition, so workingHash is set only
        // together with a digest.
        if (r.below(2)) e.workingDigest = "d" + r.text(), e.workingHash = r.text();
        auto saved = ws_.SaveState(e);
        ASSERT_TRUE(saved) << saved.error().text();
        auto text = ws_.ReadState(e.kind, e.id);
        ASSERT_TRUE(text) << text.error().text();
        const std::string what = text->substr(0, 400);
        // Both documents in the payload, as every fetch saves them.
        const bool documents = e.payload.header.is_object() && e.payload.body.is_object();
        // The result must equal documents, not merely be true: an entry whose header or body is
        // null is saved and can be read as text, but must not be read as events.
        EXPECT_EQ(expectStreamedAsLoaded(e.kind, e.id, *text, what), documents) << what;

        // The guess at the linkPath: what was saved, where it needs no escape.
        std::string plain;
        // appendString gives the path as a quoted JSON string. If that equals the raw path between
        // quotes, nothing was escaped: x.yaml passes, while a"b gains a backslash and does not.
        kivo::json::appendString(plain, e.linkPath, true);
        const bool guessable = !e.linkPath.empty() && plain == "\"" + e.linkPath + "\"";
        EXPECT_EQ(ws_.GuessLinkPath(e.kind, e.id), guessable ? std::optional(e.linkPath) : std::nullopt) << what;

        // The same text damaged: read as events only as LoadState reads it.
        std::string damaged = *text;
        // About one round in four cuts the text short, by at least one byte because the new size
        // is below the old. The others replace one or two bytes, possibly with the byte already
        // there, so a "damaged" text can still be whole.
        if (r.below(4) == 0) {
            damaged.resize(r.below(damaged.size()));
        } else {
            for (size_t n = 1 + r.below(2); n > 0; --n) damaged[r.below(damaged.size())] = junk[r.below(junk.size())];
        }
        // The bool adds 0 or 1. When the damaged text is read as events, the helper writes it over
        // the saved entry, and the deletion below removes whichever of the two is left.
        damagedStreamed += expectStreamedAsLoaded(e.kind, e.id, damaged, damaged.substr(0, 400));
        ASSERT_TRUE(ws_.DeleteState(e.kind, e.id));
        if (HasFailure()) break;
    }
    // If every damaged text were refused, the comparisons for them would never run and the test
    // would pass without checking anything. More than 20 of the 400 must get through.
    EXPECT_GT(damagedStreamed, 20u);
}

TEST_F(StateStreamTest, EntriesOfOtherShapesAreNotReadAsEvents) {
    // The extra text goes in right after the payload and so brings its own leading comma. linkPath
    // is raw JSON with its quotes included, which lets a case pass the number 7.
    auto entry = [](const std::string& payload, const std::string& extra = {},
                    const std::string& linkPath = R"("flows/x.yaml")") {
        return R"({"schemaVersion": 2, "kind": "flow", "id": 7, "fetchedAt": "2026-05-01T10:20:30.5Z", )"
               R"("hash": "abc", "payload": )" +
               payload + extra + R"(, "linkPath": )" + linkPath + "}";
    };
    const std::string documents = R"({"header": {"id": 7}, "body": {"a": [1, {"b": null}]}})";
    // The unchanged template must be accepted first. Otherwise the refusals below could come from
    // the template rather than from what each case alters.
    ASSERT_TRUE(expectStreamedAsLoaded("flow", 7, entry(documents), "the plain entry"));
    ASSERT_TRUE(
        expectStreamedAsLoaded("flow", 7, entry(documents, R"(, "baseHash": "b", "other": 1)"), "a scalar more"));
    // Each text departs from the accepted shape in its own way. The cut at 60 bytes, for instance,
    // ends just after the opening quote of the fetchedAt value.
    const std::string cases[] = {
        // the documents: missing, not mappings, beside other members
        entry(R"({"body": {}})"),
        entry(R"({"header": {}})"),
        entry("{}"),
        entry(R"({"header": [1], "body": {}})"),
        entry(R"({"header": null, "body": {}})"),
        entry(R"({"header": "x", "body": {}})"),
        entry(R"({"header": {}, "body": 5})"),
        entry(R"({"header": {}, "body": {}, "x": 1})"),
        entry(R"({"header": {}, "body": {}, "x": {}})"),
        entry("null"),
        entry("[]"),
        R"({"schemaVersion": 2, "kind": "flow", "id": 7, "hash": "abc", "linkPath": "x.yaml"})",
        // a container member beside the payload
        entry(documents, R"(, "extra": {})"),
        entry(documents, R"(, "extra": [1])"),
        entry(documents, R"(, "extra": {"header": {}, "body": {}})"),
        // members given twice
        entry(documents, R"(, "kind": "flow")"),
        entry(documents, R"(, "payload": )" + documents),
        entry(R"({"header": {}, "body": {}, "header": {}})"),
        entry(R"({"header": {}, "body": {}, "body": {}})"),
        // damaged JSON
        entry(documents).substr(0, 60),
        entry(documents) + ",",
        entry(documents) + "{}",
        entry(documents, ",,"),
        "[" + entry(documents) + "]",
        "7",
        "",
        // a linkPath that leaves the workspace or is not in clean form
        entry(documents, "", R"("../x.yaml")"),
        entry(documents, "", R"("/abs.yaml")"),
        entry(documents, "", R"(".kivo/x.yaml")"),
        entry(documents, "", R"("a//b.yaml")"),
        entry(documents, "", R"("a/./b.yaml")"),
        entry(documents, "", R"("a\u0000b.yaml")"),
        // members of the wrong type
        entry(documents, "", "7"),
        entry(documents, R"(, "baseHash": 1)"),
        R"({"schemaVersion": "2", "kind": "flow", "id": 7, "payload": )" + documents + "}",
        R"({"schemaVersion": 2.5, "kind": "flow", "id": 7, "payload": )" + documents + "}",
        R"({"schemaVersion": true, "kind": "flow", "id": 7, "payload": )" + documents + "}",
        R"({"schemaVersion": 2, "kind": 1, "id": 7, "payload": )" + documents + "}",
        R"({"schemaVersion": 2, "kind": "flow", "id": "7", "payload": )" + documents + "}",
        R"({"schemaVersion": 2, "kind": "flow", "id": 7, "fetchedAt": "yesterday", "payload": )" + documents + "}",
        R"({"schemaVersion": 2, "kind": "flow", "id": 7, "hash": 5, "payload": )" + documents + "}",
        R"({"schemaVersion": 99999999999, "kind": "flow", "id": 7, "payload": )" + documents + "}",
    };
    for (const auto& text : cases) {
        kt::TreeBuilder header, body;
        EXPECT_FALSE(ws::Workspace::StreamState(text, header, body)) << text;
    }
}

TEST_F(StateStreamTest, GuessesTheLinkPathOnlyWhereKivoWritesIt) {
    // The guess depends on layout, not only on JSON: the member must stand on its own line,
    // indented by two spaces, unescaped and closed. The same member on one line with the payload,
    // or indented by four, gives nothing. In the last case 5000 bytes follow the linkPath, too far
    // from the end for it to be found.
    const struct {
        std::string text;
        std::optional<std::string> guess;
    } cases[] = {
        {"{\n  \"payload\": {},\n  \"linkPath\": \"flows/x.yaml\"\n}", "flows/x.yaml"},
        {"{\n  \"payload\": {},\n  \"linkPath\": \"a\\u003cb.yaml\"\n}", std::nullopt},
        {"{\n  \"payload\": {},\n  \"linkPath\": \"\"\n}", std::nullopt},
        {"{\n  \"payload\": {},\n  \"linkPath\": \"flows/x.yaml", std::nullopt},
        {R"({"payload": {}, "linkPath": "flows/x.yaml"})", std::nullopt},
        {"{\n    \"linkPath\": \"flows/x.yaml\"\n}", std::nullopt},
        {"{\n  \"payload\": {}\n}", std::nullopt},
        {"", std::nullopt},
        // the last of them, on the lines at the end
        {"{\n  \"linkPath\": \"a.yaml\",\n  \"linkPath\": \"b.yaml\"\n}", "b.yaml"},
        {"{\n  \"linkPath\": \"a.yaml\",\n  \"x\": \"" + std::string(5000, 'x') + "\"\n}", std::nullopt},
    };
    const std::filesystem::path path = ws_.StatePath("flow", 1);
    std::filesystem::create_directories(path.parent_path());
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(ws_.GuessLinkPath("flow", 1), c.guess) << c.text;
    }
    EXPECT_EQ(ws_.GuessLinkPath("flow", 2), std::nullopt);  // no entry
    // A kind that would step out of the state folder gives no guess, just like a missing entry.
    EXPECT_EQ(ws_.GuessLinkPath("../flow", 1), std::nullopt);
}

TEST_F(StateStreamTest, ReadStateOfAMissingEntryIsNotFound) {
    auto absent = ws_.ReadState("flow", 99);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().is(ws::ErrStateNotFound));
    // Both readers must word a missing entry alike, so callers can switch between them without a
    // change in messages.
    EXPECT_EQ(absent.error().text(), ws_.LoadState("flow", 99).error().text());
    EXPECT_FALSE(ws_.ReadState("../escape", 1));
}
