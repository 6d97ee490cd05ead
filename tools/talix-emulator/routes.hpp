#pragma once
// HTTP routes of the emulator: the service interface under /cli/v2 and the
// test administration interface under /__emulator.
#include <httplib.h>

#include "store.hpp"

namespace talix {

void registerServiceRoutes(httplib::Server& svr, Store& store);
void registerAdminRoutes(httplib::Server& svr, Store& store);
// The release download host (/download/kivo/<file>) served from a folder.
void registerReleaseRoutes(httplib::Server& svr, Store& store, const std::string& folder);

// Checks If-Match against the current version: false when an answer (412,
// 428) was sent.
bool checkIfMatch(const httplib::Request& req, httplib::Response& res, const Tenant& t, const std::string& kind,
                  const Resource& current);
void putResource(Tenant& t, const std::string& kind, std::int64_t id, Resource& current, std::int64_t userID,
                 const httplib::Request& req, httplib::Response& res);
void putVariables(Tenant& t, const httplib::Request& req, httplib::Response& res);
// Merges a fault's patch ({"header": {...}, "body": {...}}) into the resource
// a service path names, as if another writer had changed it.
void applyFaultPatch(Store& store, std::int64_t tenantID, const std::string& path, const Value& patch);

// Writes a JSON answer through the project's JSON writer.
void sendJSON(httplib::Response& res, int status, const Value& v);
// {"code", "message"} with the status.
void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message);

// How a fault shapes a streamed answer.
struct StreamShape {
    std::optional<int> cutAfter;  // the connection is cut after this many events
    bool unterminated = false;    // the last event written goes without its line feed
    bool closeDelimited = false;  // no chunked framing: the body ends where the connection closes
};

// A streamed answer: one JSON event per line, delayMs apart, shaped (cut
// early, framed) as the fault says.
// With holdBefore, the stream waits before that event until the store's
// streams are released (or the client goes away).
void sendEventStream(httplib::Response& res, std::vector<Value> events, int delayMs, StreamShape shape = {},
                     Store* store = nullptr, std::optional<size_t> holdBefore = std::nullopt);

// Pieces of the service answers shared by the route files.
Value ref(const std::string& kind, std::int64_t id);
Value mutation(const std::string& status, const std::string& kind, std::int64_t id, Value data);
Value document(const Resource& r);
std::optional<Value> jsonBody(const httplib::Request& req);

// Creation (POST /<kind>, POST /table/create-from-flow) and deletion
// (DELETE /<kind>/<id>, dependents and cascade) of a tenant's resources,
// called with the store's lock held; true when the request was answered.
bool createDeleteRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                       const httplib::Request& req, httplib::Response& res);

// Pieces of resource creation shared by the route files: the name as the
// service stores it, the next free id of a tenant, a new header, and the
// processor of a flow body with that internalId.
std::string normalizeName(const std::string& name);
std::int64_t nextID(const Tenant& t);
Value newHeader(const Tenant& t, const std::string& kind, std::int64_t id);
Value* findProcessor(Value& flowBody, const std::string& internalID);
// Whether a resource of the kind is named exactly name (the clones' check).
bool nameTaken(Tenant& t, const std::string& kind, const std::string& name);

// Flow operations, called with the store's lock held; true when the request
// was answered. flowRoute: clone, publish, force-batch, cancel, status and
// logs (flow_routes.cpp); nodeRoute: node run, preview, export and status
// (node_routes.cpp).
bool flowRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res, std::int64_t userID);
bool nodeRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res);
void flowLogsRoute(Tenant& t, std::int64_t flowID, const httplib::Request& req, httplib::Response& res);

// Apps, decks and presentations, called with the store's lock held; true
// when the request was answered. appRoute: publish, clone,
// change-table, widgets, open, query, dashboard-preview and the exports
// (app_routes.cpp); kioskRoute: deck and presentation publish, unpublish,
// url, open, and deck export and preview (kiosk_routes.cpp); appsRoute tries
// both. registerKioskRoutes serves the public kiosk pages /p/<sqid>.
bool appsRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res, std::int64_t userID);
bool appRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
              const httplib::Request& req, httplib::Response& res, std::int64_t userID);
bool kioskRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                const httplib::Request& req, httplib::Response& res, std::int64_t userID);
void registerKioskRoutes(httplib::Server& svr, Store& store);
// The URL an open request answers: the seeded one, else the fallback.
std::string openURLFor(const Tenant& t, const std::string& kind, std::int64_t id, const std::string& fallback);
// Agent (link, restart, migrate, events, health, metrics), schedule (run,
// pause, resume, logs) and credential (test, query, schema, transfer)
// operations (agent_routes.cpp), called with the store's lock held, which a
// restart releases while the agent acknowledges; true when answered.
bool agentRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                const httplib::Request& req, httplib::Response& res, std::unique_lock<std::mutex>& lock);
// Tables, info and lists (info_routes.cpp), called with the store's lock
// held; true when the request was answered: GET /<kind> with "search" or
// "deskId", GET /<kind>/<id>/info and /dependents, POST /table/<id>/truncate
// and /preview. dependentsOf: the resources whose bodies refer to kind:id.
bool infoRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res);
std::vector<std::pair<std::string, std::int64_t>> dependentsOf(const Tenant& t, const std::string& kind,
                                                               std::int64_t id);

// The InsertDatawarehouse table ids of a flow body, in processor order.
std::vector<std::int64_t> flowTableIDs(const Value& flowBody);
// The current time in RFC 3339 (seconds, UTC).
std::string nowText();

// Replaces the answer's body by one that is cut after keep bytes (0: half of
// it); the declared length stays that of the whole body.
void truncateBody(httplib::Response& res, size_t keep);
// Sends the answer's body one byte every intervalMs (until the client goes
// away): a page that is slow to arrive.
void slowBody(httplib::Response& res, int intervalMs);

}  // namespace talix
