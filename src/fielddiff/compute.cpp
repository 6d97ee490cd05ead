// Classification of the changed fields of a write.
#include <algorithm>
#include <cmath>
#include <set>

#include "fielddiff/fielddiff.hpp"

namespace kivo::fielddiff {
namespace {

// A value in the walk: nullptr is absent; JSON null counts as absent.
using Ref = const json::Value*;

bool encodable(const json::Value& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_object() || v.is_array()) {
        return std::all_of(v.begin(), v.end(), [](const json::Value& e) { return encodable(e); });
    }
    return true;
}

// Compact JSON with sorted keys, or nullopt when the value cannot be encoded.
std::optional<std::string> encode(Ref v) {
    if (!v) return std::string("null");
    if (!encodable(*v)) return std::nullopt;
    return json::write(*v);
}

bool equal(Ref a, Ref b) {
    auto ea = encode(a);
    auto eb = encode(b);
    return ea && eb && *ea == *eb;
}

// Through JSON and back, so integers and whole floating-point numbers agree.
std::optional<json::Value> roundTrip(const std::optional<json::Value>& v) {
    if (!v) return std::nullopt;
    auto bytes = encode(&*v);
    if (!bytes) return v;
    auto parsed = json::parse(*bytes);
    if (!parsed) return v;
    return std::move(*parsed);
}

std::optional<json::Value> keep(Ref v) {
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

Ref memberOf(Ref obj, const std::string& key) {
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &*it;
}

Ref elementOf(Ref list, size_t i) {
    if (!list || !list->is_array() || i >= list->size()) return nullptr;
    return &(*list)[i];
}

bool isMap(Ref v) { return v && v->is_object(); }
bool isList(Ref v) { return v && v->is_array(); }
bool present(Ref v) { return v && !v->is_null(); }

class Walker {
public:
    Walker(const std::vector<std::string>& excluded, Result& out) : excluded_(excluded), out_(out) {}

    void walk(const std::string& path, Ref intent, Ref final_, Ref before) {
        if (isExcluded(path, excluded_)) return;
        if (isMap(intent) || isMap(final_)) {
            std::set<std::string> names;
            for (Ref m : {intent, final_, before}) {
                if (!isMap(m)) continue;
                for (auto it = m->begin(); it != m->end(); ++it) names.insert(it.key());
            }
            for (const auto& name : names) {
                std::string child = path.empty() ? name : path + "." + name;
                Ref i = isMap(intent) ? memberOf(intent, name) : nullptr;
                Ref f = isMap(final_) ? memberOf(final_, name) : nullptr;
                classify(child, i, f, memberOf(before, name));
            }
            return;
        }
        if (!isList(intent) && !isList(final_)) {
            classify(path, intent, final_, before);
            return;
        }
        // Elements past both lists that the list before had were removed.
        size_t ni = isList(intent) ? intent->size() : 0;
        size_t nf = isList(final_) ? final_->size() : 0;
        size_t nb = isList(before) ? before->size() : 0;
        for (size_t k = 0; k < std::max({ni, nf, nb}); ++k) {
            Ref i = elementOf(intent, k);
            Ref f = elementOf(final_, k);
            classify(fmt::format("{}[{}]", path, k), i, f, elementOf(before, k));
        }
    }

private:
    // A leaf. Null and absent are one value: a field set to null is a field
    // cleared. The user changed the field when the intent differs from the
    // value before; the server's value is then judged against the intent.
    void classify(const std::string& path, Ref intent, Ref final_, Ref before) {
        if (isExcluded(path, excluded_)) return;
        if (isMap(intent) || isList(intent) || isMap(final_) || isList(final_)) {
            walk(path, intent, final_, before);
            return;
        }
        bool changed = !equal(intent, before);
        bool stored = equal(final_, intent);
        if (stored && !changed) return;
        Entry e{path};
        if (stored) {
            e.from = keep(before);
            e.to = keep(final_);
            out_.accepted.push_back(std::move(e));
            return;
        }
        if (!changed && !present(intent)) {
            // A field the user never had, added by the server.
            e.value = keep(final_);
            out_.augmented.push_back(std::move(e));
            return;
        }
        e.intent = keep(intent);
        e.final_ = keep(final_);
        // The server dropped the field or kept its own value (ignored), or
        // stored another value than the one sent (normalized).
        bool kept = !present(final_) || (changed && equal(final_, before));
        (kept ? out_.ignored : out_.normalized).push_back(std::move(e));
    }

    const std::vector<std::string>& excluded_;
    Result& out_;
};

}  // namespace

Result Compute(const std::optional<json::Value>& intent, const std::optional<json::Value>& final_,
               const std::optional<json::Value>& before, const std::vector<std::string>& excluded) {
    auto i = roundTrip(intent);
    auto f = roundTrip(final_);
    auto b = roundTrip(before);
    Result out;
    Walker(excluded, out).walk("", i ? &*i : nullptr, f ? &*f : nullptr, b ? &*b : nullptr);
    out.sort();
    return out;
}

}  // namespace kivo::fielddiff
