// APIError values travel inside Error chains. An Error holds one identity
// pointer per link; each APIError gets its own identity object that carries
// the decoded answer, and the registry below recognises those identities.
// Entries are kept for the life of the process (one per failed answer).
#include <deque>
#include <mutex>
#include <unordered_set>

#include "api/api.hpp"
#include "core/text.hpp"

namespace kivo::api {

namespace {

struct APIErrorIdentity : ErrorId {
    APIError value;
};

struct Registry {
    std::mutex mu;
    std::deque<APIErrorIdentity> entries;
    std::unordered_set<const ErrorId*> known;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::string APIError::text() const {
    if (!code.empty()) return fmt::format("api: {} {}: {}", statusCode, code, message);
    return fmt::format("api: {} {}", statusCode, message);
}

APIError decodeAPIError(int status, std::string_view body) {
    APIError e;
    e.statusCode = status;
    if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
        if (const json::Value* c = json::member(*parsed, "code"); c && c->is_string()) e.code = c->get<std::string>();
        if (const json::Value* m = json::member(*parsed, "message"); m && m->is_string()) {
            e.message = m->get<std::string>();
        }
        if (const json::Value* d = json::member(*parsed, "detail")) e.detail = *d;
    }
    if (e.message.empty()) e.message = text::trimSpace(body);
    return e;
}

Error makeAPIError(APIError e) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.entries.emplace_back();
    APIErrorIdentity& id = r.entries.back();
    id.name = "api error";
    id.value = std::move(e);
    r.known.insert(&id);
    return identified(id, id.value.text());
}

const APIError* asAPIError(const Error& err) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        const ErrorId* id = e->id();
        if (id && r.known.contains(id)) return &static_cast<const APIErrorIdentity*>(id)->value;
    }
    return nullptr;
}

}  // namespace kivo::api
