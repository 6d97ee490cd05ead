// A widget's description block belongs inside its chart configuration.
#include "lint/lint.hpp"

namespace kivo::lint {

// Issues point into the document by path: prefix "/body/dashboards/0/body" and widget 2 give
// "/body/dashboards/0/body/widgets/2/info".
std::vector<Issue> validateWidgets(const json::Value& body, std::string_view prefix) {
    std::vector<Issue> issues;
    const json::Value* widgets = json::member(body, "widgets");
    // A missing or non-array "widgets" yields an empty list here, not an issue.
    if (!widgets || !widgets->is_array()) return issues;
    for (size_t i = 0; i < widgets->size(); ++i) {
        const json::Value& w = (*widgets)[i];
        // The presence of the key is enough to report it; its value is not looked at. Elements
        // that are not objects are passed over, yet i still counts them, so paths keep the real
        // array index.
        if (!w.is_object() || !w.contains("info")) continue;
        issues.push_back(Issue{
            fmt::format("{}/widgets/{}/info", prefix, i),
            "widget.info não existe neste nível; o bloco de descrição (ⓘ) do KPI v2 é chart.info "
            "(chart.info.enabled / chart.info.html); mova para dentro de chart",
            Severity::Error});
    }
    return issues;
}

std::vector<Issue> validateAppDashboards(const json::Value& body) {
    std::vector<Issue> issues;
    const json::Value* dashboards = json::member(body, "dashboards");
    if (!dashboards || !dashboards->is_array()) return issues;
    for (size_t i = 0; i < dashboards->size(); ++i) {
        const json::Value& d = (*dashboards)[i];
        if (!d.is_object()) continue;
        const json::Value* b = json::member(d, "body");
        if (!b || !b->is_object()) continue;
        // The prefix repeats the position of this body from the root, so the nested paths stay
        // complete.
        for (auto& issue : validateWidgets(*b, fmt::format("/body/dashboards/{}/body", i)))
            issues.push_back(std::move(issue));
    }
    return issues;
}

}  // namespace kivo::lint
