#pragma once
// The emulator's in-memory service state: users, tenants with their
// resources and variables, issued tokens, the request log and the injected
// faults. Every access holds the store's mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace talix {

using kivo::json::Value;
using Clock = std::chrono::system_clock;

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string password;
    std::string nome;
    std::string otp;  // empty: no second factor
    std::string mfaMethod;
    std::vector<std::int64_t> tenants;
};

struct Resource {
    Value header = Value::object();
    Value body = Value::object();
};

// A tenant's resources, kind -> id -> document, with each kind's names
// indexed so that a name-uniqueness check costs a lookup. Reading goes
// through the const views; every change goes through put, erase or edit,
// which keep the index.
class Resources {
public:
    using ByID = std::map<std::int64_t, Resource>;

    // A resource being changed in place: when the edit ends, its name is
    // indexed again (until then, name lookups see the name it had).
    class Edit {
    public:
        Edit(const Edit&) = delete;
        Edit& operator=(const Edit&) = delete;
        ~Edit();
        Resource& operator*() const { return *r_; }
        Resource* operator->() const { return r_; }

    private:
        friend class Resources;
        Edit(Resources& owner, const std::string& kind, std::int64_t id, Resource& r);
        Resources& owner_;
        std::string kind_;
        std::int64_t id_;
        Resource* r_;
    };

    const std::map<std::string, ByID>& all() const { return kinds_; }
    // The resources of a kind (empty when it has none).
    const ByID& of(const std::string& kind) const;
    const Resource* find(const std::string& kind, std::int64_t id) const;
    bool contains(const std::string& kind, std::int64_t id) const { return find(kind, id) != nullptr; }

    // Adds the resource, or replaces the one with that id.
    const Resource& put(const std::string& kind, std::int64_t id, Resource r);
    // False when there was none.
    bool erase(const std::string& kind, std::int64_t id);
    // The resource to change in place (an empty one is added when there is none).
    Edit edit(const std::string& kind, std::int64_t id);

    // The ids of the resources of the kind whose "nome" is a text that,
    // without surrounding blanks, is name; ascending.
    const std::set<std::int64_t>& named(const std::string& kind, const std::string& name);

private:
    struct NameIndex {
        std::map<std::string, std::set<std::int64_t>> ids;  // name without surrounding blanks -> ids
        std::map<std::int64_t, std::string> names;           // id -> the name it is indexed under
    };
    void reindex(const std::string& kind, std::int64_t id);
    void unindex(NameIndex& ix, std::int64_t id);

    std::map<std::string, ByID> kinds_;
    std::map<std::string, NameIndex> index_;
};

// A scripted answer of the streamed flow run.
struct RunScript {
    std::vector<Value> events;
    int delayMs = 50;
    std::optional<size_t> holdBefore;  // the stream waits before this event until released
};

// A scripted node run: the states its status polls go through (the last one
// repeats) and what it reports once finished.
struct NodeScript {
    std::vector<std::string> states{"queued", "running", "finished"};
    std::optional<Value> fields;    // default: the node's own or sample fields
    std::optional<Value> rows;      // default: 120 (none for an InsertDatawarehouse node)
    Value variables = Value::array();
    std::string error;              // a synchronous run fails with it; "error" states report it
    std::optional<Value> affected;  // default: the flow, and the node's table
};

// An enqueued node run being polled.
struct NodeRun {
    NodeScript script;
    size_t polls = 0;
    bool applied = false;
};

// One execution of a flow's history. Seeded entries keep their document;
// generated ones are made from their position when served.
struct LogEntry {
    std::int64_t executionId = 0;
    std::int64_t startedMs = 0;
    int success = -1;  // 1, 0, or -1 when unknown (running)
    std::optional<Value> doc;
    std::int64_t generated = -1;  // the position of a generated entry
};

struct FlowHistory {
    std::vector<LogEntry> entries;  // newest first
    std::int64_t generatedTotal = 0;
};

struct Tenant {
    std::int64_t id = 0;
    std::string nome;
    Resources resources;
    Resource variables;
    std::set<std::string> partialKinds;     // lists of these kinds hold summaries only
    std::set<std::string> requireIfMatch;   // writes of these kinds need If-Match (428 without)
    std::map<std::int64_t, RunScript> runs;  // flow id -> scripted run events
    std::map<std::string, NodeScript> nodeScripts;  // "flow/node" -> scripted node run
    std::map<std::string, NodeRun> nodeRuns;        // "flow/node" -> the enqueued run being polled
    std::set<std::int64_t> offlineAgents;           // force-batch skips their flows
    std::map<std::int64_t, FlowHistory> histories;  // flow id -> execution history
    std::map<std::int64_t, Value> flowStatus;       // flow id -> seeded status answer data
    std::map<std::int64_t, int> queuedRuns;         // flow id -> runs enqueued and not started
    std::int64_t nextExecution = 900001;

