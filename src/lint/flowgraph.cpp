// Every input of every flow node must name a node of the same flow.
#include <map>
#include <set>

#include "core/text.hpp"
#include "lint/lint.hpp"

namespace kivo::lint {

namespace {

std::string nonEmptyString(const json::Value& node, std::string_view key) {
    const json::Value* v = json::member(node, key);
    // A missing member, one of another type and an empty text all give "", so callers have a
    // single case to test.
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::vector<const json::Value*> flowProcessors(const json::Value& body) {
    // The result points into body, so body must outlive it and stay unmodified while the pointers
    // are in use.
    std::vector<const json::Value*> out;
    const json::Value* nodes = json::member(body, "nodes");
    if (!nodes || !nodes->is_object()) return out;
    const json::Value* list = json::member(*nodes, "Processors");
    // The lower-case spelling is read only when "Processors" is missing or not an array; the two
    // lists are never merged.
    if (!list || !list->is_array()) list = json::member(*nodes, "processors");
    if (!list || !list->is_array()) return out;
    for (const auto& n : *list)
        if (n.is_object()) out.push_back(&n);
    return out;
}

std::vector<Issue> validateFlowGraph(const json::Value& body) {
    std::vector<Issue> issues;
    auto nodes = flowProcessors(body);
    if (nodes.empty()) return issues;

    // The ids of all nodes are collected before an input is checked, so an input may name a node
    // that comes later in the list.
    std::set<std::string> known;
    std::map<std::string, std::string> completeByInternal;
    for (const auto* n : nodes) {
        std::string complete = nonEmptyString(*n, "complete_id");
        std::string internal = nonEmptyString(*n, "internalId");
        if (!complete.empty()) known.insert(complete);
        if (!internal.empty()) {
            known.insert(internal);
            // Stored even when the complete id is empty, which lets the message below say that the
            // node exists without naming a full id. If two nodes share an internalId, the later
            // one is kept.
            completeByInternal[internal] = complete;
        }
    }

    for (size_t j = 0; j < nodes.size(); ++j) {
        const json::Value* inputs = json::member(*nodes[j], "inputs");
        if (!inputs || !inputs->is_array()) continue;
        for (size_t l = 0; l < inputs->size(); ++l) {
            const json::Value& in = (*inputs)[l];
            if (!in.is_string()) continue;
            const std::string& input = in.get_ref<const std::string&>();
            if (known.contains(input)) continue;
            std::string message = fmt::format(
                "node {}: input {} does not match any node's complete_id or internalId in this flow",
                text::quote(nonEmptyString(*nodes[j], "internalId")), text::quote(input));
            // The text after the last bar is tried as an internalId, only to improve the message.
            // With a node whose internalId is "n1" and complete_id "B|n1", the input "A|n1" is
            // unknown, its tail "n1" is found, and the message points to "B|n1". The input remains
            // an error either way.
            if (auto bar = input.rfind('|'); bar != std::string::npos) {
                std::string tail = input.substr(bar + 1);
                if (auto it = completeByInternal.find(tail); it != completeByInternal.end()) {
                    if (!it->second.empty())
                        message += fmt::format(" — a node with internalId {} exists as {}; check the Kind prefix",
                                               text::quote(tail), text::quote(it->second));
                    else
                        message += fmt::format(" — a node with internalId {} exists; check the Kind prefix",
                                               text::quote(tail));
                }
            }
            issues.push_back(Issue{fmt::format("/body/nodes/Processors/{}/inputs/{}", j, l), std::move(message),
                                   Severity::Error});
        }
    }
    return issues;
}

}  // namespace kivo::lint
