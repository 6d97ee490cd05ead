// Writes of single resources and of the variables document, as push sends
// them: versions checked with If-Match, validation (422), name and
// key-model conflicts (409, TABLE_RECREATE_REQUIRED unless recreate=true),
// published resources, server-owned fields kept or normalised with warnings,
// apps written in the app_data form, secrets never stored.
#include <algorithm>
#include <regex>
#include <set>

#include "canonical/canonical.hpp"
#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

// Body members only the server sets; a write keeps the stored value.
const std::set<std::string> kServerOwned = {"_state",       "deskId",        "version",     "criado_em",
                                            "criado_por",   "publicado_em",  "publicado_por", "cloned_from",
                                            "originalTableId", "atualizado_por"};
// Members of a published app that may change in place.
const std::set<std::string> kAppInPlace = {"nome", "descricao", "icon", "color", "facts", "filtros"};
// Compared one by one for tables: a difference in one of them is refused unless the write asks for
// recreate=true.
const std::vector<std::string> kKeyModel = {"key_type", "key_columns", "partition_column"};
// Sections an app write may carry beside "app_data"; incomingBody copies them into the body, where
// they win over a member of the same name inside app_data.
const std::vector<std::string> kAppSections = {"dashboards", "tables", "relationships", "expressions",
                                               "dynamic_dimensions"};

// A lasting null, so that memberOr can return a reference even when there is no member to refer
// to.
const Value kNull = nullptr;

