/*
 * Prints tenant variables either as a JSON envelope with full values or as an aligned text listing
 * with shortened ones.
 */
#include "cli/varlist.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "core/text.hpp"

namespace kivo::cli {

std::string variableListCell(std::string value) {
    // 77 bytes plus the dots make 80; a value of exactly 80 stays whole. Escaping comes after the
    // cut, so the cell can grow beyond 80.
    if (value.size() > 80) value = value.substr(0, 77) + "...";
    return text::escapeControls(value);
}

void printVariablesMap(const Output& out, const std::map<std::string, std::string>& vars) {
    if (out.json()) {
        json::Record values = json::Record::object();
        for (const auto& [k, v] : vars) values[k] = v;
        json::Record data;
        data["count"] = vars.size();
        data["variables"] = values;
        out.envelope("variables list", std::nullopt, data);
        return;
    }
    std::string listing = fmt::format("variables ({}):\n", vars.size());
    if (vars.empty()) listing += "  (none)\n";
    std::vector<std::pair<std::string, std::string>> lines;
    size_t width = 0;
    for (const auto& [k, v] : vars) {
        lines.emplace_back(text::escapeControls(k), variableListCell(v));
        // Measured on the escaped key, the text that is printed, before any line is formatted.
        width = std::max(width, lines.back().first.size());
    }
    for (const auto& [k, v] : lines) listing += fmt::format("  {}  {}\n", text::padRightBytes(k, width), v);
    out.text(listing);
}

}  // namespace kivo::cli
