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

// A streamed answer: one JSON event per line, delayMs apart; ends early
// (the connection is cut) after cutAfter events when set.
void sendEventStream(httplib::Response& res, std::vector<Value> events, int delayMs, std::optional<int> cutAfter);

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

// Replaces the answer's body by one that is cut after keep bytes (0: half of
// it); the declared length stays that of the whole body.
void truncateBody(httplib::Response& res, size_t keep);

}  // namespace talix
