// Seed documents: {"users": [...], "tenants": [...], "token_ttl_seconds": n}.
#include "core/text.hpp"
#include "store.hpp"

namespace talix {

namespace {

using kivo::errorf;
using kivo::fail;
using kivo::Status;

// A missing key and a value that is not a string both come back as an empty string, so callers
// that need the value test for empty instead of handling an error.
std::string str(const Value& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns 0 for a missing or non-numeric value. The id checks below rely on this: they reject
// anything not above zero, which covers an absent id as well as a bad one.
std::int64_t num(const Value& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

// Entries that are not strings are skipped and duplicates collapse in the set; a missing or
// non-array value gives an empty set, not an error.
std::set<std::string> stringSet(const Value& v, const char* key) {
    std::set<std::string> out;
    auto it = v.find(key);
    if (it == v.end() || !it->is_array()) return out;
    for (const auto& e : *it) {
        if (e.is_string()) out.insert(e.get<std::string>());
    }
    return out;
}

// The variables document, from a document or a flat map of values.
Resource variablesDoc(const Value& v, std::int64_t tenantID) {
    Resource doc;
    // This default header serves the flat map form, and also a document that has a body but no
    // header object.
    doc.header = Value{{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", tenantID}};
    doc.body = Value{{"items", Value::array()}};
    if (!v.is_object()) return doc;
    // An object under "body" is what marks the document form. A flat map may still hold a variable
    // called body as long as its value is not an object: {"body": "x"} becomes one item with key
    // body and value x. In the document form a given header replaces the default whole, including
    // its tenantId.
    if (v.contains("body") && v["body"].is_object()) {
        if (v.contains("header") && v["header"].is_object()) doc.header = v["header"];
        doc.body = v["body"];
        return doc;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Item values are kept as strings. A string is taken as it stands, since writing it as
        // JSON would add quotes; other values become their JSON text, so 5 is stored as "5" and
        // true as "true".
        std::string value = it.value().is_string() ? it.value().get<std::string>() : kivo::json::write(it.value());
        doc.body["items"].push_back(Value{{"key", it.key()}, {"value", value}, {"is_secret", false}});
    }
    return doc;
}

// Builds the tenant in a local object and moves it into the store as the last step, so a failure
// on the way leaves store.tenants untouched. A section that is absent or has the wrong container
// type is skipped without error, while a bad entry inside some sections fails the load.
Status loadTenant(Store& store, const Value& t) {
    Tenant tenant;
    tenant.id = num(t, "id");
    // The id is read and checked first because the later error messages and the variables header
    // use it.
    if (tenant.id <= 0) return fail(errorf("tenant without a positive id"));
    tenant.nome = str(t, "nome");
    tenant.partialKinds = stringSet(t, "partial_kinds");
    tenant.requireIfMatch = stringSet(t, "require_if_match");
    if (auto it = t.find("resources"); it != t.end() && it->is_array()) {
        for (const auto& r : *it) {
            if (!r.is_object() || !r.contains("header") || !r["header"].is_object()) {
                return fail(errorf("tenant {}: resource without a header", tenant.id));
            }
            Resource res;
            res.header = r["header"];
            // The body is optional and defaults to an empty object, so readers that look members
            // up in it have an object to work on.
            res.body = r.contains("body") && r["body"].is_object() ? r["body"] : Value::object();
            std::string kind = str(res.header, "kind");
            std::int64_t id = num(res.header, "id");
            // Kind and id come from the header and form the key for put, so neither may be
            // missing. They are copied out before res is moved.
            if (kind.empty() || id <= 0) return fail(errorf("tenant {}: resource header needs kind and id", tenant.id));
            tenant.resources.put(kind, id, std::move(res));
        }
    }
    // A tenant without variables passes a null value here and still gets a variables document,
    // with an empty items list.
    tenant.variables = variablesDoc(t.contains("variables") ? t["variables"] : Value(), tenant.id);
    if (auto it = t.find("flow_runs"); it != t.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            // JSON object keys are text, so numeric ids arrive as strings: "42" is parsed to 42
            // before it can serve as the map key.
            auto id = kivo::text::parseInt64(r.key());
            if (!id) return fail(errorf("tenant {}: flow_runs key {} is not an id", tenant.id, r.key()));
            RunScript script;
            if (r.value().contains("events") && r.value()["events"].is_array()) {
                for (const auto& e : r.value()["events"]) script.events.push_back(e);
            }
            // Testing for the key first keeps the default of RunScript when delay_ms is absent;
            // num alone would turn absence into 0.
            if (r.value().contains("delay_ms")) script.delayMs = static_cast<int>(num(r.value(), "delay_ms"));
            if (r.value().contains("hold_before")) script.holdBefore = static_cast<size_t>(num(r.value(), "hold_before"));
            tenant.runs[*id] = std::move(script);
        }
    }
    if (auto it = t.find("node_runs"); it != t.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            // The key stays one string, such as "7/abc", and is stored unsplit in nodeScripts. The
            // check asks for a slash but does not look at the parts around it.
            if (r.key().find('/') == std::string::npos || !r.value().is_object()) {
                return fail(errorf("tenant {}: node_runs key {} is not <flow>/<node>", tenant.id, r.key()));
            }
            const Value& v = r.value();
            NodeScript script;
            if (auto st = v.find("states"); st != v.end() && st->is_array() && !st->empty()) {
                // Seeded states replace whatever NodeScript starts with instead of adding to it.
                // An empty list does not get here, so it keeps the defaults. A state that is not a
                // string becomes an empty one, which holds its position in the sequence.
                script.states.clear();
                for (const auto& s : *st) script.states.push_back(s.is_string() ? s.get<std::string>() : "");
            }
            if (v.contains("fields")) script.fields = v["fields"];
            if (v.contains("rows")) script.rows = v["rows"];
            if (v.contains("variables") && v["variables"].is_array()) script.variables = v["variables"];
            script.error = str(v, "error");
            if (v.contains("affected")) script.affected = v["affected"];
            tenant.nodeScripts[r.key()] = std::move(script);
        }
    }
    if (auto it = t.find("offline_agents"); it != t.end() && it->is_array()) {
        for (const auto& a : *it) {
            if (a.is_number_integer()) tenant.offlineAgents.insert(a.get<std::int64_t>());
        }
    }
    if (auto it = t.find("flow_logs"); it != t.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            auto id = kivo::text::parseInt64(r.key());
            if (!id) return fail(errorf("tenant {}: flow_logs key {} is not an id", tenant.id, r.key()));
            // The history entry is created by the subscript and filled in place; an error is
            // wrapped with the tenant and flow so that the message points to the seed entry.
            if (auto st = seedFlowHistory(tenant.histories[*id], *id, r.value()); !st) {
                return fail(kivo::wrap(st.error(), fmt::format("tenant {}: flow_logs {}", tenant.id, *id)));
            }
        }
    }
    if (auto it = t.find("flow_status"); it != t.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            auto id = kivo::text::parseInt64(r.key());
            if (!id) return fail(errorf("tenant {}: flow_status key {} is not an id", tenant.id, r.key()));
            tenant.flowStatus[*id] = r.value();
        }
    }
    // Apps, decks and presentations.
    if (auto it = t.find("app_rows"); it != t.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            auto id = kivo::text::parseInt64(r.key());
            if (!id || !r.value().is_array()) return fail(errorf("tenant {}: app_rows {} is not an app id with a list", tenant.id, r.key()));
            tenant.appRows[*id] = r.value();
        }
    }
    if (auto it = t.find("app_info_legacy"); it != t.end() && it->is_array()) {
        for (const auto& a : *it) {
            if (a.is_number_integer()) tenant.appInfoLegacy.insert(a.get<std::int64_t>());
        }
    }
    // Three sections share one shape, a map from string to string, so each key is paired with the
    // member it fills. Values that are not strings are skipped.
    for (auto [key, into] : {std::pair{"export_names", &tenant.exportNames}, std::pair{"open_urls", &tenant.openURLs},
                             std::pair{"deck_preview_errors", &tenant.deckPreviewErrors}}) {
        if (auto it = t.find(key); it != t.end() && it->is_object()) {
            for (auto r = it->begin(); r != it->end(); ++r) {
                if (r.value().is_string()) (*into)[r.key()] = r.value().get<std::string>();
            }
        }
    }
    // The two helpers get the tenant with the sections above already loaded, and run before it is
    // moved into the store.
    if (auto st = seedAgentOperations(tenant, t); !st) {
        return fail(kivo::wrap(st.error(), fmt::format("tenant {}", tenant.id)));
    }
    if (auto st = seedInfoMembers(tenant, t); !st) return fail(kivo::wrap(st.error(), fmt::format("tenant {}", tenant.id)));
    // A second tenant with the same id replaces the earlier one.
    store.tenants[tenant.id] = std::move(tenant);
    return {};
}

}  // namespace

