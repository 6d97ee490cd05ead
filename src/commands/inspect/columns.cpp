// kivo columns: the columns of a warehouse table, read from STATE offline.
#include <algorithm>

#include "cli/output.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"
#include "sync/store.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

namespace {

// Turns the columns object of a table's STATE entry into one record per column, then prints them
// as a text table or a JSON envelope. runColumns loads the entry, splits each key into name and
// type with splitColumnKey, lays the column's own attributes over them and derives the qualified
// name last. printColumnsTable shows only the fields named by columnHeaders, while the JSON output
// carries every attribute.
const char* const kColumnsLongHelp =
    "List the columns of a DW table: name, type, display order, label, mask and\n"
    "the qualified name that BI expressions use ([table].\"column\").\n"
    "\n"
    "The data comes from the table's STATE entry, offline; `kivo fetch\n"
    "table:<id>` refreshes it. The schema itself comes from the InsertDW node of\n"
    "the flow that loads the table and is changed there.\n"
    "\n"
    "Examples:\n"
    "  kivo columns table:9120";

// These strings are both the printed headings and the keys looked up in each record, so renaming
// one also changes which field is shown. The first, "#", is not a key: it holds the row number.
const std::vector<std::string>& columnHeaders() {
    static const std::vector<std::string> h = {"#", "column_name", "data_type", "display_order",
                                               "label", "mask", "qualifiedName"};
    return h;
}

// An attribute as text: absent or null empty, text as it is, others as JSON.
std::string str(const json::Record* v) {
    if (!v || v->is_null()) return "";
    if (v->is_string()) return v->get<std::string>();
    return json::write(*v);
}

// The table of columns; the cells, read from the server's document, are
// escaped for the terminal.
std::string printColumnsTable(const std::string& ref, const std::vector<json::Record>& rows) {
    std::string out = fmt::format("{} — {} column(s):\n", ref, rows.size());
    if (rows.empty()) return out;
    const auto& headers = columnHeaders();
    std::vector<std::vector<std::string>> cells;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> line{std::to_string(i)};
        // Starts at 1 because cell 0 was already filled with the row's position, which follows key
        // order and not display_order.
        for (size_t c = 1; c < headers.size(); ++c) {
            auto it = rows[i].find(headers[c]);
            // A field the record lacks becomes an empty cell, so every line has as many cells as
            // there are headers. The width and row loops index by that count.
            line.push_back(text::escapeControls(str(it != rows[i].end() ? &*it : nullptr)));
        }
        cells.push_back(std::move(line));
    }
    std::vector<size_t> widths;
    for (size_t c = 0; c < headers.size(); ++c) {
        // Starting from the heading's length keeps a column at least that wide. Widths count
        // bytes, as padRightBytes does, so the two must change together.
        size_t w = headers[c].size();
        for (const auto& line : cells) w = std::max(w, line[c].size());
        widths.push_back(w);
    }
    auto row = [&](const std::vector<std::string>& line) {
        std::string s;
        for (size_t c = 0; c < line.size(); ++c) s += "  " + text::padRightBytes(line[c], widths[c]);
        return s + "\n";
    };
    out += row(headers);
    std::string rule = "  ";
    for (size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) rule += "  ";
        // The rule character takes several bytes in UTF-8, so it is appended once per unit of
        // width instead of through a single-char fill.
        for (size_t i = 0; i < widths[c]; ++i) rule += "─";
    }
    out += rule + "\n";
    for (const auto& line : cells) out += row(line);
    return out;
}

}  // namespace

// The column key "NAME (Type)" split at its last " (".
std::pair<std::string, std::string> splitColumnKey(const std::string& key) {
    // Searching from the end keeps parentheses that belong to the name. "Total (BRL) (Float)" has
    // 19 bytes and p = 11, giving "Total (BRL)" and the 19 - 11 - 3 = 5 bytes "Float". The 3
    // covers the space and both parentheses. A key without this ending is returned whole with an
    // empty type.
    size_t p = key.rfind(" (");
    if (p != std::string::npos && text::endsWith(key, ")")) {
        return {key.substr(0, p), key.substr(p + 2, key.size() - p - 3)};
    }
    return {key, ""};
}

namespace {

Status runColumns(Invocation& inv) {
    auto ref = inv.ref(inv.arg(0), "table", "columns");
    if (!ref) return fail(ref.error());
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto entry = sync::loadStateOrHint(**ws, *ref);
    if (!entry) return fail(entry.error());
    const json::Value& body = entry->payload.body;
    const json::Value* columns = json::member(body, "columns");
    // A missing, non-object or empty columns member counts as a table without columns and ends the
    // command successfully.
    if (!columns || !columns->is_object() || columns->empty()) {
        inv.out().text("(table has no columns)\n");
        return {};
    }
    std::string tableName = json::stringMember(body, "nome");
    std::vector<json::Record> rows;
    for (auto it = columns->begin(); it != columns->end(); ++it) {  // keys in byte order
        auto [name, type] = splitColumnKey(it.key());
        json::Record row;
        row["column_name"] = name;
        row["data_type"] = type;
        if (it.value().is_object()) {
            // Runs after the two fields taken from the key, so an attribute called column_name or
            // data_type replaces the derived value.
            for (auto a = it.value().begin(); a != it.value().end(); ++a) row[a.key()] = json::toRecord(a.value());
        }
        if (!tableName.empty()) {
            // Read back from the row because an attribute may have replaced the name, possibly
            // with something other than text. Table Vendas and column Valor give [Vendas]."Valor";
            // without a table name or a usable column name, nothing is derived.
            auto cn = row.find("column_name");
            if (cn->is_string() && !cn->get<std::string>().empty()) {
                row["qualifiedName"] = fmt::format("[{}].{}", tableName, text::quote(cn->get<std::string>()));
            }
        }
        rows.push_back(std::move(row));
    }
    if (inv.out().json()) {
        json::Record list = json::Record::array();
        // Moving the records out is fine because this branch returns before the text table would
        // need them.
        for (auto& r : rows) list.push_back(std::move(r));
        json::Record data;
        data["columns"] = list;
        inv.out().envelope("columns", resourceRefOf("table", ref->ID), data);
        return {};
    }
    inv.out().text(printColumnsTable(ref->String(), rows));
    return {};
}

}  // namespace

void registerColumnsCommand(Command& root) {
    addCommand(root,
               {.use = "columns <table:id>",
                .shortHelp = "List the columns of a DW table",
                .longHelp = kColumnsLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runColumns(inv); });
}

}  // namespace kivo::cli