// Missing members, explicit nulls and a non-object obj look alike to the caller. The result refers
// into obj, so obj must outlive it and the member must not be erased meanwhile.
const Value& memberOr(const Value& obj, const std::string& key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// Compares canonical hashes instead of the values directly. When either hash cannot be computed
// the answer is false, so callers treat the member as changed.
bool same(const Value& a, const Value& b) {
    auto ha = kivo::canonical::Hash(a);
    auto hb = kivo::canonical::Hash(b);
    return ha && hb && *ha == *hb;
}

// A resource is published when its deskId is something other than zero, as a number or as text. So
// 7 and "7" count as published, while 0, 0.0, " 0 ", blank text, null and a missing member do not.
bool published(const Value& body) {
    const Value& d = memberOr(body, "deskId");
    if (d.is_number_integer()) return d.get<std::int64_t>() != 0;
    if (d.is_number_float()) return d.get<double>() != 0.0;
    if (d.is_string()) {
        std::string s = kivo::text::trimSpace(d.get<std::string>());
        return !s.empty() && s != "0";
    }
    return false;
}

Value warning(const std::string& field, const std::string& code, const std::string& reason) {
    return Value{{"field", field}, {"code", code}, {"reason", reason}, {"severity", "warning"}};
}

std::string ownedReason(const std::string& key) {
    if (key == "_state" || key == "deskId") return key + " is managed by publish and unpublish";
    if (key == "version") return "version is assigned by the server on publish";
    return key + " is server-owned and read-only";
}

// Keeps the stored values of server-owned members; a warning for each one the write tried to change.
void keepServerOwned(const Value& current, Value& body, Value& warnings) {
    // With version stored as 3, a write sending 4 gets a warning and keeps 3, and one leaving
    // version out keeps 3 silently. A member that is not stored is removed from the write, with a
    // warning unless it was null.
    for (const auto& key : kServerOwned) {
        bool sent = body.contains(key);
        if (current.contains(key)) {
            if (sent && !same(body[key], current[key])) warnings.push_back(warning("body." + key, "READ_ONLY_FIELD", ownedReason(key)));
            body[key] = current[key];
        } else if (sent) {
            if (!body[key].is_null()) warnings.push_back(warning("body." + key, "READ_ONLY_FIELD", ownedReason(key)));
            body.erase(key);
        }
    }
}

// The server's canonical forms: names without surrounding blanks, colours in lower case.
void normalise(Value& body) {
    if (body.contains("nome") && body["nome"].is_string()) body["nome"] = kivo::text::trimSpace(body["nome"].get<std::string>());
    if (body.contains("color") && body["color"].is_string()) {
        // For example "#FFAA00" is stored as "#ffaa00".
        body["color"] = kivo::text::toLowerASCII(body["color"].get<std::string>());
    }
}

// Secrets are write-only: accepted and never returned.
void dropSecrets(const std::string& kind, Value& body) {
    if (kind != "credential") return;
    body.erase("password");
    // Credentials may also hold secrets one level down, in config. This runs before the body is
    // stored and echoed, so neither the store nor the answer contains them.
    if (body.contains("config") && body["config"].is_object()) {
        for (const char* k : {"password", "odbcconnection", "secureFields"}) body["config"].erase(k);
    }
}

// New dashboards (header id 0 or none) get ids; every header is completed.
void frameDashboards(Tenant& t, std::int64_t appID, Value& body) {
    if (!body.contains("dashboards") || !body["dashboards"].is_array()) return;
    // The highest dashboard id of the stored apps, looked for only when a dashboard needs a new one.
    std::optional<std::int64_t> maxID;
    // The first call scans the stored apps and later calls only count up: with 41 as the highest
    // stored id, two new dashboards get 42 and 43. With no stored dashboards the first id is 1.
    auto newID = [&t, &maxID] {
        if (!maxID) {
            maxID = 0;
            for (const auto& [id, app] : t.resources.of("app")) {
                const Value& dashboards = memberOr(app.body, "dashboards");
                if (!dashboards.is_array()) continue;
                for (const auto& d : dashboards) {
                    const Value& h = memberOr(d, "header");
                    if (memberOr(h, "id").is_number_integer()) maxID = std::max(*maxID, h["id"].get<std::int64_t>());
                }
            }
        }
        return ++*maxID;
    };
    for (auto& d : body["dashboards"]) {
        if (!d.is_object()) continue;
        // Works on a copy that is moved back once complete; a header that is missing or not an
        // object starts empty.
        Value h = memberOr(d, "header").is_object() ? d["header"] : Value::object();
        const Value& id = memberOr(h, "id");
        if (!id.is_number_integer() || id.get<std::int64_t>() <= 0) h["id"] = newID();
        // These four are set whatever the write sent, so a dashboard copied from another app ends
        // up pointing at this one.
        h["kind"] = "app-dashboard";
        h["kivo"] = "v2";
        h["tenantId"] = t.id;
        h["appId"] = appID;
        d["header"] = std::move(h);
    }
}

// The body of the write: {"header", "body"}, or for apps the app_data form.
std::optional<Value> incomingBody(const std::string& kind, const Value& req, Value& header) {
    if (!req.is_object()) return std::nullopt;
    // An app without a usable app_data object falls through to the {"header", "body"} form. The
    // app_data form leaves header as the caller passed it, so no header change is requested.
    if (kind == "app" && req.contains("app_data") && req["app_data"].is_object()) {
        Value body = req["app_data"];
        for (const auto& s : kAppSections) {
            if (req.contains(s)) body[s] = req[s];
        }
        return body;
    }
    if (!req.contains("body") || !req["body"].is_object()) return std::nullopt;
    if (req.contains("header") && req["header"].is_object()) header = req["header"];
    return req["body"];
}

}  // namespace

