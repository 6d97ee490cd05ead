// The service interface under /cli/v2: authentication, tenants, generic
// resource routes, variables and the streamed flow run.
#include <thread>

#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

Value ref(const std::string& kind, std::int64_t id) { return Value{{"kind", kind}, {"id", id}}; }

// The list members are present even when empty, while data appears when the caller passes
// something other than null, so a client can tell "no data" from an empty value.
Value mutation(const std::string& status, const std::string& kind, std::int64_t id, Value data) {
    Value m{{"schemaVersion", 1},
            {"status", status},
            {"resource", ref(kind, id)},
            {"affected", Value::array()},
            {"removed", Value::array()},
            {"warnings", Value::array()}};
    if (!data.is_null()) m["data"] = std::move(data);
    return m;
}

Value document(const Resource& r) { return Value{{"header", r.header}, {"body", r.body}}; }

// An empty body and one that fails to parse give the same nullopt, so callers cannot tell them
// apart; those in this file fall back to an empty object.
std::optional<Value> jsonBody(const httplib::Request& req) {
    if (req.body.empty()) return std::nullopt;
    auto parsed = kivo::json::parse(req.body);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Checks If-Match against the current version: false when an answer was sent.
bool checkIfMatch(const httplib::Request& req, httplib::Response& res, const Tenant& t, const std::string& kind,
                  const Resource& current) {
    // An absent header passes unless the tenant lists this kind in requireIfMatch, in which case
    // the answer is 428.
    std::string ifMatch = req.get_header_value("If-Match");
    if (ifMatch.empty()) {
        if (t.requireIfMatch.contains(kind)) {
            sendError(res, 428, "precondition_required", "If-Match header is required for " + kind);
            return false;
        }
        return true;
    }
    // The star accepts whatever version is current, so it also satisfies a kind that requires the
    // header.
    if (ifMatch == "*") return true;
    // The version is computed from the header and body as they are now, and compared as exact
    // text. On a mismatch the 412 carries the current version in detail, so the client can fetch
    // again or retry with it.
    std::string version = resourceVersion(current.header, current.body);
    if (ifMatch != version) {
        sendJSON(res, 412,
                 Value{{"code", "stale_version"},
                       {"message", kind + " changed on the server since version " + ifMatch.substr(0, 8)},
                       {"detail", Value{{"current_version", version}}}});
        return false;
    }
    return true;
}

namespace {

Value ok(Value data) { return Value{{"status", "ok"}, {"data", std::move(data)}}; }

Value userJSON(const User& u) { return Value{{"id", u.id}, {"email", u.email}, {"nome", u.nome}}; }

constexpr std::string_view kPrefix = "/cli/v2";

using kivo::text::parseInt64;
using kivo::text::split;

// State of one request, filled by handle and read by the routes. It holds references to the
// request and response, so it must not outlive the handler call. The order of the members matters
// because handle initializes them by position.
struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::string method;
    std::string path;  // below /cli/v2
    // Stays empty unless the bearer token is known and unexpired; route answers 401 in that case.
    std::optional<std::int64_t> userID;
    bool tokenExpired = false;
    // Zero means the tenant header was absent or not a number.
    std::int64_t tenantID = 0;
    std::optional<Fault> fault;
};

std::string bearer(const httplib::Request& req) {
    std::string h = req.get_header_value("Authorization");
    // The prefix test is case sensitive and includes the space. Its seven characters are then cut
    // off, so "Bearer at_x" gives "at_x"; another scheme gives an empty string.
    if (h.rfind("Bearer ", 0) != 0) return {};
    return kivo::text::trimSpace(h.substr(7));
}

// The caller must hold store.mu, since both token maps are changed here. The access token gets an
// expiry from tokenTTLSeconds, whereas the refresh token maps straight to the user id and lasts
// until it is used or the user logs out.
Value issueTokens(Store& store, const User& u) {
    std::string access = Store::newToken("at_");
    std::string refresh = Store::newToken("rt_");
    store.accessTokens[access] = Session{u.id, Clock::now() + std::chrono::seconds(store.tokenTTLSeconds)};
    store.refreshTokens[refresh] = u.id;
    return Value{{"access_token", access},
                 {"refresh_token", refresh},
                 {"expires_in", store.tokenTTLSeconds},
                 {"user", userJSON(u)}};
}

// POST /auth/login, /auth/refresh, /auth/logout.
void authRoute(Store& store, Call& c) {
    // A missing, malformed or non-object body is treated as an empty object, so the member lookups
    // below find nothing and the request ends in the normal error answer.
    Value body = jsonBody(c.req).value_or(Value::object());
    if (!body.is_object()) body = Value::object();
    std::lock_guard lock(store.mu);
    if (c.path == "/auth/login") {
        std::string email = kivo::json::stringMember(body, "email");
        std::string password = kivo::json::stringMember(body, "password");
        std::string otp = kivo::json::stringMember(body, "otp");
        const User* user = nullptr;
        for (const auto& u : store.users) {
            if (kivo::text::equalFoldASCII(u.email, email) && u.password == password) user = &u;
        }
        if (!user) return sendError(c.res, 401, "invalid_credentials", "invalid email or password");
        if (!user->otp.empty()) {
            // No state is kept between the two login steps. The first answer is a 200 without
            // tokens, and the client then sends email and password again together with the code.
            if (otp.empty()) {
                return sendJSON(c.res, 200,
                                ok(Value{{"requires_otp", true},
                                         {"mfa_method", user->mfaMethod},
                                         {"message", "second factor required"}}));
            }
            if (otp != user->otp) return sendError(c.res, 401, "invalid_otp", "invalid second factor code");
        }
        return sendJSON(c.res, 200, ok(issueTokens(store, *user)));
    }
    if (c.path == "/auth/refresh") {
        std::string token = kivo::json::stringMember(body, "refresh_token");
        auto it = store.refreshTokens.find(token);
        if (token.empty() || it == store.refreshTokens.end()) {
            return sendError(c.res, 401, "invalid_refresh_token", "refresh token is invalid or revoked");
        }
        const User* user = store.userByID(it->second);
        // A refresh token works once: it is erased before the new pair is issued. The user is
        // looked up first because erasing invalidates the iterator, and the token is used up even
        // when its user no longer exists.
        store.refreshTokens.erase(it);
        if (!user) return sendError(c.res, 401, "invalid_refresh_token", "refresh token is invalid or revoked");
        return sendJSON(c.res, 200, ok(issueTokens(store, *user)));
    }
    if (c.path == "/auth/logout") {
        std::string token = bearer(c.req);
        auto it = store.accessTokens.find(token);
        if (it == store.accessTokens.end()) return sendError(c.res, 401, "unauthorized", "invalid token");
        // The user id is copied before the erase that invalidates the iterator. Logout drops this
        // one access token but all refresh tokens of the user, so other access tokens keep working
        // until they expire.
        std::int64_t uid = it->second.userId;
        store.accessTokens.erase(it);
        for (auto r = store.refreshTokens.begin(); r != store.refreshTokens.end();) {
            // erase returns the next element, so the loop steps forward by hand only when it keeps
            // the entry.
            r = r->second == uid ? store.refreshTokens.erase(r) : std::next(r);
        }
        return sendJSON(c.res, 200, Value{{"status", "ok"}});
    }
    sendError(c.res, 404, "not_found", "route not found");
}

Value tenantsOf(Store& store, const User& u) {
    Value list = Value::array();
    for (std::int64_t id : u.tenants) {
        auto it = store.tenants.find(id);
        list.push_back(Value{{"id", id}, {"nome", it != store.tenants.end() ? it->second.nome : ""}});
    }
    return list;
}

// The streamed run: the tenant's script for the flow, or events made from its processors.
std::vector<Value> runEvents(const Tenant& t, std::int64_t flowID, const Resource& flow, std::int64_t execution,
                             int& delayMs, std::optional<size_t>& holdBefore) {
    // One time is taken for the whole run, so the events stamped here share the same timestamp.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    std::vector<Value> events;
    // A script wins over the generated events even when its event list is empty. The two output
    // parameters are written only on this path; otherwise they keep the values the caller set.
    if (auto it = t.runs.find(flowID); it != t.runs.end()) {
        delayMs = it->second.delayMs;
        holdBefore = it->second.holdBefore;
        // Each event is copied, so the filled-in timestamp and flow_id do not change the stored
        // script and the next run gets a fresh time. Values the script gives itself are kept.
        for (Value e : it->second.events) {
            if (e.is_object() && !e.contains("timestamp")) e["timestamp"] = now;
            if (e.is_object() && !e.contains("flow_id")) e["flow_id"] = flowID;
            events.push_back(std::move(e));
        }
        return events;
    }
    auto event = [&](const char* type, const std::string& message) {
        return Value{{"type", type}, {"timestamp", now}, {"flow_id", flowID}, {"message", message}};
    };
    events.push_back(event("queued", "Execução " + std::to_string(execution) + " enfileirada"));
    events.push_back(event("running", "Execução iniciada no agente"));
    Value affected = Value::array();
    const Value* procs = nullptr;
    if (flow.body.contains("nodes") && flow.body["nodes"].is_object()) {
        const Value& nodes = flow.body["nodes"];
        if (nodes.contains("Processors") && nodes["Processors"].is_array()) procs = &nodes["Processors"];
    }
    if (procs) {
        // Row counts are made up but repeatable: three processors report 120, 157 and 194. Each
        // processor adds two events, so with queued, running and success that run has nine.
        std::int64_t rows = 120;
        for (const auto& p : *procs) {
            std::string id = kivo::json::stringMember(p, "internalId");
            std::string kind = kivo::json::stringMember(p, "kind");
            Value log = event("log", "Executando " + kind + " (" + id + ")");
            log["node_id"] = id;
            events.push_back(std::move(log));
            Value done = event("node_finished", "Nó concluído");
            done["node_id"] = id;
            done["rows"] = rows;
            events.push_back(std::move(done));
            rows += 37;
            // A processor of this kind with an integer TableID of 9 adds {"kind": "table", "id":
            // 9} to the success event. Two processors that write to the same table are listed
            // twice.
            if (kind == "InsertDatawarehouse" && p.contains("options") && p["options"].contains("TableID") &&
                p["options"]["TableID"].is_number_integer()) {
                affected.push_back(ref("table", p["options"]["TableID"].get<std::int64_t>()));
            }
        }
    }
    Value success = event("success", "Execução concluída com sucesso");
    if (!affected.empty()) success["affected"] = affected;
    events.push_back(std::move(success));
    return events;
}

// Routes that need a user and a tenant.
void tenantRoute(Store& store, Call& c) {
    // Held from here through the sub-routes, because t and the resource pointers below refer into
    // the store. It is a unique_lock so that it can be released before streaming, and agentRoute
    // receives it too.
    std::unique_lock lock(store.mu);
    auto tit = store.tenants.find(c.tenantID);
    if (tit == store.tenants.end()) return sendError(c.res, 403, "forbidden", "unknown tenant");
    Tenant& t = tit->second;
    // The path starts with a slash, as handle replaces an empty one with "/", so substr(1) is in
    // range.
    auto parts = split(c.path.substr(1), '/');
    // A sub-route that returns true ends the request here. They are tried before the generic
    // routes below, which would otherwise treat their first path part as a resource kind.
    if (createDeleteRoute(t, c.method, parts, c.req, c.res)) return;
    if (flowRoute(t, c.method, parts, c.req, c.res, c.userID.value_or(0))) return;
    if (appsRoute(t, c.method, parts, c.req, c.res, c.userID.value_or(0))) return;
    if (agentRoute(t, c.method, parts, c.req, c.res, lock)) return;
    if (infoRoute(t, c.method, parts, c.req, c.res)) return;

    if (parts.size() == 1 && parts[0] == "variables") {
        if (c.method == "GET") return sendJSON(c.res, 200, ok(document(t.variables)));
        if (c.method == "PUT") return putVariables(t, c.req, c.res);
        return sendError(c.res, 405, "method_not_allowed", "method not allowed");
    }

    if (parts.size() == 3 && parts[0] == "flow" && parts[2] == "run" && c.method == "POST") {
        auto id = parseInt64(parts[1]);
        const Resource* flow = id ? t.resources.find("flow", *id) : nullptr;
        if (!flow) return sendError(c.res, 404, "not_found", "flow " + parts[1] + " not found");
        Value in = jsonBody(c.req).value_or(Value::object());
        std::string context = in.is_object() ? kivo::json::stringMember(in, "context") : "";
        if (context.empty()) context = "Total";
        // Without wait=true the run is only recorded: the answer is 202 with the execution id, and
        // the -1 stands where a streamed run records 1 or 0.
        if (c.req.get_param_value("wait") != "true") {
            LogEntry& e = addExecution(t, *id, context, -1, "Execução enfileirada");
            ++t.queuedRuns[*id];
            return sendJSON(c.res, 202,
                            Value{{"status", "queued"}, {"data", Value{{"flow_id", *id}, {"execution_id", e.executionId}}}});
        }
        int delayMs = 50;
        std::optional<size_t> holdBefore;
        // The number is read before addExecution adds the history entry, because the generated
        // queued event mentions it.
        std::int64_t execution = t.nextExecution;
        auto events = runEvents(t, *id, *flow, execution, delayMs, holdBefore);
        // The history records the run with the outcome its events tell.
        int success = 1;
        std::string last = "Execução concluída";
        // Starting from success, one error or timeout event marks the run as failed, and a later
        // success event does not undo that. With several failures the message of the last one is
        // recorded.
        for (const auto& e : events) {
            std::string type = kivo::json::stringMember(e, "type");
            if (type == "error" || type == "timeout") {
                success = 0;
                last = kivo::json::stringMember(e, "message");
            }
        }
        addExecution(t, *id, context, success, last);
        // The events and timing are local by now, so the tenant is no longer needed and other
        // requests need not wait for the stream.
        lock.unlock();
        StreamShape shape;
        if (c.fault) shape = {c.fault->cutAfterEvents, c.fault->unterminated, c.fault->closeDelimited};
        return sendEventStream(c.res, std::move(events), delayMs, shape, &store, holdBefore);
    }

    // The bare prefix leaves either no parts or one empty part, and must not be taken for a
    // resource kind.
    if (parts.empty() || parts[0].empty()) return sendError(c.res, 404, "not_found", "route not found");
    const std::string& kind = parts[0];
    if (parts.size() == 1 && c.method == "GET") {
        Value list = Value::array();
        bool partial = t.partialKinds.contains(kind);
        for (const auto& [id, r] : t.resources.of(kind)) {
            if (partial) {
                // For a kind in partialKinds the list carries the full header but at most nome
                // from the body, and the answer says partial: true. Fetching a single resource
                // returns the full document regardless.
                Value summary = Value::object();
                if (r.body.contains("nome")) summary["nome"] = r.body["nome"];
                list.push_back(Value{{"header", r.header}, {"body", summary}});
            } else {
                list.push_back(document(r));
            }
        }
        return sendJSON(c.res, 200, Value{{"status", "ok"}, {"data", list}, {"partial", partial}});
    }
    if (parts.size() == 2) {
        auto id = parseInt64(parts[1]);
        const Resource* r = id ? t.resources.find(kind, *id) : nullptr;
        if (!r) return sendError(c.res, 404, "not_found", kind + " " + parts[1] + " not found");
        if (c.method == "GET") return sendJSON(c.res, 200, ok(document(*r)));
        if (c.method == "PUT") {
            // The result of edit is dereferenced without a check; this relies on find having just
            // returned the same entry while the lock was held.
            return putResource(t, kind, *id, *t.resources.edit(kind, *id), c.userID.value_or(0), c.req, c.res);
        }
        return sendError(c.res, 405, "method_not_allowed", "method not allowed");
    }
    sendError(c.res, 404, "not_found", "route not found");
}

// The checks go from least to most specific: auth posts need no token, listing tenants needs a
// user, and the rest needs a tenant the user belongs to.
void route(Store& store, Call& c) {
    if (c.method == "POST" && c.path.rfind("/auth/", 0) == 0) return authRoute(store, c);
    if (!c.userID) {
        if (c.tokenExpired) return sendError(c.res, 401, "token_expired", "access token expired");
        return sendError(c.res, 401, "unauthorized", "missing or invalid access token");
    }
    if (c.path == "/tenant" && c.method == "GET") {
        std::lock_guard lock(store.mu);
        const User* u = store.userByID(*c.userID);
        return sendJSON(c.res, 200, ok(Value{{"tenants", u ? tenantsOf(store, *u) : Value::array()}}));
    }
    if (c.tenantID <= 0) return sendError(c.res, 403, "tenant_required", "X-Kivo-Tenant-ID header is required");
    {
        // The lock sits in its own scope because tenantRoute takes store.mu itself; still holding
        // it at that call would block on a mutex this thread already owns.
        std::lock_guard lock(store.mu);
        const User* u = store.userByID(*c.userID);
        bool member = u && std::find(u->tenants.begin(), u->tenants.end(), c.tenantID) != u->tenants.end();
        if (!member) return sendError(c.res, 403, "forbidden", "no access to this tenant");
    }
    tenantRoute(store, c);
}

void handle(Store& store, const httplib::Request& req, httplib::Response& res) {
    if (store.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(store.latencyMs));
    // The substr relies on the pattern in registerServiceRoutes, which lets through paths that
    // begin with the prefix. "/cli/v2/flow/7" becomes "/flow/7".
    Call c{req, res, req.method, req.path.substr(kPrefix.size()), std::nullopt, false, 0, std::nullopt};
    if (c.path.empty()) c.path = "/";
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    std::string tenantHeader = req.get_header_value("X-Kivo-Tenant-ID");
    if (auto t = parseInt64(tenantHeader)) c.tenantID = *t;
    {
        std::lock_guard lock(store.mu);
        std::string token = bearer(req);
        if (auto it = store.accessTokens.find(token); !token.empty() && it != store.accessTokens.end()) {
            // A token is already expired at the exact moment of its expiry. The separate flag lets
            // route answer token_expired instead of unauthorized, so a client knows that a refresh
            // may help.
            if (Clock::now() < it->second.expires) {
                c.userID = it->second.userId;
            } else {
                c.tokenExpired = true;
            }
        }
        Value body = nullptr;
        if (!req.body.empty()) {
            auto parsed = kivo::json::parse(req.body);
            // A body that is not JSON is logged as a plain string and an empty one as null. Auth
            // bodies go through maskSecrets first, since they carry passwords and tokens.
            body = parsed ? *parsed : Value(req.body);
            if (c.path.rfind("/auth/", 0) == 0) body = maskSecrets(body);
        }
        // The request is logged before any fault or routing, so rejected requests appear as well;
        // authorized tells whether the token was accepted, not whether the tenant was.
        store.requests.push_back(Value{{"method", req.method},
                                       {"path", req.path},
                                       {"query", query},
                                       {"if_match", req.get_header_value("If-Match")},
                                       {"tenant", c.tenantID},
                                       {"authorized", c.userID.has_value()},
                                       {"body", body}});
        c.fault = store.takeFault(req.method, req.path);
    }
    // Both sleeps in this function happen without the lock, so a delayed request does not hold up
    // others.
    if (c.fault && c.fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.fault->delayMs));
    // A fault with a status replaces the answer and the route does not run, so the request has no
    // effect of its own on the store. With status 0 the route runs normally, and the fault can
    // still delay or truncate its answer.
    if (c.fault && c.fault->status > 0) {
        res.status = c.fault->status;
        auto parsed = kivo::json::parse(c.fault->body);
        res.set_content(c.fault->body, parsed ? "application/json" : "text/html; charset=utf-8");
        if (!c.fault->location.empty()) res.set_header("Location", c.fault->location);
    } else {
        route(store, c);
    }
    if (c.fault && c.fault->truncate) truncateBody(res, *c.fault->truncate);
    // The patch comes after routing, so the route above worked on the state before it and later
    // requests see the change.
    if (c.fault && !c.fault->thenPatch.is_null()) applyFaultPatch(store, c.tenantID, c.path, c.fault->thenPatch);
}

}  // namespace

void registerServiceRoutes(httplib::Server& svr, Store& store) {
    // The handler keeps a reference to the store, so the store must outlive the server.
    auto handler = [&store](const httplib::Request& req, httplib::Response& res) { handle(store, req, res); };
    // The group is optional, so "/cli/v2" matches as well as "/cli/v2/flow/7", while "/cli/v2x"
    // does not.
    const char* pattern = R"(/cli/v2(/.*)?)";
    svr.Get(pattern, handler);
    svr.Post(pattern, handler);
    svr.Put(pattern, handler);
    svr.Patch(pattern, handler);
    svr.Delete(pattern, handler);
}

}  // namespace talix
