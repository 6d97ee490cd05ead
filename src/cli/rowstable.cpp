/*
 * Turns a JSON array of row objects into an aligned text table, and indents blocks of text. The
 * column list is fixed first from all rows; titles, cell texts and widths then stay parallel to it
 * by index. Each cell is measured before the first line is emitted, because a long value in the
 * last row widens the header too.
 */
#include "cli/rowstable.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "cli/kvtable.hpp"
#include "core/text.hpp"

namespace kivo::cli {

std::vector<std::string> orderedColumnNames(const json::Value& rows) {
    std::vector<std::string> names;
    if (!rows.is_array() || rows.empty()) return names;
    std::set<std::string> seen;
    if (rows[0].is_object()) {
        for (const auto& [k, v] : rows[0].items()) {
            if (seen.insert(k).second) names.push_back(k);
        }
    }
    // Keys the first row lacks gather in a sorted set, so repeats collapse. A first row with b, a
    // and a second with d, a, c give b, a, c, d.
    std::set<std::string> later;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        for (const auto& [k, v] : row.items()) {
            if (!seen.count(k)) later.insert(k);
        }
    }
    names.insert(names.end(), later.begin(), later.end());
    return names;
}

std::string renderRowsTable(const json::Value& rows) {
    if (!rows.is_array() || rows.empty()) return "  (no rows)\n";
    // Names and cells come from the server: escaped for the terminal before
    // they are measured (escaping what is already escaped changes nothing).
    const auto columns = orderedColumnNames(rows);
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> cells;
    std::vector<size_t> widths;
    for (const auto& c : columns) {
        titles.push_back(text::escapeControls(c));
        widths.push_back(titles.back().size());
    }
    for (const auto& row : rows) {
        auto& line = cells.emplace_back();
        for (size_t i = 0; i < columns.size(); ++i) {
            // Looks up by the raw key, not the escaped title. A row that lacks the key or isn't an
            // object still yields a cell, so each line has one text per width.
            const json::Value* v = row.is_object() ? json::member(row, columns[i]) : nullptr;
            line.push_back(v ? text::escapeControls(fmtScalar(*v)) : "(null)");
            widths[i] = std::max(widths[i], line.back().size());
        }
    }
    std::string out;
    auto emit = [&](const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) out += "  " + text::padRight(texts[i], widths[i]);
        out += '\n';
    };
    emit(titles);
    // Repeats the glyph instead of padding with it, since ─ takes several bytes in UTF-8 but one
    // column.
    for (size_t w : widths) {
        out += "  ";
        for (size_t i = 0; i < w; ++i) out += "─";
    }
    out += '\n';
    for (const auto& line : cells) emit(line);
    return out;
}

void printRowsTable(std::FILE* out, const json::Value& rows) {
    const std::string text = renderRowsTable(rows);
    std::fwrite(text.data(), 1, text.size(), out);
}

std::string indentLines(std::string_view text, std::string_view prefix) {
    std::string out;
    size_t start = 0;
    // The bound is <= so that an empty text, or the empty piece after a final line feed, still
    // gets a prefix: "a\n" with "> " becomes "> a\n> ".
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += prefix;
        out += line;
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace kivo::cli