// Runs every check before it touches current, so a refused write leaves the resource as it was.
// Checks go from the form of the request to If-Match, the name, the published state, the key model
// and name conflicts; the first failure decides the answer. Only then is the body cleaned up,
// stored and echoed.
void putResource(Tenant& t, const std::string& kind, std::int64_t id, Resource& current, std::int64_t userID,
                 const httplib::Request& req, httplib::Response& res) {
    auto parsed = kivo::json::parse(req.body);
    Value sentHeader = Value::object();
    std::optional<Value> incoming = parsed ? incomingBody(kind, *parsed, sentHeader) : std::nullopt;
    if (!incoming) {
        return sendError(res, 400, "invalid_body",
                         kind == "app" ? "expected {\"app_data\", ...}" : "expected {\"header\", \"body\"}");
    }
    if (!checkIfMatch(req, res, t, kind, current)) return;
    std::string ref = kind + " " + std::to_string(id);
    Value body = std::move(*incoming);

    // Refers into body, so it must not be read once the steps further down start to change body;
    // the trimmed name is copied out before that.
    const Value& nome = memberOr(body, "nome");
    if (!nome.is_string() || kivo::text::trimSpace(nome.get<std::string>()).empty()) {
        return sendError(res, 422, "VALIDATION_FAILED", "body.nome is required and must be a non-empty text");
    }
    // Tables skip this check, so a table with a deskId can still be written; the key-model check
    // below is what limits them.
    if (kind != "table" && published(current.body)) {
        if (kind != "app") {
            return sendError(res, 422, "PUBLISHED_READ_ONLY",
                             ref + " is published; clone it, edit the clone and publish the clone");
        }
        // The union of both key sets catches members the write leaves out as well as those it
        // adds. If "tables" is stored and the write omits it, a list is compared with null and
        // "tables" is reported as structural.
        std::set<std::string> keys;
        for (auto it = body.begin(); it != body.end(); ++it) keys.insert(it.key());
        for (auto it = current.body.begin(); it != current.body.end(); ++it) keys.insert(it.key());
        std::vector<std::string> structural;
        for (const auto& k : keys) {
            // Server-owned members are passed over because keepServerOwned later restores them
            // with a warning instead of refusing the write.
            if (kServerOwned.contains(k) || kAppInPlace.contains(k) || k == "id") continue;
            if (!same(memberOr(body, k), memberOr(current.body, k))) structural.push_back(k);
        }
        if (!structural.empty()) {
            return sendError(res, 422, "PUBLISHED_APP_STRUCTURAL",
                             ref + " is published; " + kivo::text::join(structural, ", ") +
                                 " can only change through a clone");
        }
    }
    if (kind == "table" && req.get_param_value("recreate") != "true") {
        for (const auto& k : kKeyModel) {
            // A member absent on both sides compares null with null and passes. The first
            // difference ends the write, so the message names one member even if several changed.
            if (!same(memberOr(body, k), memberOr(current.body, k))) {
                return sendError(res, 409, "TABLE_RECREATE_REQUIRED",
                                 "changing " + k + " of " + ref +
                                     " drops and re-creates its physical table; repeat the write with recreate=true");
            }
        }
    }
    std::string name = kivo::text::trimSpace(nome.get<std::string>());
    for (std::int64_t otherID : t.resources.named(kind, name)) {
        // The resource may match itself, which lets a write keep its own name.
        if (otherID != id) {
            return sendError(res, 409, "NAME_CONFLICT",
                             "another " + kind + " (" + std::to_string(otherID) + ") is already named \"" + name + "\"");
        }
    }

    Value warnings = Value::array();
    // Order matters here: atualizado_por is itself server-owned, so this call puts the old value
    // back, and the assignment below must come after it to record the current writer.
    keepServerOwned(current.body, body, warnings);
    normalise(body);
    dropSecrets(kind, body);
    body["atualizado_por"] = userID;
    if (kind == "app") frameDashboards(t, id, body);

    Value header = current.header;
    for (auto it = sentHeader.begin(); it != sentHeader.end(); ++it) {
        // Sent members override stored ones and the rest of the stored header stays. The three
        // identifying members are skipped without a warning.
        if (it.key() != "kind" && it.key() != "id" && it.key() != "tenantId") header[it.key()] = it.value();
    }
    current.header = std::move(header);
    current.body = std::move(body);
    // Built from what was just stored, so the client sees restored members, trimmed names and new
    // dashboard ids rather than its own input.
    Value m{{"schemaVersion", 1},
            {"status", "updated"},
            {"resource", Value{{"kind", kind}, {"id", id}}},
            {"affected", Value::array()},
            {"removed", Value::array()},
            {"warnings", warnings},
            {"data", Value{{"header", current.header}, {"body", current.body}}}};
    sendJSON(res, 200, m);
}

