#pragma once
// The embedded schema files: the kinds they cover, their bytes, and the
// process-wide cache of compiled schemas (one compilation per kind).
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "lint/validator.hpp"

namespace kivo::lint {

// The base URI every embedded schema's $id starts with.
std::string_view schemaBaseUri();

// Serves a URI under the base URI from the embedded files; refuses any other.
kivo::Result<json::Value> embeddedLoad(const std::string& uri);

// The compiled schema of kind, compiled on first use and cached for the
// process. Failures are returned and not cached.
kivo::Result<const schema::CompiledSchema*> loadSchema(std::string_view kind);

}  // namespace kivo::lint
