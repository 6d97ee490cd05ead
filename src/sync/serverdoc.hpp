#pragma once
// Reading resources from the server: one resource's documents, the tenant's
// variables document, and the server side of a diff.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/spool.hpp"
#include "core/error.hpp"
#include "core/jsonlist.hpp"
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
Result<VariablesDoc> fetchVariablesDoc(api::Context ctx, const api::Client& client, std::int64_t tenantID);

// The live server copy of one resource of the workspace (diff --include-remote).
Result<dualdoc::Document> fetchServerDoc(const api::Client& client, const workspace::Workspace& ws,
                                         const resourceRef& ref);

// One list answer: its rows and whether they are summaries only.
struct ListAnswer {
    json::Value rows;  // an array
    bool partial = false;
};

// The rows of a list answer. A "data" that is missing, null or not a list is
// an error: an answer that does not decode never reads as an empty kind.
Result<ListAnswer> decodeListAnswer(const json::Value& answer);

// One list answer kept as its text in a temporary file (api/spool.hpp),
// checked whole before its rows are read, which are then decoded a batch at
// a time, so that a large tenant is never held in memory, as text or tree.
struct ListText {
    std::shared_ptr<const api::Spool> text;
    json::Outline outline;
    bool partial = false;

    size_t size() const { return outline.listSize; }
    // The answer's length in bytes.
    size_t bytes() const { return text ? text->size() : 0; }
    // Hands the rows to fn in order, at most batch at a time (fn may move
    // from them), until fn gives false; fails when the text could not be
    // read again, so that rows never go missing unnoticed.
    Status forEachBatch(size_t batch, const std::function<bool(std::vector<json::Value>&)>& fn) const;
};

// How many rows a caller decodes and works on at once.
inline constexpr size_t kListBatch = 256;

// A list answer's text checked whole as it is read from text (which may
// still be filling), as decodeListAnswer checks the decoded answer (the
// same errors; a text that is not JSON gives "api: decode response: ..."),
// without building its rows.
Result<ListText> decodeListText(std::shared_ptr<const api::Spool> text);

// GET /<kind> (with query) read as a list answer, checked as it arrives. A
// failed request is classified under "list <kind>"; an answer that does not
// decode is "list <kind>: ..." with the network status (7).
Result<ListText> listKind(api::Context ctx, const api::Client& client, const std::string& kind,
                          const api::Query& query = {});

}  // namespace kivo::sync