// Replaces the whole variables body instead of merging. All items are checked before anything is
// assigned, so one bad key leaves the stored document unchanged.
void putVariables(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    auto parsed = kivo::json::parse(req.body);
    if (!parsed || !parsed->is_object() || !parsed->contains("body") || !(*parsed)["body"].is_object()) {
        return sendError(res, 400, "invalid_body", "expected {\"header\", \"body\"}");
    }
    if (!checkIfMatch(req, res, t, "variables", t.variables)) return;
    const Value& body = (*parsed)["body"];
    // Accepts "API_KEY2" and "_X"; refuses "api_key", "2X" and the empty text. Being static, the
    // pattern is compiled once.
    static const std::regex keyPattern("^[A-Z_][A-Z0-9_]*$");
    const Value& items = memberOr(body, "items");
    if (!items.is_array()) return sendError(res, 422, "VALIDATION_FAILED", "body.items must be a list");
    for (const auto& item : items) {
        // An item that is not an object yields null here and is refused like one without a key;
        // the message then shows the key as JSON.
        const Value& key = memberOr(item, "key");
        if (!key.is_string() || !std::regex_match(key.get<std::string>(), keyPattern)) {
            return sendError(res, 422, "VALIDATION_FAILED",
                             "invalid variable key " + (key.is_string() ? key.get<std::string>() : kivo::json::write(key)));
        }
    }
    // A sent header replaces the stored one entirely, unlike in putResource, where it is merged
    // member by member.
    if ((*parsed).contains("header") && (*parsed)["header"].is_object()) t.variables.header = (*parsed)["header"];
    t.variables.body = body;
    Value m{{"schemaVersion", 1},
            {"status", "updated"},
            {"resource", Value{{"kind", "variables"}, {"id", 1}}},
            {"affected", Value::array()},
            {"removed", Value::array()},
            {"warnings", Value::array()},
            {"data", Value{{"header", t.variables.header}, {"body", t.variables.body}}}};
    sendJSON(res, 200, m);
}

// Bypasses the checks of putResource: no If-Match, validation or server-owned rules apply. A patch
// that is not an object, an unknown tenant or a path naming no stored resource is silently
// ignored.
void applyFaultPatch(Store& store, std::int64_t tenantID, const std::string& path, const Value& patch) {
    if (!patch.is_object()) return;
    // Takes the lock itself, so it must be called without store.mu held, unlike the other write
    // functions here, which take an already looked-up tenant.
    std::lock_guard lock(store.mu);
    auto tit = store.tenants.find(tenantID);
    if (tit == store.tenants.end()) return;
    // Dropping the leading slash turns "/app/12" into "app" and "12", and "/variables" into a
    // single part.
    auto parts = kivo::text::split(path.size() > 1 ? path.substr(1) : "", '/');
    // Merges one level deep: a nested object in the patch replaces the stored one whole, and a
    // null is stored as null rather than removing the member.
    auto merge = [&patch](Resource& r) {
        for (auto [key, dest] : {std::pair{"header", &r.header}, std::pair{"body", &r.body}}) {
            const Value& members = memberOr(patch, key);
            if (!members.is_object()) continue;
            for (auto it = members.begin(); it != members.end(); ++it) (*dest)[it.key()] = it.value();
        }
    };
    if (parts.size() == 1 && parts[0] == "variables") {
        merge(tit->second.variables);
    } else if (parts.size() == 2) {
        // Longer paths, such as those of node actions, match neither branch and change nothing.
        auto id = kivo::text::parseInt64(parts[1]);
        if (id && tit->second.resources.contains(parts[0], *id)) merge(*tit->second.resources.edit(parts[0], *id));
    }
}

}  // namespace talix
