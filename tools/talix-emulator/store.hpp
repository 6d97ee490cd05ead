#pragma once
// The emulator's in-memory service state: users, tenants with their
// resources and variables, issued tokens, the request log and the injected
// faults. Every access holds the store's mutex.
#include <chrono>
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

// A scripted answer of the streamed flow run.
struct RunScript {
    std::vector<Value> events;
    int delayMs = 50;
};

struct Tenant {
    std::int64_t id = 0;
    std::string nome;
    std::map<std::string, std::map<std::int64_t, Resource>> resources;  // kind -> id -> document
    Resource variables;
    std::set<std::string> partialKinds;     // lists of these kinds hold summaries only
    std::set<std::string> requireIfMatch;   // writes of these kinds need If-Match (428 without)
    std::map<std::int64_t, RunScript> runs;  // flow id -> scripted run events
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
    Value thenPatch;                      // merged into the named resource after the answer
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

    const User* userByID(std::int64_t id) const;
    // A fresh random token with the given prefix.
    static std::string newToken(const char* prefix);
    // Takes (and uses up) the first fault matching the request.
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
};

// Loads a seed document into the store.
kivo::Status loadSeed(Store& store, const Value& seed);
// The bundled demo tenant.
const char* demoSeed();

// The version of a resource: the canonical hash of {"header", "body"}.
std::string resourceVersion(const Value& header, const Value& body);

// Masks secret members in logged request bodies.
Value maskSecrets(const Value& v);

}  // namespace talix
