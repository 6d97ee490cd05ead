// Agent, schedule and credential operations of the service: linking an agent
// by its join token, restarts (acknowledged after a delay, refused for an
// offline agent), migration of flows and credentials, problem events, the
// health pulse and metric series computed from heartbeat records, schedule
// run/pause/resume and trigger history, and credential test, query, schema
// and transfer answered from seeded sources. Secrets of a credential are
// kept apart from its document and never returned by reads.
#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "routes.hpp"
#include "sync/execlogs.hpp"

namespace talix {

namespace {

using kivo::text::parseInt64;

// Together the two constants span 48 * 1800 = 86400 seconds, one day; healthPulse derives its
// window, bucket index and uptime percentage from them.
constexpr std::int64_t kBucketSeconds = 1800;
constexpr int kBuckets = 48;

// The agent views' now: the seeded clock, else the real one.
std::int64_t nowSeconds(const Tenant& t) {
    // A clock of 0 or below counts as unset. With a fixed clock, seeded heartbeats keep falling
    // into the same buckets and ranges whenever a test runs.
    return t.agentClock > 0 ? t.agentClock : kivo::timefmt::unixSeconds(kivo::timefmt::now());
}

// Gives 0 for a non-object, a missing member and a value that is not an integer, such as "7" or
// 7.5. Callers treat 0 as absent, for instance for an agent id or a query limit.
std::int64_t intMember(const Value& obj, const char* key) {
    const Value* v = obj.is_object() ? kivo::json::member(obj, key) : nullptr;
    return v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

// Keeps an unreported figure as null in the answer, where intMember would turn it into a 0 that
// looks like a measurement.
Value numberOrNull(const Value& obj, const char* key) {
    const Value* v = obj.is_object() ? kivo::json::member(obj, key) : nullptr;
    return v && v->is_number() ? *v : Value();
}

Value ok(Value data) { return Value{{"status", "ok"}, {"data", std::move(data)}}; }

// "48", "48h", "2d", "1w": a window in seconds; nullopt when unreadable.
std::optional<std::int64_t> windowSeconds(const std::string& text) {
    // A bare number counts hours: "48" and "2d" both give 172800, and "1w" gives 604800. Empty
    // text, which is what an absent parameter yields, means 48 hours.
    std::string s = kivo::text::trimSpace(text);
    if (s.empty()) return 48 * 3600;
    std::int64_t unit = 3600;
    char last = s.back();
    if (last == 'h' || last == 'd' || last == 'w') {
        unit = last == 'h' ? 3600 : (last == 'd' ? 86400 : 7 * 86400);
        s.pop_back();
    }
    auto n = parseInt64(s);
    // Zero and negative windows are refused along with unreadable ones, so that subtracting the
    // result from now gives an earlier time.
    if (!n || *n <= 0) return std::nullopt;
    return *n * unit;
}

// An empty result covers both text that does not parse and a time that parses but is marked as not
// set.
std::optional<std::int64_t> epochOf(const std::string& rfc3339) {
    auto t = kivo::timefmt::parse(rfc3339);
    if (!t || !t->set) return std::nullopt;
    return kivo::timefmt::unixSeconds(t->instant);
}

// An agent counts as online unless listed in offlineAgents; heartbeats play no part here, which is
// why healthPulse checks for samples as well.
bool agentOnline(const Tenant& t, std::int64_t id) { return !t.offlineAgents.contains(id); }

// The static empty vector allows returning a reference for an agent without samples, without
// inserting an entry into the map.
const std::vector<Value>& samplesOf(const Tenant& t, std::int64_t id) {
    static const std::vector<Value> none;
    auto it = t.agentSamples.find(id);
    return it == t.agentSamples.end() ? none : it->second;
}

// GET /agent/<id>/health: 48 buckets of 30 minutes ending with the current
// one; a bucket is "degraded" when a heartbeat in it says so, "up" when it
// has any other heartbeat, "offline" without one.
Value healthPulse(const Tenant& t, std::int64_t id) {
    std::int64_t now = nowSeconds(t);
    // Rounds now down to its bucket and goes back 47 more. With now = 100000 the current bucket
    // begins at 99000 and start is 14400, so a sample at 100000 falls into index (100000 - 14400)
    // / 1800 = 47.
    std::int64_t start = (now / kBucketSeconds) * kBucketSeconds - (kBuckets - 1) * kBucketSeconds;
    std::vector<std::string> states(kBuckets, "offline");
    std::vector<const Value*> inWindow;
    for (const auto& s : samplesOf(t, id)) {
        std::int64_t ts = intMember(s, "ts");
        // Keeps the index below within 0 to 47; a sample outside the window could otherwise point
        // past either end of states.
        if (ts < start || ts > now) continue;
        inWindow.push_back(&s);
        auto i = static_cast<size_t>((ts - start) / kBucketSeconds);
        std::string state = kivo::json::stringMember(s, "state");
        // The order of samples does not matter: "degraded" overwrites whatever is there, and "up"
        // replaces just "offline", so a later healthy heartbeat does not hide a degraded one. A
        // state other than degraded, offline or down counts as up.
        if (state == "degraded") {
            states[i] = "degraded";
        } else if (state != "offline" && state != "down" && states[i] == "offline") {
            states[i] = "up";
        }
    }
    // Samples may be seeded in another order; the sparkline and the choice of the latest heartbeat
    // below both need ascending time.
    std::sort(inWindow.begin(), inWindow.end(),
              [](const Value* a, const Value* b) { return intMember(*a, "ts") < intMember(*b, "ts"); });
    Value buckets = Value::array();
    int alive = 0;
    for (int i = 0; i < kBuckets; ++i) {
        buckets.push_back(Value{{"ts", start + i * kBucketSeconds}, {"state", states[static_cast<size_t>(i)]}});
        // Degraded buckets count as alive. With 36 of the 48 buckets not offline, uptimePct is 75.
        if (states[static_cast<size_t>(i)] != "offline") ++alive;
    }
    Value spark = Value::array();
    for (const Value* s : inWindow) {
        // Samples without a numeric mem are left out of the sparkline rather than shown as zero.
        if (s->contains("mem") && (*s)["mem"].is_number()) {
            spark.push_back(Value::array({static_cast<double>(intMember(*s, "ts")), (*s)["mem"].get<double>()}));
        }
    }
    Value current{{"online", false},
                  {"usedMemoryBytes", nullptr},
                  {"memoryLimitBytes", nullptr},
                  {"activeJobs", nullptr},
                  {"queuedJobs", nullptr}};
    // The limit comes from the seed and not from heartbeats, so it is reported even for an offline
    // agent.
    if (auto lim = t.agentMemoryLimit.find(id); lim != t.agentMemoryLimit.end()) {
        current["memoryLimitBytes"] = lim->second;
    }
    // Needs both an agent not listed as offline and a heartbeat in the window; otherwise online
    // stays false and the usage figures stay null.
    if (agentOnline(t, id) && !inWindow.empty()) {
        const Value& last = *inWindow.back();
        current["online"] = true;
        current["usedMemoryBytes"] = numberOrNull(last, "mem");
        current["activeJobs"] = numberOrNull(last, "jobs");
        current["queuedJobs"] = numberOrNull(last, "queued");
    }
    return Value{{"buckets", buckets},
                 {"uptimePct", 100.0 * alive / kBuckets},
                 {"current", current},
                 {"memSparkline", spark}};
}

// GET /agent/<id>/metrics?range=&mac=: the heartbeat records of the range.
void agentMetrics(const Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, std::int64_t> ranges = {
        {"1h", 3600}, {"6h", 6 * 3600}, {"24h", 86400}, {"7d", 7 * 86400}, {"30d", 30 * 86400}};
    // An absent range means 24h, while one that is present but empty or unknown is refused with
    // 400.
    std::string range = req.has_param("range") ? req.get_param_value("range") : "24h";
    auto r = ranges.find(range);
    if (r == ranges.end()) return sendError(res, 400, "invalid_range", "range must be one of 1h, 6h, 24h, 7d, 30d");
    std::string mac = req.get_param_value("mac");
    std::int64_t from = nowSeconds(t) - r->second;
    Value points = Value::array();
    for (const auto& s : samplesOf(t, id)) {
        if (intMember(s, "ts") < from) continue;
        // An empty mac turns this filter off, and the answer then reports mac as null.
        if (!mac.empty() && kivo::json::stringMember(s, "mac") != mac) continue;
        points.push_back(Value{{"ts", intMember(s, "ts")},
                               {"state", kivo::json::stringMember(s, "state")},
                               {"mac", kivo::json::stringMember(s, "mac")},
                               {"usedMemoryBytes", numberOrNull(s, "mem")},
                               {"activeJobs", numberOrNull(s, "jobs")},
                               {"queuedJobs", numberOrNull(s, "queued")}});
    }
    std::sort(points.begin(), points.end(),
              [](const Value& a, const Value& b) { return intMember(a, "ts") < intMember(b, "ts"); });
    sendJSON(res, 200,
             ok(Value{{"agentId", id}, {"range", range}, {"mac", mac.empty() ? Value() : Value(mac)},
                      {"points", points}}));
}

// GET /agent/<id>/events?window=: the events expected within the window.
void agentEvents(const Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    auto window = windowSeconds(req.get_param_value("window"));
    if (!window) return sendError(res, 400, "invalid_window", "window must be hours or Nh/Nd/Nw");
    std::int64_t from = nowSeconds(t) - *window;
    Value list = Value::array();
    if (auto it = t.agentEvents.find(id); it != t.agentEvents.end()) {
        for (const auto& e : it->second) {
            auto expected = epochOf(kivo::json::stringMember(e, "expected"));
            // An event whose expected time is missing or unreadable is kept, since it cannot be
            // shown to lie outside the window. There is no upper bound, so events expected in the
            // future are listed too.
            if (expected && *expected < from) continue;
            list.push_back(e);
        }
    }
    sendJSON(res, 200, ok(list));
}

// POST /agent {"token", "nome"}: the agent running with a seeded join token
// becomes a resource of the tenant; a token links once.
void linkAgent(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    // A body that does not parse or is not an object ends up with an empty token and is refused
    // just below, so in is known to be an object when nome is read.
    Value in = jsonBody(req).value_or(Value::object());
    std::string token = in.is_object() ? kivo::json::stringMember(in, "token") : "";
    if (token.empty()) return sendError(res, 422, "token_required", "token is required");
    if (!t.agentJoinTokens.contains(token)) {
        return sendError(res, 422, "invalid_token", "no running agent presented this join token");
    }
    // The token is used up once the checks have passed, so a second request with it gets
    // invalid_token.
    t.agentJoinTokens.erase(token);
    std::int64_t id = nextID(t);
    std::string name = normalizeName(kivo::json::stringMember(in, "nome"));
    // A name that normalizes to nothing is replaced by one built from the id, such as "agente-12"
    // for id 12.
    if (name.empty()) name = "agente-" + std::to_string(id);
    Resource r{newHeader(t, "agent", id), Value{{"nome", name}, {"status", "linked"}, {"linked_em", nowText()}}};
    t.resources.put("agent", id, r);
    sendJSON(res, 201, mutation("created", "agent", id, document(r)));
}

// POST /agent/migrate {"agentId", "flows", "credentials"}.
void migrateAgents(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    std::int64_t agent = intMember(in, "agentId");
    if (!t.resources.contains("agent", agent)) {
        return sendError(res, 404, "not_found", "agent " + std::to_string(agent) + " not found");
    }
    // Ids are validated and collected first and applied afterwards, so one unknown id answers 404
    // with no resource moved.
    std::vector<std::pair<std::string, std::int64_t>> moves;
    for (const auto& [key, kind] : {std::pair{"flows", "flow"}, std::pair{"credentials", "credential"}}) {
        const Value* ids = kivo::json::member(in, key);
        if (!ids || !ids->is_array()) continue;
        for (const auto& v : *ids) {
            // A value that is not an integer is looked up as id 0, and the error then names that
            // number.
            std::int64_t rid = v.is_number_integer() ? v.get<std::int64_t>() : 0;
            if (!t.resources.contains(kind, rid)) {
                return sendError(res, 404, "not_found", std::string(kind) + " " + std::to_string(rid) + " not found");
            }
            moves.emplace_back(kind, rid);
        }
    }
    if (moves.empty()) return sendError(res, 400, "invalid_body", "flows or credentials are required");
    Value moved{{"flows", Value::array()}, {"credentials", Value::array()}};
    for (const auto& [kind, rid] : moves) {
        // The result of edit is dereferenced without a check because the loop above found this id
        // and the caller's lock is held in between.
        t.resources.edit(kind, rid)->body["tokenId"] = agent;
        moved[kind == "flow" ? "flows" : "credentials"].push_back(rid);
    }
    sendJSON(res, 200, ok(Value{{"agentId", agent}, {"migrated", moved}}));
}

// Schedules.

Value scheduleLogEntry(Tenant& t, std::int64_t id, std::vector<std::int64_t> flows) {
    // One timestamp serves as both start and finish, so a manual run appears to have taken no
    // time. Building an entry also uses up an execution number of the tenant.
    std::string now = nowText();
    return Value{{"executionId", t.nextExecution++},
                 {"scheduleId", id},
                 {"trigger", "manual"},
                 {"startedWhen", now},
                 {"finishedWhen", now},
                 {"success", true},
                 {"flows", flows},
                 {"message", "Disparo manual: " + std::to_string(flows.size()) + " fluxo(s) enfileirado(s)"}};
}

void scheduleVerb(Tenant& t, std::int64_t id, const std::string& verb, const httplib::Request& req,
                  httplib::Response& res) {
    // agentRoute has checked that the schedule exists, so the result is dereferenced directly. It
    // stays in a variable while r, which is reached through it, is in use.
    auto schedule = t.resources.edit("schedule", id);
    Resource& r = *schedule;
    if (verb == "run") {
        std::vector<std::int64_t> queued;
        if (const Value* flows = kivo::json::member(r.body, "flows"); flows && flows->is_array()) {
            for (const auto& f : *flows) {
                std::int64_t flowID = intMember(f, "flow_etl_id");
                // A flow id that does not exist in the tenant is skipped, and the run still
                // succeeds with the flows that remain, even if none do.
                if (!t.resources.contains("flow", flowID)) continue;
                std::string context = kivo::json::stringMember(f, "context");
                addExecution(t, flowID, context.empty() ? "Total" : context, -1, "Execução enfileirada");
                // Counted per occurrence, so a flow listed twice in the schedule adds two
                // executions and two queued runs.
                ++t.queuedRuns[flowID];
                queued.push_back(flowID);
            }
        }
        auto& logs = t.scheduleLogs[id];
        // Inserted at the front because scheduleLogs returns entries in stored order and cuts them
        // with tail, which relies on the newest coming first.
        logs.insert(logs.begin(), scheduleLogEntry(t, id, queued));
        return sendJSON(res, 202, ok(Value{{"schedule_id", id}, {"queued_flows", queued}}));
    }
    // The version check guards changes to the document; run does not need it because it leaves the
    // schedule itself unchanged. When the check refuses, the answer is left to checkIfMatch.
    if (!checkIfMatch(req, res, t, "schedule", r)) return;
    // agentRoute lets through run, pause and resume, and run has returned by now, so this sets
    // true for resume and false for pause.
    r.body["ativo"] = verb == "resume";
    sendJSON(res, 200, mutation("updated", "schedule", id, document(r)));
}

// GET /schedule/<id>/logs?since=&tail=: newest first.
void scheduleLogs(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    std::optional<kivo::timefmt::SysTime> since;
    if (std::string s = req.get_param_value("since"); !s.empty()) {
        // A since argument is resolved against the real time, not the tenant's agentClock.
        auto parsed = kivo::sync::parseSinceArg(s, kivo::timefmt::now());
        if (!parsed) return sendError(res, 400, "invalid_since", "since: " + parsed.error().text());
        since = *parsed;
    }
    // 0 means no limit, both when tail is absent and when it is given as 0.
    std::int64_t tail = 0;
    if (std::string s = req.get_param_value("tail"); !s.empty()) {
        auto n = parseInt64(s);
        if (!n || *n < 0) return sendError(res, 400, "invalid_tail", "tail must be a non-negative integer");
        tail = *n;
    }
    Value list = Value::array();
    // The lookup with brackets adds an empty log for a schedule that has none, so t cannot be
    // const here.
    for (const auto& e : t.scheduleLogs[id]) {
        if (since) {
            auto started = kivo::timefmt::parse(kivo::json::stringMember(e, "startedWhen"));
            // Time is filtered before tail is counted, so tail=5 gives up to five entries from the
            // period asked for. An entry whose start cannot be read is kept.
            if (started && started->set && started->instant < *since) continue;
        }
        if (tail > 0 && static_cast<std::int64_t>(list.size()) >= tail) break;
        list.push_back(e);
    }
    sendJSON(res, 200, ok(Value{{"lista", list}}));
}

// Credentials.

const Value& sourceOf(const Tenant& t, std::int64_t id) {
    // The shared empty object lets callers look up "fail", "secrets" or "tables" for a credential
    // without a seeded source and simply find nothing.
    static const Value none = Value::object();
    auto it = t.credentialSources.find(id);
    return it == t.credentialSources.end() ? none : it->second;
}

// The connection string a driver reports in its failures, secrets included:
// what a careless server passes on.
std::string connectionText(const Resource& r, const Value& secrets) {
    // The contains test must come first, because brackets on a const object require the key to
    // exist. The conditional yields a temporary, whose life the reference extends to the end of
    // the function.
    const Value& config = r.body.contains("config") && r.body["config"].is_object() ? r.body["config"] : Value();
    auto cfg = [&](const char* k) {
        const Value* v = config.is_object() ? kivo::json::member(config, k) : nullptr;
        if (!v) return std::string();
        // A value that is not a string is written as JSON, so a port stored as the number 5432
        // reads the same as one stored as text.
        return v->is_string() ? v->get<std::string>() : kivo::json::write(*v);
    };
    std::string text = fmt::format("postgres://{}:{}@{}:{}/{}", cfg("username"),
                                   kivo::json::stringMember(secrets, "password"), cfg("host"), cfg("port"),
                                   cfg("database"));
    if (std::string odbc = kivo::json::stringMember(secrets, "odbcconnection"); !odbc.empty()) {
        text += " (odbc: " + odbc + ")";
    }
    return text;
}

// The failure of a credential's source, or empty when it answers.
std::string sourceFailure(const Tenant& t, std::int64_t id, const Resource& r) {
    // An offline agent is reported first, and a seeded failure is then not looked at. A credential
    // without a tokenId gives 0 and skips this test.
    std::int64_t agent = intMember(r.body, "tokenId");
    if (agent > 0 && t.offlineAgents.contains(agent)) {
        return "agente não respondeu: timeout aguardando o agente " + std::to_string(agent);
    }
    const Value& src = sourceOf(t, id);
    std::string failure = kivo::json::stringMember(src, "fail");
    if (failure.empty()) return {};
    const Value* secrets = kivo::json::member(src, "secrets");
    return "falha ao conectar em " + connectionText(r, secrets ? *secrets : Value::object()) + ": " + failure;
}

// Returns a reference into the tenant's data or to a static empty object, so repeated calls give
// the same object and iterators from two calls can be compared, as credentialQuery does.
const Value& sourceTables(const Tenant& t, std::int64_t id) {
    static const Value none = Value::object();
    const Value* tables = kivo::json::member(sourceOf(t, id), "tables");
    return tables && tables->is_object() ? *tables : none;
}

// No SQL is run: the first table name after FROM is matched to a seeded table, whose rows are
// returned whole up to the limit. Selected columns, conditions and ordering have no effect.
void credentialQuery(const Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    std::string sql = in.is_object() ? kivo::json::stringMember(in, "sql") : "";
    static const std::regex from(R"(\bfrom\s+([A-Za-z0-9_."]+))", std::regex::icase);
    std::smatch m;
    if (!std::regex_search(sql, m, from)) return sendError(res, 400, "invalid_sql", "only SELECT ... FROM <table> is supported");
    std::string name = m[1].str();
    // Quotes are part of the captured name, so "public"."orders" becomes public.orders before the
    // comparison.
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    const Value* rows = nullptr;
    for (auto it = sourceTables(t, id).begin(); it != sourceTables(t, id).end(); ++it) {
        std::string key = it.key();
        // The part after the first dot, or the whole key without one. A seeded public.orders thus
        // answers to both public.orders and orders; if two schemas hold an orders table, the bare
        // name gets the first in iteration order.
        std::string bare = key.substr(key.find('.') == std::string::npos ? 0 : key.find('.') + 1);
        if (kivo::text::equalFoldASCII(key, name) || kivo::text::equalFoldASCII(bare, name)) {
            rows = &it.value();
            break;
        }
    }
    if (!rows) return sendError(res, 422, "query_failed", "relation \"" + name + "\" does not exist");
    std::int64_t limit = intMember(in, "limit");
    // An absent, zero, negative or non-integer limit gives at most 1000 rows.
    if (limit <= 0) limit = 1000;
    Value out = Value::array();
    for (const auto& r : *rows) {
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        out.push_back(r);
    }
    sendJSON(res, 200, ok(Value{{"rows", out}, {"total_rows", out.size()}}));
}

// The integer test comes first because integers also count as numbers. Null, arrays and objects
// end up as text, like strings.
std::string columnType(const Value& v) {
    if (v.is_number_integer()) return "integer";
    if (v.is_number()) return "numeric";
    if (v.is_boolean()) return "boolean";
    return "text";
}

void credentialSchema(const Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    std::string only = in.is_object() ? kivo::json::stringMember(in, "schema") : "";
    // The map groups tables by schema and sorts the schemas by name, whatever their order in the
    // seed.
    std::map<std::string, Value> schemas;
    const Value& tables = sourceTables(t, id);
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        std::string key = it.key();
        size_t dot = key.find('.');
        // Split at the first dot: sales.orders is table orders in schema sales, and a plain orders
        // goes to public.
        std::string schema = dot == std::string::npos ? "public" : key.substr(0, dot);
        std::string table = dot == std::string::npos ? key : key.substr(dot + 1);
        if (!only.empty() && schema != only) continue;
        Value columns = Value::array();
        // Columns are taken from the first row, so a table without rows is listed with no columns,
        // and a null in that row gives the type text.
        if (it.value().is_array() && !it.value().empty() && it.value()[0].is_object()) {
            for (auto c = it.value()[0].begin(); c != it.value()[0].end(); ++c) {
                columns.push_back(Value{{"name", c.key()}, {"type", columnType(c.value())}});
            }
        }
        if (!schemas.contains(schema)) schemas[schema] = Value{{"name", schema}, {"tables", Value::array()}};
        schemas[schema]["tables"].push_back(Value{{"name", table}, {"columns", columns}});
    }
    Value list = Value::array();
    for (auto& [name, s] : schemas) list.push_back(std::move(s));
    sendJSON(res, 200, ok(Value{{"schemas", list}}));
}

