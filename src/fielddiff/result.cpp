// The JSON form of a field diff and its list operations.
#include <algorithm>

#include "fielddiff/fielddiff.hpp"

namespace kivo::fielddiff {
namespace {

void put(json::Record& r, const char* key, const std::optional<json::Value>& v) {
    // A held null is left out just like an absent value, so the two cannot be told apart once
    // written; optMember reads both back as nullopt.
    if (v && !v->is_null()) r[key] = json::toRecord(*v);
}

json::Record listJSON(const std::vector<Entry>& entries) {
    // listFromJSON takes this null back as an empty list, so an empty list survives the round
    // trip.
    if (entries.empty()) return json::Record(nullptr);
    json::Record list = json::Record::array();
    for (const auto& e : entries) list.push_back(e.toJSON());
    return list;
}

std::string_view typeName(const json::Value& v) {
    if (v.is_object()) return "object";
    if (v.is_array()) return "array";
    if (v.is_string()) return "string";
    if (v.is_boolean()) return "bool";
    if (v.is_number()) return "number";
    return "null";
}

kivo::Result<std::vector<Entry>> listFromJSON(const json::Value& obj, const char* key) {
    std::vector<Entry> out;
    const json::Value* m = json::member(obj, key);
    if (!m || m->is_null()) return out;
    // Only a missing or null list counts as empty. Another type is an error that names the list,
    // and one bad entry below fails the whole list rather than being dropped.
    if (!m->is_array()) return fail(errorf("cannot decode {} into Result.{} (array)", typeName(*m), key));
    for (const auto& e : *m) {
        auto entry = Entry::fromJSON(e);
        if (!entry) return fail(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

std::optional<json::Value> optMember(const json::Value& obj, const char* key) {
    const json::Value* m = json::member(obj, key);
    if (!m || m->is_null()) return std::nullopt;
    return *m;
}

}  // namespace

json::Record Entry::toJSON() const {
    json::Record r = json::Record::object();
    r["path"] = path;
    put(r, "from", from);
    put(r, "to", to);
    put(r, "intent", intent);
    put(r, "final", final_);
    put(r, "value", value);
    if (!reason.empty()) r["reason"] = reason;
    return r;
}

kivo::Result<Entry> Entry::fromJSON(const json::Value& v) {
    Entry e;
    // A null element of a list therefore becomes an entry with an empty path and no values, not an
    // error.
    if (v.is_null()) return e;
    if (!v.is_object()) return fail(errorf("cannot decode {} into Entry (object)", typeName(v)));
    // Both text members are checked before either is read, so a wrong type is reported with the
    // member's name. Null passes the check like a missing member.
    for (const char* key : {"path", "reason"}) {
        const json::Value* m = json::member(v, key);
        if (m && !m->is_null() && !m->is_string()) {
            return fail(errorf("cannot decode {} into Entry.{} (string)", typeName(*m), key));
        }
    }
    e.path = json::stringMember(v, "path");
    e.reason = json::stringMember(v, "reason");
    e.from = optMember(v, "from");
    e.to = optMember(v, "to");
    e.intent = optMember(v, "intent");
    e.final_ = optMember(v, "final");
    e.value = optMember(v, "value");
    return e;
}

bool Result::HasIgnored() const { return !ignored.empty(); }

bool Result::IsEmpty() const {
    return accepted.empty() && ignored.empty() && normalized.empty() && augmented.empty();
}

void Result::sort() {
    // The comparison is on characters, not on index values, so "nodes[10]" sorts before
    // "nodes[2]".
    auto byPath = [](const Entry& a, const Entry& b) { return a.path < b.path; };
    for (auto* list : {&accepted, &ignored, &normalized, &augmented}) {
        // The stable sort keeps entries with equal paths in the order they were added, which makes
        // the output repeatable.
        std::stable_sort(list->begin(), list->end(), byPath);
    }
}

json::Record Result::toJSON() const {
    json::Record r = json::Record::object();
    r["accepted"] = listJSON(accepted);
    r["ignored"] = listJSON(ignored);
    r["normalized"] = listJSON(normalized);
    r["augmented"] = listJSON(augmented);
    return r;
}

kivo::Result<Result> Result::fromJSON(const json::Value& v) {
    Result r;
    if (v.is_null()) return r;
    if (!v.is_object()) return fail(errorf("cannot decode {} into Result (object)", typeName(v)));
    // The lists are decoded in a fixed order and the first failure is returned at once, so the
    // caller sees one error even when several lists are bad. The result is filled only after all
    // four have decoded, and is never handed out half read.
    auto accepted = listFromJSON(v, "accepted");
    if (!accepted) return fail(accepted.error());
    auto ignored = listFromJSON(v, "ignored");
    if (!ignored) return fail(ignored.error());
    auto normalized = listFromJSON(v, "normalized");
    if (!normalized) return fail(normalized.error());
    auto augmented = listFromJSON(v, "augmented");
    if (!augmented) return fail(augmented.error());
    r.accepted = std::move(*accepted);
    r.ignored = std::move(*ignored);
    r.normalized = std::move(*normalized);
    r.augmented = std::move(*augmented);
    return r;
}

}  // namespace kivo::fielddiff