// Users are loaded before tenants, and each is stored as soon as it is read. Nothing is rolled
// back on failure, so after an error the store may hold part of the seed.
Status loadSeed(Store& store, const Value& seed) {
    if (!seed.is_object()) return fail(errorf("seed: expected a JSON object"));
    if (auto it = seed.find("users"); it != seed.end() && it->is_array()) {
        for (const auto& u : *it) {
            User user;
            user.id = num(u, "id");
            user.email = str(u, "email");
            user.password = str(u, "password");
            user.nome = str(u, "nome");
            user.otp = str(u, "otp");
            user.mfaMethod = str(u, "mfa_method");
            if (auto t = u.find("tenants"); t != u.end() && t->is_array()) {
                for (const auto& id : *t) {
                    // These ids are not compared with the tenants section, so a user may list a
                    // tenant that was not seeded; tenantsOf then shows it with an empty nome.
                    if (id.is_number_integer()) user.tenants.push_back(id.get<std::int64_t>());
                }
            }
            if (user.id <= 0 || user.email.empty()) return fail(errorf("seed: user needs id and email"));
            store.users.push_back(std::move(user));
        }
    }
    if (auto it = seed.find("tenants"); it != seed.end() && it->is_array()) {
        for (const auto& t : *it) {
            if (!t.is_object()) return fail(errorf("seed: tenant must be an object"));
            if (auto st = loadTenant(store, t); !st) return fail(kivo::wrap(st.error(), "seed"));
        }
    }
    // A missing, zero or negative value leaves the lifetime already set in the store.
    if (std::int64_t ttl = num(seed, "token_ttl_seconds"); ttl > 0) store.tokenTTLSeconds = ttl;
    return {};
}

}  // namespace talix
