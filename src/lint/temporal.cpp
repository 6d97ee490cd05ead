// A Temporal flow deletes its load window before inserting: it needs a window
// column, and its queries must be filtered by the window.
#include "core/text.hpp"
#include "lint/lint.hpp"

namespace kivo::lint {

// Takes the first of options, parameters and data.node.options that is an object, and joins its
// non-blank query strings in the order of the key list, each followed by a newline. A node with
// Query "SELECT 1" and a blank sql gives "SELECT 1\n". The result is empty exactly when no query
// text was found, which validateTemporalContract uses to skip the node.
std::string nodeQueryText(const json::Value& node) {
    const json::Value* opts = json::member(node, "options");
    if (!opts || !opts->is_object()) opts = json::member(node, "parameters");
    if (!opts || !opts->is_object()) {
        opts = nullptr;
        const json::Value* data = json::member(node, "data");
        const json::Value* inner = data && data->is_object() ? json::member(*data, "node") : nullptr;
        const json::Value* o = inner && inner->is_object() ? json::member(*inner, "options") : nullptr;
        if (o && o->is_object()) opts = o;
    }
    if (!opts) return "";
    std::string text;
    for (const char* key : {"Query", "query", "SQL", "Sql", "sql", "Command", "Script"}) {
        const json::Value* v = json::member(*opts, key);
        if (!v || !v->is_string()) continue;
        const std::string& s = v->get_ref<const std::string&>();
        if (text::trimSpace(s).empty()) continue;
        text += s;
        text += "\n";
    }
    return text;
}

std::vector<Issue> validateTemporalContract(const json::Value& body) {
    std::vector<Issue> issues;
    const json::Value* lt = json::member(body, "load_type");
    if (!lt || !lt->is_string() || !text::equalFoldASCII(lt->get_ref<const std::string&>(), "Temporal"))
        return issues;

    const json::Value* col = json::member(body, "load_type_column");
    // A missing, non-string or blank column is recorded without returning, so the query check
    // below still runs and one flow can get both issues.
    if (!col || !col->is_string() || text::trimSpace(col->get_ref<const std::string&>()).empty()) {
        issues.push_back(Issue{
            "/body/load_type_column",
            "load_type=Temporal exige load_type_column (a coluna de data que delimita a janela). Sem ela o "
            "DELETE anterior à carga fica em \"1=1\" e apaga a tabela inteira, reinserindo só a janela.",
            Severity::Error});
    }

    int withQuery = 0;
    for (const auto* node : flowProcessors(body)) {
        std::string q = nodeQueryText(*node);
        if (q.empty()) continue;
        ++withQuery;
        // One node that mentions either placeholder satisfies the whole flow. The early return
        // still carries a column issue found above.
        if (q.find("{StartDate}") != std::string::npos || q.find("{EndDate}") != std::string::npos) return issues;
    }
    // A flow without any SQL text gets no warning, since there is no query to filter. With three
    // SQL nodes and no placeholder, the message reports 3; the doubled braces in the format string
    // print as single ones.
    if (withQuery >= 1) {
        issues.push_back(Issue{
            "/body/nodes/Processors",
            fmt::format("flow é load_type=Temporal mas nenhum dos {} nós com SQL filtra por {{StartDate}}/{{EndDate}}. "
                        "O DELETE vai apagar só a janela e o SELECT vai trazer o histórico inteiro, duplicando tudo "
                        "que estiver fora dela. Filtre a query pela mesma coluna de load_type_column.",
                        withQuery),
            Severity::Warning});
    }
    return issues;
}

}  // namespace kivo::lint