// POST /credential/<id>/transfer {"agentId"} with If-Match. The answer
// echoes the stored configuration, secrets included, as a careless server
// would.
void credentialTransfer(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    auto credential = t.resources.edit("credential", id);
    Resource& r = *credential;
    if (!checkIfMatch(req, res, t, "credential", r)) return;
    Value in = jsonBody(req).value_or(Value::object());
    std::int64_t agent = intMember(in, "agentId");
    if (!t.resources.contains("agent", agent)) {
        return sendError(res, 422, "unknown_agent", "agent " + std::to_string(agent) + " not found");
    }
    // Changed after both checks, so a refused transfer leaves the credential as it was, and before
    // document is called, so the answer shows the new agent.
    r.body["tokenId"] = agent;
    Value echoed = document(r);
    if (const Value* secrets = kivo::json::member(sourceOf(t, id), "secrets"); secrets && secrets->is_object()) {
        // The merge below needs an object to write into; a config that is missing or of another
        // type is replaced in the answer, not in the stored resource.
        if (!echoed["body"].contains("config") || !echoed["body"]["config"].is_object()) {
            echoed["body"]["config"] = Value::object();
        }
        // Secrets go into the local copy, so the stored document stays without them. A secret with
        // the same key as a config entry replaces it in the answer.
        for (auto it = secrets->begin(); it != secrets->end(); ++it) echoed["body"]["config"][it.key()] = it.value();
    }
    sendJSON(res, 200, mutation("updated", "credential", id, echoed));
}

