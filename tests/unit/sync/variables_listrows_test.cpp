/*
 * Exercises two groups of JSON helpers in memory, with no disk or network. A variables body is an
 * object whose "items" array holds the entries; the tests read it into a map, edit the array in
 * place, and use secret values to mask text. Listing rows go from JSON to a struct, back to JSON,
 * and through a filter on name and desk. Each test builds its own input, so none relies on another
 * having run.
 */
#include <gtest/gtest.h>

#include "core/exit.hpp"
#include "sync/listrows.hpp"
#include "sync/variables.hpp"

using namespace kivo::sync;
using kivo::json::Value;

TEST(Variables, MapFromBodyKeepsLaterItemsAndSecrecy) {
    Value body = *kivo::json::parse(R"({"items": [
        {"key": "A", "value": "1"}, {"key": "", "value": "x"}, "not an item", {"value": "no key"},
        {"key": "N", "value": null}, {"key": "B", "value": 2}, {"key": "A", "value": "again", "is_secret": true},
        {"key": "S", "value": "segredo", "is_secret": true}, {"key": "E", "value": "", "is_secret": true}]})");
    // Nine items go in. The empty key, the bare string and the item without a key drop out, and
    // the two A entries become one, which leaves A, N, B, S and E.
    VariableEntries vars = variablesMapFromBody(body);
    ASSERT_EQ(vars.size(), 5u);
    EXPECT_EQ(vars["A"].value, "again");
    EXPECT_TRUE(vars["A"].secret);
    EXPECT_EQ(vars["N"].value, "");
    EXPECT_EQ(vars["B"].value, "2");
    EXPECT_FALSE(vars["B"].secret);
    // E is secret but empty, so it yields no value to mask.
    EXPECT_EQ(secretValues(body), (std::vector<std::string>{"again", "segredo"}));
    auto shown = maskedVariables(vars);
    EXPECT_EQ(shown["S"], "***");
    EXPECT_EQ(shown["B"], "2");
}

TEST(Variables, SetAndRemoveItems) {
    Value body = *kivo::json::parse(
        R"({"items": [{"key": "S", "value": "old", "is_secret": true, "description": "d"}, {"key": "T", "value": "1"}, {"key": "T", "value": "2"}]})");
    setVariableItem(body, "S", "new");
    // Only the value changes: the flag and the description of an existing item survive the update.
    EXPECT_EQ(body["items"][0], (*kivo::json::parse(R"({"key": "S", "value": "new", "is_secret": true, "description": "d"})")));
    setVariableItem(body, "s", "lower");  // keys match exactly
    EXPECT_EQ(body["items"][3], (*kivo::json::parse(R"({"key": "s", "value": "lower", "is_secret": false})")));
    EXPECT_EQ(removeVariableItems(body, "T"), 2u);
    EXPECT_EQ(removeVariableItems(body, "T"), 0u);
    EXPECT_EQ(body["items"].size(), 2u);

    Value empty = Value::object();
    // A body without "items" gets the array on the first set.
    setVariableItem(empty, "K", "v");
    EXPECT_EQ(empty["items"].size(), 1u);
}

TEST(Variables, MaskSecretsInKeepsTheStatus) {
    kivo::Error err = kivo::newExitf(9, "variables update: value abc123 and abc123 refused");
    // The empty secret has to be passed over, as an empty string matches at every position of a
    // text.
    kivo::Error masked = maskSecretsIn(err, {"abc123", ""});
    EXPECT_EQ(masked.text(), "variables update: value *** and *** refused");
    EXPECT_EQ(kivo::exitCodeOf(masked), 9);
    EXPECT_EQ(maskSecretsIn(err, {"zzz"}).text(), err.text());
}

TEST(ListRows, DecodeAndFilter) {
    listRow r = decodeListRow(*kivo::json::parse(
        R"({"header": {"id": 42.9}, "body": {"nome": "Fato Vendas", "deskId": 801.7, "key": "K"}})"));
    // Fractions are cut off, not rounded: 42.9 gives 42 and 801.7 gives 801. A negative id,
    // further down, becomes 0.
    EXPECT_EQ(r.id, 42);
    EXPECT_EQ(r.deskId, 801);
    EXPECT_EQ(r.key, "K");
    EXPECT_EQ(kivo::json::write(r.toJSON()), R"({"id":42,"nome":"Fato Vendas","extra":{"key":"K"},"deskId":801})");
    listRow bad = decodeListRow(*kivo::json::parse(R"({"header": {"id": -3}, "body": {"nome": 5}})"));
    EXPECT_EQ(bad.id, 0);
    EXPECT_EQ(bad.nome, "");
    EXPECT_EQ(kivo::json::write(bad.toJSON()), R"({"id":0})");

    std::vector<listRow> rows = {{1, "Fato Vendas", "", 801}, {2, "vendas antigas", "", 0}, {3, "Clientes", "", 801}};
    // The name matches in any case and anywhere in the text, so rows 1 and 2 stay; desk 801 then
    // leaves row 1 alone. An empty name and a desk of 0 or -1 do not filter.
    EXPECT_EQ(applyListFilters(rows, "VENDAS", 0).size(), 2u);
    EXPECT_EQ(applyListFilters(rows, "VENDAS", 801).size(), 1u);
    EXPECT_EQ(applyListFilters(rows, "", 801).size(), 2u);
    EXPECT_EQ(applyListFilters(rows, "", -1).size(), 3u);
}
