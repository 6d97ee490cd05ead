// Decoding of the typed answers: write answers and stream events. A member
// of the wrong type makes the whole value undecodable.
#include "api/api.hpp"
#include "core/number.hpp"

namespace kivo::api {

namespace {

// Thrown by the helpers below on a wrong type and caught in both public decoders, so it does not
// leave this unit.
struct Bad {};

// Treats an explicit null like a missing member; helpers that must tell the two apart call
// json::member directly.
const json::Value* get(const json::Value& obj, const char* key) {
    const json::Value* m = json::member(obj, key);
    return (m && !m->is_null()) ? m : nullptr;
}

// A missing or null member gives an empty string, while a number such as 5 throws.
std::string str(const json::Value& obj, const char* key) {
    const json::Value* m = get(obj, key);
    if (!m) return {};
    if (!m->is_string()) throw Bad{};
    return m->get<std::string>();
}

// An integer int64 holds; any other value (2^63 included) makes the whole
// value undecodable rather than wrap.
std::optional<std::int64_t> int64(const json::Value& obj, const char* key) {
    const json::Value* m = get(obj, key);
    if (!m) return std::nullopt;
    auto n = number::exactInt64(*m);
    if (!n) throw Bad{};
    // Has a value here; nullopt is kept for a missing or null member, which callers turn into a
    // default or pass on.
    return n;
}

// Keeps an explicit null: {"from":null} gives an optional holding null, a missing "from" gives
// nullopt, so a diff can show a value that was null.
std::optional<json::Value> raw(const json::Value& obj, const char* key) {
    const json::Value* m = json::member(obj, key);
    if (!m) return std::nullopt;
    return *m;
}

// Callers mostly use this for its check alone and ignore the returned reference.
const json::Value& object(const json::Value& v) {
    if (!v.is_object()) throw Bad{};
    return v;
}

// Null elements are passed to each as well, which decides: ref accepts them, diffEntry throws. One
// bad element discards the whole answer, not just itself.
template <class T, class F>
std::vector<T> list(const json::Value& obj, const char* key, F each) {
    std::vector<T> out;
    const json::Value* m = get(obj, key);
    if (!m) return out;
    if (!m->is_array()) throw Bad{};
    for (const auto& e : *m) out.push_back(each(e));
    return out;
}

ResourceRef ref(const json::Value& v) {
    // A null reference decodes as an empty kind and id 0 instead of failing.
    if (v.is_null()) return {};
    object(v);
    return ResourceRef{str(v, "kind"), int64(v, "id").value_or(0)};
}

FieldDiffEntry diffEntry(const json::Value& v) {
    object(v);
    FieldDiffEntry e;
    e.path = str(v, "path");
    e.from = raw(v, "from");
    e.to = raw(v, "to");
    e.intent = raw(v, "intent");
    e.final = raw(v, "final");
    e.value = raw(v, "value");
    e.reason = str(v, "reason");
    return e;
}

}  // namespace

Result<MutationResponse> decodeMutationResponse(const json::Value& v) {
    try {
        object(v);
        MutationResponse m;
        // A missing version becomes 0, which decodes without error but which Send does not accept
        // as a write answer.
        m.schemaVersion = int64(v, "schemaVersion").value_or(0);
        m.status = str(v, "status");
        if (const json::Value* r = get(v, "resource")) m.resource = ref(*r);
        m.affected = list<ResourceRef>(v, "affected", ref);
        m.removed = list<ResourceRef>(v, "removed", ref);
        m.warnings = list<Warning>(v, "warnings", [](const json::Value& w) {
            object(w);
            return Warning{str(w, "field"), str(w, "code"), str(w, "reason"), str(w, "severity")};
        });
        if (const json::Value* d = json::member(v, "data")) m.data = *d;
        // An absent or null "fieldDiff" leaves the optional empty; an empty object gives a
        // FieldDiff with four empty lists.
        if (const json::Value* fd = get(v, "fieldDiff")) {
            object(*fd);
            FieldDiff diff;
            diff.accepted = list<FieldDiffEntry>(*fd, "accepted", diffEntry);
            diff.ignored = list<FieldDiffEntry>(*fd, "ignored", diffEntry);
            diff.normalized = list<FieldDiffEntry>(*fd, "normalized", diffEntry);
            diff.augmented = list<FieldDiffEntry>(*fd, "augmented", diffEntry);
            m.fieldDiff = std::move(diff);
        }
        return m;
    } catch (const Bad&) {
        return fail(Error("not a mutation response"));
    } catch (const std::exception& e) {
        // Other exceptions raised while decoding also become an error result, so callers need no
        // try block.
        return fail(Error(e.what()));
    }
}

StreamEvent decodeStreamEvent(std::string_view line) {
    StreamEvent ev;
    ev.raw = std::string(line);
    auto parsed = json::parse(line);
    // Arrays, numbers and strings are valid JSON but not events, so they are handed on as raw
    // lines.
    if (!parsed || !(parsed->is_object() || parsed->is_null())) {
        ev.type = "raw";
        return ev;
    }
    const json::Value& v = *parsed;
    // A line holding just null is an event with an empty type, not a raw one.
    if (v.is_null()) return ev;
    try {
        ev.type = str(v, "type");
        ev.timestamp = int64(v, "timestamp");
        ev.message = str(v, "message");
        ev.flowID = int64(v, "flow_id");
        ev.nodeID = str(v, "node_id");
        if (const json::Value* f = get(v, "fields")) {
            // Checked here but stored undecoded, so that a consumer can rely on null or an array.
            if (!f->is_array()) throw Bad{};
            ev.fields = *f;
        }
        // Unlike "fields" and "warnings", rows are taken in whatever JSON type was sent.
        if (const json::Value* r = json::member(v, "rows")) ev.rows = *r;
        ev.file = str(v, "file");
        ev.affected = list<ResourceRef>(v, "affected", ref);
        if (const json::Value* w = get(v, "warnings")) {
            if (!w->is_array()) throw Bad{};
            ev.warnings = *w;
        }
    } catch (const Bad&) {
        // Starts from a fresh event because ev may be half filled: {"type":"log","timestamp":"x"}
        // has set the type before the timestamp throws.
        StreamEvent rawEv;
        rawEv.type = "raw";
        rawEv.raw = std::string(line);
        return rawEv;
    }
    return ev;
}

}  // namespace kivo::api
