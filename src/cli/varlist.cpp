#include "cli/varlist.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/output.hpp"
#include "core/text.hpp"

namespace kivo::cli {

std::string variableListCell(std::string value) {
    if (value.size() > 80) value = value.substr(0, 77) + "...";
    std::string out;
    for (char c : value) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void printVariablesMap(const std::map<std::string, std::string>& vars) {
    if (asJSON()) {
        json::Record values = json::Record::object();
        for (const auto& [k, v] : vars) values[k] = v;
        json::Record data;
        data["count"] = vars.size();
        data["variables"] = values;
        emitJSONEnvelope("variables list", std::nullopt, data);
        return;
    }
    std::string out = fmt::format("variables ({}):\n", vars.size());
    if (vars.empty()) out += "  (none)\n";
    size_t width = 0;
    for (const auto& [k, v] : vars) width = std::max(width, k.size());
    for (const auto& [k, v] : vars) out += fmt::format("  {}  {}\n", text::padRightBytes(k, width), variableListCell(v));
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace kivo::cli
