#pragma once
// WORKING files: one YAML stream of exactly two mapping documents, the header
// (identity of the resource) and the body (its content). Reading turns YAML
// timestamps into text; writing turns whole floating-point numbers into
// integers, so the YAML form round-trips with the JSON form of the server and
// of STATE.
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/jsonevents.hpp"
#include "dualdoc/yaml_block.hpp"

namespace kivo::dualdoc {

struct Document {
    json::Value Header = json::Value::object();
    json::Value Body = json::Value::object();
};

// Reads the two documents. Empty and null documents are skipped; every
// other document must be a mapping. Errors: "dualdoc: parse error: ...",
// "dualdoc: empty file", "dualdoc: missing body document (expected `---`
// separator after header)", "dualdoc: too many documents (N); expected
// exactly 2".
Result<Document> ParseBytes(std::string_view data);

// The header and body of a file in the plain layout kivo writes, handed
// over as events, each mapping's members in the order a tree keeps them, for
// a reader that holds neither. False when the file is outside that layout or
// a receiver stopped: ParseBytes then gives the documents or the error.
bool StreamBytes(std::string_view data, json::Events& header, json::Events& body);

// StreamBytes in two steps, for several readings of one file, at once if
// need be: the file is split into lines once (nullopt where StreamBytes
// gives up on the layout), then handed over as often as wanted. The data
// must outlive it.
class SplitFile {
public:
    static std::optional<SplitFile> Split(std::string_view data);
    bool Stream(json::Events& header, json::Events& body) const;

private:
    explicit SplitFile(yaml::BlockMappings lines) : lines_(std::move(lines)) {}
    yaml::BlockMappings lines_;
};

// A document from elsewhere (a server's answer) that WORKING and STATE can
// hold: header and body nested no deeper than json::kMaxDocumentDepth.
// Error: "header nested deeper than 512 levels" (or body).
Status checkNesting(const Document& doc);
Result<Document> Parse(std::istream& in);

// Writes the header document, a "---" line and the body document. A null
// header or body is written as an empty mapping; any other non-mapping, or a
// document nested deeper than the reader accepts (json::kMaxDocumentDepth),
// is an error ("dualdoc: encode header: ...", "dualdoc: encode body: ...").
Status Encode(std::ostream& out, const Document& doc);
Result<std::string> EncodeBytes(const Document& doc);

}  // namespace kivo::dualdoc
