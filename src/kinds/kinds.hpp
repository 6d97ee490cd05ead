#pragma once
// Resource kinds and references: the texts users type (kind:id, kind
// aliases, WORKING paths), the kind lists and kind folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kivo::kinds {

struct resourceRef {
    std::string Kind;
    std::int64_t ID = 0;
    std::string String() const;  // "flow:48241", or "variables" for the singleton
    bool operator==(const resourceRef&) const = default;
};

// The kinds for which a schema is embedded, sorted.
const std::vector<std::string>& schemaKinds();
// A kind of the schema kind list, or "widget".
bool isKnownKind(const std::string& kind);
// The listed kinds in the order init and fetch visit them (the variables
// singleton comes after them).
const std::vector<std::string>& syncKinds();
// The kinds whose WORKING files live in kind folders (status' untracked scan).
const std::vector<std::string>& mirroredKinds();

std::string normalizeKind(std::string_view typed);
Result<resourceRef> parseResourceArg(std::string_view arg);
Result<resourceRef> parsePathLike(std::string_view arg);
Result<std::int64_t> parseFromFlowArg(std::string_view value);
std::string kindFolder(std::string_view kind);

// "<folder>/<slug>--<id>.yaml", or "variables/tenant.yaml".
std::string workingPath(std::string_view kind, std::string_view slug, std::int64_t id);

}  // namespace kivo::kinds
