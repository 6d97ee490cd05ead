#include "kinds/kinds.hpp"

#include <algorithm>
#include <map>

#include "core/text.hpp"

namespace kivo::kinds {

namespace {

const char* const kValidKinds = "flow, table, app, credential, schedule, agent, dw-desk, bi-desk, deck, presentation";

// A positive signed 64-bit decimal id, or nullopt.
std::optional<std::int64_t> positiveID(std::string_view s) {
    auto v = text::parseInt64(s);
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

}  // namespace

bool isKnownKind(const std::string& k) {
    const auto& kinds = schemaKinds();
    return k == "widget" || std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

std::string resourceRef::String() const {
    if (Kind == "variables") return "variables";
    return fmt::format("{}:{}", Kind, ID);
}

const std::vector<std::string>& schemaKinds() {
    static const std::vector<std::string> kinds = {"agent", "app",  "app-dashboard", "bi-desk",  "credential",
                                                   "deck",  "desk", "dw-desk",       "flow",     "presentation",
                                                   "schedule", "table", "variables"};
    return kinds;
}

const std::vector<std::string>& syncKinds() {
    static const std::vector<std::string> kinds = {"flow",    "table",    "app",   "credential", "dw-desk",
                                                   "bi-desk", "schedule", "agent", "deck",       "presentation"};
    return kinds;
}

const std::vector<std::string>& mirroredKinds() {
    static const std::vector<std::string> kinds = {"flow",    "table",   "app",   "credential", "schedule", "dw-desk",
                                                   "bi-desk", "agent",   "deck",  "presentation", "variables"};
    return kinds;
}

std::string normalizeKind(std::string_view typed) {
    std::string k = text::toLowerASCII(text::trimSpace(typed));
    static const std::vector<std::string> canonical = {"app",      "deck",     "flow",      "agent",
                                                       "table",    "widget",   "bi-desk",   "dw-desk",
                                                       "schedule", "variables", "credential", "presentation",
                                                       "app-dashboard"};
    if (std::find(canonical.begin(), canonical.end(), k) != canonical.end()) return k;
    if (k == "dashboard") return "app-dashboard";
    static const std::map<std::string, std::string> plurals = {
        {"apps", "app"},         {"decks", "deck"},         {"flows", "flow"},
        {"agents", "agent"},     {"tables", "table"},       {"bi-desks", "bi-desk"},
        {"dw-desks", "dw-desk"}, {"schedules", "schedule"}, {"credentials", "credential"},
        {"presentations", "presentation"}};
    if (auto it = plurals.find(k); it != plurals.end()) return it->second;
    return k;
}

Result<resourceRef> parseResourceArg(std::string_view arg) {
    std::string s = text::trimSpace(arg);
    if (s.empty()) return fail(Error("empty resource argument"));
    if (normalizeKind(s) == "variables") return resourceRef{"variables", 1};
    auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0) {
        if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return parsePathLike(arg);
        if (auto n = positiveID(s); n && s.find_first_not_of("0123456789") == std::string::npos) {
            return fail(errorf("missing kind prefix in {} — pass <kind>:<id>, e.g. flow:{}, app:{}, table:{} "
                               "(valid kinds: {})",
                               text::quote(s), *n, *n, *n, kValidKinds));
        }
        return fail(errorf("expected <kind>:<id> or path; got {}", text::quote(s)));
    }
    std::string kind = normalizeKind(s.substr(0, colon));
    if (kind == "variables") return resourceRef{"variables", 1};
    auto id = text::parseInt64(std::string_view(s).substr(colon + 1));
    if (!id || *id <= 0) return fail(errorf("invalid id in {}", text::quote(s)));
    if (!isKnownKind(kind)) {
        return fail(errorf("unknown kind {} (valid: {})", text::quote(kind), kValidKinds));
    }
    return resourceRef{kind, *id};
}

Result<resourceRef> parsePathLike(std::string_view arg) {
    std::string s(arg);
    std::replace(s.begin(), s.end(), '\\', '/');
    s = text::trimSpace(s);
    if (s == "variables/tenant.yaml" || s == "variables/tenant" || s == "variables") {
        return resourceRef{"variables", 1};
    }
    auto slash = s.find('/');
    if (slash == std::string::npos) return fail(errorf("path {} missing kind segment", text::quote(arg)));
    std::string folder = s.substr(0, slash);
    std::string kind = normalizeKind(folder);
    if (!isKnownKind(kind)) return fail(errorf("unknown kind folder {}", text::quote(folder)));
    std::string name = s.substr(slash + 1);
    if (name.ends_with(".yaml")) name.resize(name.size() - 5);
    if (auto dd = name.rfind("--"); dd != std::string::npos) name = name.substr(dd + 2);
    auto id = positiveID(name);
    if (!id) return fail(errorf("could not extract id from {}", text::quote(arg)));
    return resourceRef{kind, *id};
}

Result<std::int64_t> parseFromFlowArg(std::string_view value) {
    std::string s = text::trimSpace(value);
    if (s.empty()) return fail(Error("empty value"));
    if (auto n = text::parseInt64(s)) {
        if (*n <= 0) return fail(Error("id must be > 0"));
        return *n;
    }
    auto ref = parseResourceArg(s);
    if (!ref) return fail(ref.error());
    if (ref->Kind != "flow") return fail(errorf("expected flow reference; got {}", ref->Kind));
    return ref->ID;
}

std::string kindFolder(std::string_view kind) {
    static const std::map<std::string, std::string, std::less<>> folders = {
        {"app", "apps"},         {"deck", "decks"},         {"flow", "flows"},
        {"agent", "agents"},     {"table", "tables"},       {"bi-desk", "bi-desks"},
        {"dw-desk", "dw-desks"}, {"schedule", "schedules"}, {"credential", "credentials"},
        {"presentation", "presentations"}, {"variables", "variables"}};
    if (auto it = folders.find(kind); it != folders.end()) return it->second;
    return std::string(kind) + "s";
}

std::string workingPath(std::string_view kind, std::string_view slug, std::int64_t id) {
    if (kind == "variables") return "variables/tenant.yaml";
    return fmt::format("{}/{}--{}.yaml", kindFolder(kind), slug, id);
}

}  // namespace kivo::kinds
