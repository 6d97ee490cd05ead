#pragma once
// Reading resources from the server: one resource's documents, the tenant's
// variables document, and the server side of a diff.
#include <cstdint>
#include <string>

#include "api/api.hpp"
#include "core/error.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "sync/resource.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// Decodes {"header": map, "body": map} ("decode %s: %w" is the caller's).
Result<dualdoc::Document> decodeResourceDoc(const json::Value& data);

// Identity of an answer whose data does not decode.
extern const ErrorId ErrDecodeAnswer;

// GET /<kind>/<id>; the answer's data as header and body. The request error
// is returned unclassified (callers test for 404); a data that does not
// decode gives "decode <kind>: ..." with the identity ErrDecodeAnswer.
Result<dualdoc::Document> fetchDetail(api::Context ctx, const api::Client& client, const std::string& kind,
                                      std::int64_t id);

// GET /variables, classified under "variables fetch", decoded.
Result<variablesDoc> fetchVariablesDoc(api::Context ctx, const api::Client& client, std::int64_t tenantID);

// The live server copy of one resource of the workspace (diff --include-remote).
Result<dualdoc::Document> fetchServerDoc(const api::Client& client, const workspace::Workspace& ws,
                                         const resourceRef& ref);

}  // namespace kivo::sync