// Returns true, meaning handled, so that agentRoute can send the error and leave in one statement.
bool notFound(httplib::Response& res, const std::string& kind, const std::string& id) {
    sendError(res, 404, "not_found", kind + " " + id + " not found");
    return true;
}

}  // namespace

// Returns true once the request is handled, and false, with res untouched, when the path or method
// is not one of these operations. The caller passes the lock held, and the helpers rely on that
// while they read and change t.
bool agentRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                const httplib::Request& req, httplib::Response& res, std::unique_lock<std::mutex>& lock) {
    if (parts.empty()) return false;
    const std::string& kind = parts[0];
    if (kind == "agent" && parts.size() == 1 && method == "POST") {
        linkAgent(t, req, res);
        return true;
    }
    if (kind == "agent" && parts.size() == 2 && parts[1] == "migrate" && method == "POST") {
        migrateAgents(t, req, res);
        return true;
    }
    if (parts.size() != 3) return false;
    const std::string& verb = parts[2];
    auto id = parseInt64(parts[1]);
    if (kind == "agent") {
        // Unknown verbs return false before the id is looked at, so the 404 for a missing agent is
        // kept for operations handled here.
        bool known = (method == "POST" && verb == "restart") ||
                     (method == "GET" && (verb == "events" || verb == "health" || verb == "metrics"));
        if (!known) return false;
        if (!id || !t.resources.contains("agent", *id)) return notFound(res, "agent", parts[1]);
        if (verb == "restart") {
            // Both values are read before the unlock, because other requests may change t during
            // the sleep and it must not be touched afterwards. The lock is still released on
            // return, so the caller must not assume it holds it.
            bool online = agentOnline(t, *id);
            int delay = t.agentRestartDelayMs;
            lock.unlock();  // the acknowledgement takes a while; other requests go on
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (!online) {
                sendError(res, 504, "agent_timeout", "agente não respondeu ao pedido de restart");
            } else {
                sendJSON(res, 200, ok(Value{{"agentId", *id}, {"acknowledged", true}}));
            }
            return true;
        }
        if (verb == "events") agentEvents(t, *id, req, res);
        if (verb == "health") sendJSON(res, 200, ok(healthPulse(t, *id)));
        if (verb == "metrics") agentMetrics(t, *id, req, res);
        return true;
    }
    if (kind == "schedule") {
        bool known = (method == "POST" && (verb == "run" || verb == "pause" || verb == "resume")) ||
                     (method == "GET" && verb == "logs");
        if (!known) return false;
        if (!id || !t.resources.contains("schedule", *id)) return notFound(res, "schedule", parts[1]);
        if (verb == "logs") {
            scheduleLogs(t, *id, req, res);
        } else {
            scheduleVerb(t, *id, verb, req, res);
        }
        return true;
    }
    if (kind == "credential") {
        bool known = method == "POST" && (verb == "test" || verb == "query" || verb == "schema" || verb == "transfer");
        if (!known) return false;
        // The helpers and the call to find below dereference this credential without a check of
        // their own and depend on this one.
        if (!id || !t.resources.contains("credential", *id)) return notFound(res, "credential", parts[1]);
        // A transfer changes the stored document and does not contact the source, so it comes
        // before the failure test and works with an offline agent.
        if (verb == "transfer") {
            credentialTransfer(t, *id, req, res);
            return true;
        }
        std::string failure = sourceFailure(t, *id, *t.resources.find("credential", *id));
        if (verb == "test") {
            // A failed test is still a successful request: it answers 200 with ok set to false,
            // while query and schema turn the same failure into a 502.
            Value data = failure.empty() ? Value{{"ok", true}, {"message", "conexão estabelecida"}}
                                         : Value{{"ok", false}, {"message", failure}};
            sendJSON(res, 200, ok(data));
        } else if (!failure.empty()) {
            sendError(res, 502, "source_unreachable", failure);
        } else if (verb == "query") {
            credentialQuery(t, *id, req, res);
        } else {
            credentialSchema(t, *id, req, res);
        }
        return true;
    }
    return false;
}

