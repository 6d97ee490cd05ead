// The administration interface for tests, under /__emulator: inspect and
// change the server state as the web application would, read the request
// log, and inject faults.
#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

using kivo::text::parseInt64;

// The caller must hold store.mu, since the walk reads tenant data that the PUT and DELETE handlers
// change. Versions are computed during the walk with the same function the PUT handler answers
// with, so a test can compare the two. Variables have their own member on the tenant, outside
// resources, and so get separate keys.
Value stateJSON(const Store& store) {
    Value tenants = Value::array();
    for (const auto& [id, t] : store.tenants) {
        Value resources = Value::array();
        for (const auto& [kind, byID] : t.resources.all()) {
            for (const auto& [rid, r] : byID) {
                resources.push_back(Value{{"kind", kind},
                                          {"id", rid},
                                          {"version", resourceVersion(r.header, r.body)},
                                          {"header", r.header},
                                          {"body", r.body}});
            }
        }
        tenants.push_back(Value{{"id", id},
                                {"nome", t.nome},
                                {"resources", resources},
                                {"variables", Value{{"header", t.variables.header}, {"body", t.variables.body}}},
                                {"variables_version", resourceVersion(t.variables.header, t.variables.body)}});
    }
    return Value{{"tenants", tenants}, {"connections_accepted", store.connectionsAccepted.load()}};
}

// On nullopt err holds the reason; on success it is left alone. A missing or mistyped optional
// member falls back to a default, so what gets rejected is a value that is not an object or has an
// empty path.
std::optional<Fault> parseFault(const Value& v, std::string& err) {
    if (!v.is_object()) {
        err = "expected a JSON object";
        return std::nullopt;
    }
    Fault f;
    f.method = kivo::json::stringMember(v, "method");
    f.path = kivo::json::stringMember(v, "path");
    if (f.path.empty()) {
        err = "path is required";
        return std::nullopt;
    }
    // Service paths may be given without the /cli/v2 prefix.
    if (f.path.rfind("/cli/v2", 0) != 0 && f.path.rfind("/__emulator", 0) != 0 && f.path.rfind("/download/", 0) != 0 &&
        f.path.rfind("/p/", 0) != 0) {
        // For example "/agent/7/restart" becomes "/cli/v2/agent/7/restart", while "/p/x" is kept
        // as given.
        f.path = "/cli/v2" + f.path;
    }
    // A number given as a string counts as absent, so "times": "3" ends up as 1.
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const Value* m = kivo::json::member(v, key);
        if (!m || !m->is_number()) return std::nullopt;
        return m->get<std::int64_t>();
    };
    f.status = static_cast<int>(integer("status").value_or(0));
    // A string body is taken as it stands, without JSON quotes, which lets a test supply text that
    // is not JSON; another value is serialized.
    if (const Value* b = kivo::json::member(v, "body")) f.body = b->is_string() ? b->get<std::string>() : kivo::json::write(*b);
    f.delayMs = static_cast<int>(integer("delay_ms").value_or(0));
    // Both a missing count and an explicit 0 give 1; a negative count is kept as it is.
    f.times = static_cast<int>(integer("times").value_or(1));
    if (f.times == 0) f.times = 1;
    if (const Value* t = kivo::json::member(v, "truncate")) {
        if (t->is_boolean() && t->get<bool>()) f.truncate = 0;  // 0: half of the body
        if (t->is_number()) f.truncate = static_cast<size_t>(t->get<std::int64_t>());
    }
    // Assigned when given, so that otherwise the default of Fault stays in place.
    if (auto n = integer("cut_after_events")) f.cutAfterEvents = static_cast<int>(*n);
    auto flag = [&](const char* key) {
        const Value* m = kivo::json::member(v, key);
        return m && m->is_boolean() && m->get<bool>();
    };
    f.unterminated = flag("unterminated");
    f.closeDelimited = flag("close_delimited");
    f.slowBodyMs = static_cast<int>(integer("slow_body_ms").value_or(0));
    if (const Value* p = kivo::json::member(v, "then_patch"); p && p->is_object()) f.thenPatch = *p;
    f.location = kivo::json::stringMember(v, "location");
    return f;
}

}  // namespace

