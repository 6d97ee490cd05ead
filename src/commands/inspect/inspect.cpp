// The registration of the table, variables, info, list and columns commands,
// and the escaping of server answers that their text views share.
#include "cli/commands.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/text.hpp"

namespace kivo::cli {

void registerInspectCommands(Command& root) {
    registerTableCommands(root);
    registerVariablesCommand(root);
    registerInfoCommand(root);
    registerListCommand(root);
    registerColumnsCommand(root);
}

json::Value escapedForTerminal(const json::Value& v) {
    if (v.is_string()) return text::escapeControls(v.get_ref<const std::string&>());
    if (v.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& e : v) out.push_back(escapedForTerminal(e));
        return out;
    }
    if (v.is_object()) {
        json::Value out = json::Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[text::escapeControls(it.key())] = escapedForTerminal(it.value());
        return out;
    }
    return v;
}

std::string escapedLines(std::string_view s) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        out += text::escapeControls(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) return out;
        out += '\n';
        start = nl + 1;
    }
}

}  // namespace kivo::cli
