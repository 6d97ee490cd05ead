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

void writeRowsTable(const json::Value& rows, const std::function<void(std::string_view)>& line) {
    if (!rows.is_array() || rows.empty()) {
        line("  (no rows)\n");
        return;
    }
    // Names and cells come from the server: escaped for the terminal before
    // they are measured (escaping what is already escaped changes nothing),
    // and measured in the columns they take on the screen.
    const auto columns = orderedColumnNames(rows);
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    std::vector<size_t> widths;
    for (const auto& c : columns) {
        titles.push_back(text::escapeControls(c));
        widths.push_back(text::displayWidth(titles.back()));
    }
    for (const auto& row : rows) {
        auto& cellsOfRow = cells.emplace_back();
        cellsOfRow.reserve(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            const json::Value* v = row.is_object() ? json::member(row, columns[i]) : nullptr;
            cellsOfRow.push_back(v ? text::escapeControls(fmtScalar(*v)) : "(null)");
            widths[i] = std::max(widths[i], text::displayWidth(cellsOfRow.back()));
        }
    }
    // One line at a time: a wide column makes every line wide, and the
    // table whole would be the lines' sum.
    std::string out;
    auto emit = [&](const std::vector<std::string>& texts) {
        out.clear();
        for (size_t i = 0; i < texts.size(); ++i) {
            out += "  ";
            out += texts[i];
            size_t w = text::displayWidth(texts[i]);
            if (w < widths[i]) out.append(widths[i] - w, ' ');
        }
        out += '\n';
        line(out);
    };
    emit(titles);
    out.clear();
    for (size_t w : widths) {
        out += "  ";
        for (size_t i = 0; i < w; ++i) out += "─";
    }
    out += '\n';
    line(out);
    for (const auto& cellsOfRow : cells) emit(cellsOfRow);
}

std::string renderRowsTable(const json::Value& rows) {
    std::string out;
    writeRowsTable(rows, [&out](std::string_view l) { out += l; });
    return out;
}

void printRowsTable(std::FILE* out, const json::Value& rows) {
    writeRowsTable(rows, [out](std::string_view l) { std::fwrite(l.data(), 1, l.size(), out); });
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