    // Apps, decks and presentations (app_routes.cpp, kiosk_routes.cpp).
    std::map<std::int64_t, Value> appRows;                 // app id -> the rows its queries and previews read
    std::set<std::int64_t> appInfoLegacy;                  // apps whose info omits cloned_from (older backend)
    std::map<std::string, std::string> exportNames;        // "app:<id>" / "deck:<id>" -> suggested file name
    std::map<std::string, std::string> openURLs;           // "app:<id>" / "deck:<id>" / ... -> URL open answers
    std::map<std::string, std::string> deckPreviewErrors;  // "<deck id>/<widget guid>" -> that element's error
    // Agents, schedules and credentials (agent_routes.cpp).
    std::set<std::string> agentJoinTokens;                     // tokens of running agents not yet linked
    int agentRestartDelayMs = 200;                             // how long an agent takes to acknowledge a restart
    std::map<std::int64_t, std::vector<Value>> agentEvents;    // agent id -> problem events
    std::map<std::int64_t, std::vector<Value>> agentSamples;   // agent id -> heartbeat records {ts, state, mem, ...}
    std::map<std::int64_t, double> agentMemoryLimit;           // agent id -> memory limit in bytes
    std::map<std::int64_t, std::vector<Value>> scheduleLogs;   // schedule id -> trigger executions, newest first
    std::map<std::int64_t, Value> credentialSources;           // credential id -> {secrets, fail, tables}
    std::int64_t agentClock = 0;  // epoch seconds the agent views take as now (0: the real clock)
    // Tables, info and lists (info_routes.cpp): the rows of warehouse
    // tables, and info answers seeded by "kind/id" instead of computed ones.
    std::map<std::int64_t, Value> tableRows;   // table id -> list of row objects
    std::map<std::string, Value> infoAnswers;  // "kind/id" -> data of GET /<kind>/<id>/info
};

struct Session {
    std::int64_t userId = 0;
    Clock::time_point expires;
};

struct Fault {
    std::string method;  // empty: any
    std::string path;    // exact, or a prefix when it ends in "*"
    int status = 0;      // 0: answer normally
    std::string body;
    int delayMs = 0;
    int times = 1;       // negative: every matching request
    std::optional<size_t> truncate;       // bytes of the body kept
    std::optional<int> cutAfterEvents;    // streams end after this many events
    bool unterminated = false;            // a stream's last event goes without its line feed
    bool closeDelimited = false;          // a stream's body ends where the connection closes (no chunks)
    int slowBodyMs = 0;                   // a kiosk page's body goes out one byte every this many ms
    Value thenPatch;                      // merged into the named resource after the answer
    std::string location;                 // sent as the answer's Location header
};

class Store {
public:
    std::mutex mu;
    std::vector<User> users;
    std::map<std::int64_t, Tenant> tenants;
    std::int64_t tokenTTLSeconds = 3600;
    int latencyMs = 0;
    std::map<std::string, Session> accessTokens;
    std::map<std::string, std::int64_t> refreshTokens;  // token -> user id
    std::vector<Value> requests;
    std::vector<Fault> faults;
    // Connections the server accepted since it started (not under mu).
    std::atomic<std::int64_t> connectionsAccepted{0};

    // Held streams wait for a release (POST /__emulator/streams/release).
    std::mutex streamMu;
    std::condition_variable streamCv;
    std::int64_t streamReleases = 0;

    const User* userByID(std::int64_t id) const;
    // A fresh random token with the given prefix.
    static std::string newToken(const char* prefix);
    // Takes (and uses up) the first fault matching the request.
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
};

// Execution histories (execlog_routes.cpp): seeding {"generate": n,
// "entries": [...]} or a bare list, the document of an entry, and a new
// execution at the head of a flow's history.
kivo::Status seedFlowHistory(FlowHistory& h, std::int64_t flowID, const Value& spec);
Value logEntryDoc(std::int64_t flowID, const LogEntry& e);
LogEntry& addExecution(Tenant& t, std::int64_t flowID, const std::string& context, int success,
                       const std::string& message);

// The agent, schedule and credential members of a tenant's seed (agent_routes.cpp).
kivo::Status seedAgentOperations(Tenant& t, const Value& seed);
// Seeds a tenant's "table_rows", "info" and "generate" (info_routes.cpp).
kivo::Status seedInfoMembers(Tenant& t, const Value& seed);

// Loads a seed document into the store.
kivo::Status loadSeed(Store& store, const Value& seed);
// The bundled demo tenant.
const char* demoSeed();

// The version of a resource: the canonical hash of {"header", "body"}.
std::string resourceVersion(const Value& header, const Value& body);

// Masks secret members in logged request bodies.
Value maskSecrets(const Value& v);

}  // namespace talix