// The handlers hold a reference to store, so it must outlive svr. httplib serves requests on
// several threads, and so each handler takes the mutex of the data it touches: streamMu for stream
// releases, mu for the rest.
void registerAdminRoutes(httplib::Server& svr, Store& store) {
    svr.Get("/__emulator/state", [&store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store.mu);
        sendJSON(res, 200, stateJSON(store));
    });

    // The captures are tenant id, kind and resource id, in matches[1] to matches[3]. A run of
    // digits can still be too large for an int64, so the handlers deal with a failed parse as
    // well.
    const char* resourcePath = R"(/__emulator/resources/(\d+)/([a-z-]+)/(\d+))";
    svr.Put(resourcePath, [&store](const httplib::Request& req, httplib::Response& res) {
        auto tenantID = parseInt64(req.matches[1].str());
        std::string kind = req.matches[2].str();
        auto id = parseInt64(req.matches[3].str());
        auto parsed = kivo::json::parse(req.body);
        if (!parsed || !parsed->is_object() || !tenantID || !id || *id <= 0) {
            return sendError(res, 400, "invalid_body", "expected {\"header\", \"body\"}");
        }
        std::lock_guard lock(store.mu);
        auto tit = store.tenants.find(*tenantID);
        if (tit == store.tenants.end()) return sendError(res, 404, "not_found", "unknown tenant");
        Resource r;
        if (parsed->contains("header") && (*parsed)["header"].is_object()) r.header = (*parsed)["header"];
        if (parsed->contains("body") && (*parsed)["body"].is_object()) r.body = (*parsed)["body"];
        // Variables are one document per tenant, so the id in the path is not used, though it must
        // still be positive to pass the check above.
        if (kind == "variables") {
            tit->second.variables = r;
            return sendJSON(res, 200, Value{{"kind", kind}, {"version", resourceVersion(r.header, r.body)}});
        }
        // Kind and id come from the path and overwrite what the header says, so the document
        // agrees with the key it is stored under; kivo and tenantId are filled in when absent.
        r.header["kind"] = kind;
        r.header["id"] = *id;
        if (!r.header.contains("kivo")) r.header["kivo"] = "v2";
        if (!r.header.contains("tenantId")) r.header["tenantId"] = *tenantID;
        // Computed after the header is completed, so that it covers the added members, and before
        // r is moved from.
        std::string version = resourceVersion(r.header, r.body);
        tit->second.resources.put(kind, *id, std::move(r));
        sendJSON(res, 200, Value{{"kind", kind}, {"id", *id}, {"version", version}});
    });
    svr.Delete(resourcePath, [&store](const httplib::Request& req, httplib::Response& res) {
        auto tenantID = parseInt64(req.matches[1].str());
        std::string kind = req.matches[2].str();
        auto id = parseInt64(req.matches[3].str());
        std::lock_guard lock(store.mu);
        // An id too large to parse becomes 0 and goes through the normal lookup; the PUT handler
        // refuses 0 as a resource id.
        auto tit = store.tenants.find(tenantID.value_or(0));
        if (tit == store.tenants.end()) return sendError(res, 404, "not_found", "unknown tenant");
        if (!tit->second.resources.erase(kind, id.value_or(0))) {
            return sendError(res, 404, "not_found", "unknown resource");
        }
        sendJSON(res, 200, Value{{"deleted", true}});
    });

    svr.Get("/__emulator/requests", [&store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store.mu);
        Value list = Value::array();
        for (const auto& r : store.requests) list.push_back(r);
        sendJSON(res, 200, list);
    });
    svr.Delete("/__emulator/requests", [&store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store.mu);
        store.requests.clear();
        sendJSON(res, 200, Value{{"cleared", true}});
    });

    svr.Post("/__emulator/faults", [&store](const httplib::Request& req, httplib::Response& res) {
        auto parsed = kivo::json::parse(req.body);
        if (!parsed) return sendError(res, 400, "invalid_body", parsed.error().text());
        std::vector<Value> items;
        if (parsed->is_array()) {
            for (const auto& e : *parsed) items.push_back(e);
        } else {
            items.push_back(*parsed);
        }
        // Faults are collected first and stored after the loop, so one bad item rejects the whole
        // request and leaves store.faults unchanged.
        std::vector<Fault> faults;
        for (const auto& item : items) {
            std::string err;
            auto f = parseFault(item, err);
            if (!f) return sendError(res, 400, "invalid_fault", err);
            faults.push_back(std::move(*f));
        }
        std::lock_guard lock(store.mu);
        for (auto& f : faults) store.faults.push_back(std::move(f));
        // The count includes faults still in the list from earlier requests, not just the new
        // ones.
        sendJSON(res, 200, Value{{"faults", store.faults.size()}});
    });
    svr.Post("/__emulator/streams/release", [&store](const httplib::Request&, httplib::Response& res) {
        {
            // The counter changes under streamMu so that a thread testing it under the same mutex
            // cannot miss the wake-up between its test and its wait. The lock is released before
            // notify_all, so woken threads do not block on it at once.
            std::lock_guard lock(store.streamMu);
            ++store.streamReleases;
        }
        store.streamCv.notify_all();
        sendJSON(res, 200, Value{{"released", true}});
    });
    svr.Delete("/__emulator/faults", [&store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(store.mu);
        store.faults.clear();
        sendJSON(res, 200, Value{{"cleared", true}});
    });
}

}  // namespace talix
