#pragma once
// The field diff of a write: given what was sent (intent), what the server
// holds after the write (final) and what it held before (before), every leaf
// field that changed is classified as accepted (stored as sent), ignored (the
// server kept its value or dropped the field), normalized (stored in another
// form) or augmented (added by the server).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::fielddiff {

// One field. Paths join member names with "." and append list indices as
// "[i]" (body.nodes[3].config). A value that is absent (or null) is omitted
// from the JSON form.
struct Entry {
    std::string path{};
    std::optional<json::Value> from{}, to{}, intent{}, final_{}, value{};
    std::string reason{};

    json::Record toJSON() const;
    static kivo::Result<Entry> fromJSON(const json::Value& v);
};

struct Result {
    std::vector<Entry> accepted, ignored, normalized, augmented;

    bool HasIgnored() const;
    bool IsEmpty() const;
    // Sorts each list by path, byte-wise.
    void sort();
    // All four members are written; an empty list is written as null.
    json::Record toJSON() const;
    static kivo::Result<Result> fromJSON(const json::Value& v);
};

// Classifies the changed fields below the root. nullopt means absent; null
// and absent are one value, so a field cleared to null or removed is a change
// from its value before. Paths matching an excluded pattern ("[]" stands for
// any index) are skipped with everything below them.
Result Compute(const std::optional<json::Value>& intent, const std::optional<json::Value>& final_,
               const std::optional<json::Value>& before, const std::vector<std::string>& excluded);

// Replaces every "[<digits>]" with "[]".
std::string normalizeArrayIndices(std::string_view path);

// True when path equals an excluded pattern or lies below one. The empty
// path is never excluded.
bool isExcluded(std::string_view path, const std::vector<std::string>& excluded);

}  // namespace kivo::fielddiff