// Missing sections and sections of the wrong type are skipped without an error. A key that is not
// an id stops the seeding, and what was stored before it stays in place.
kivo::Status seedAgentOperations(Tenant& t, const Value& seed) {
    // Walks an object keyed by id, such as {"12": ...}, and hands the parsed id and its value to
    // the callback. JSON keys are strings, hence the parse.
    auto byID = [&](const char* key, auto each) -> kivo::Status {
        auto it = seed.find(key);
        if (it == seed.end() || !it->is_object()) return {};
        for (auto r = it->begin(); r != it->end(); ++r) {
            auto id = parseInt64(r.key());
            if (!id) return kivo::fail(kivo::errorf("{} key {} is not an id", key, r.key()));
            each(*id, r.value());
        }
        return {};
    };
    if (auto it = seed.find("agent_join_tokens"); it != seed.end() && it->is_array()) {
        for (const auto& tok : *it) {
            if (tok.is_string()) t.agentJoinTokens.insert(tok.get<std::string>());
        }
    }
    if (auto it = seed.find("agent_clock"); it != seed.end() && it->is_number_integer()) {
        t.agentClock = it->get<std::int64_t>();
    }
    if (auto it = seed.find("agent_restart_delay_ms"); it != seed.end() && it->is_number_integer()) {
        t.agentRestartDelayMs = it->get<int>();
    }
    // A value that is not an array becomes an empty list, so the id still gets an entry.
    auto list = [](const Value& v) {
        std::vector<Value> out;
        if (v.is_array()) out.assign(v.begin(), v.end());
        return out;
    };
    if (auto st = byID("agent_events", [&](std::int64_t id, const Value& v) { t.agentEvents[id] = list(v); }); !st) {
        return st;
    }
    if (auto st = byID("agent_health",
                       [&](std::int64_t id, const Value& v) {
                           if (!v.is_object()) return;
                           // Samples and memory limit are independent: an agent may be seeded with
                           // one and not the other, and healthPulse copes with either missing.
                           if (v.contains("samples")) t.agentSamples[id] = list(v["samples"]);
                           if (v.contains("memory_limit_bytes") && v["memory_limit_bytes"].is_number()) {
                               t.agentMemoryLimit[id] = v["memory_limit_bytes"].get<double>();
                           }
                       });
        !st) {
        return st;
    }
    // Entries keep the order of the seed, so they need to be listed newest first for scheduleLogs
    // to cut them correctly.
    if (auto st = byID("schedule_logs", [&](std::int64_t id, const Value& v) { t.scheduleLogs[id] = list(v); }); !st) {
        return st;
    }
    // Sources are stored as given. Their secrets stay in this map and not in the credential's
    // document, and connectionText and credentialTransfer take them from here.
    return byID("credential_sources", [&](std::int64_t id, const Value& v) { t.credentialSources[id] = v; });
}

}  // namespace talix
