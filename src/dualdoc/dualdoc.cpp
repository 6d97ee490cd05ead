/*
 * Converts between YAML text and a pair of mappings, header and body. ParseBytes builds both as
 * trees and words the errors, while SplitFile and StreamBytes pass them on as events and answer
 * failure with a bare false or nullopt, so a caller then turns to ParseBytes. Parse and Encode
 * carry the byte versions over to streams. Encoding checks type and depth of both mappings before
 * it produces any text.
 */
#include "dualdoc/dualdoc.hpp"

#include <iterator>
#include <vector>

#include "dualdoc/yaml_read.hpp"
#include "dualdoc/yaml_write.hpp"

namespace kivo::dualdoc {
namespace {

// Null and mappings would also come out as "a scalar"; both callers deal with those before asking.
std::string_view kindName(const json::Value& v) {
    if (v.is_array()) return "a list";
    if (v.is_string()) return "a text";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    return "a scalar";
}

Result<json::Value> mappingOrEmpty(const json::Value& v, std::string_view which) {
    if (v.is_null()) return json::Value::object();
    if (!v.is_object()) {
        return fail(errorf("dualdoc: encode {}: {} instead of a mapping", which, kindName(v)));
    }
    // The writer accepts what the reader does: nothing it writes is refused
    // on reading back.
    if (json::depth(v) > json::kMaxDocumentDepth) {
        return fail(errorf("dualdoc: encode {}: nested deeper than {} levels", which, json::kMaxDocumentDepth));
    }
    return v;
}

Status checkDepth(const json::Value& v, std::string_view which) {
    if (json::depth(v) > json::kMaxDocumentDepth) {
        return fail(errorf("{} nested deeper than {} levels", which, json::kMaxDocumentDepth));
    }
    return {};
}

}  // namespace

Status checkNesting(const Document& doc) {
    if (auto st = checkDepth(doc.Header, "header"); !st) return st;
    return checkDepth(doc.Body, "body");
}

Result<Document> ParseBytes(std::string_view data) {
    auto docs = yaml::readAll(data, yaml::ReadOptions{.timestamps = true});
    if (!docs) return fail(wrap(std::move(docs.error()), "dualdoc: parse error"));
    std::vector<json::Value> kept;
    for (size_t i = 0; i < docs->size(); ++i) {
        json::Value& d = (*docs)[i];
        if (d.is_null()) continue;
        if (!d.is_object()) {
            // The number counts skipped null documents too: a null followed by a list is reported
            // as document 2.
            return fail(wrap(errorf("document {} is {}, not a mapping", i + 1, kindName(d)), "dualdoc: parse error"));
        }
        kept.push_back(std::move(d));
    }
    // Nulls are already gone here, so header, null, body counts as 2, while a header followed by a
    // null document counts as 1 and lacks its body.
    switch (kept.size()) {
        case 0: return fail(Error("dualdoc: empty file"));
        case 1: return fail(Error("dualdoc: missing body document (expected `---` separator after header)"));
        case 2: return Document{std::move(kept[0]), std::move(kept[1])};
        default: return fail(errorf("dualdoc: too many documents ({}); expected exactly 2", kept.size()));
    }
}

std::optional<SplitFile> SplitFile::Split(std::string_view data) {
    // The count must match the two receivers Stream passes, because read() refuses any other
    // number.
    auto lines = yaml::BlockMappings::split(data, 2);
    if (!lines) return std::nullopt;
    return SplitFile(std::move(*lines));
}

bool SplitFile::Stream(json::Events& header, json::Events& body) const {
    json::Events* const docs[] = {&header, &body};
    // The header is read in full before the body, so false may come after events have been
    // delivered; receivers must discard what they gathered before falling back.
    return lines_.read(yaml::ReadOptions{.timestamps = true}, docs);
}

bool StreamBytes(std::string_view data, json::Events& header, json::Events& body) {
    auto file = SplitFile::Split(data);
    return file && file->Stream(header, body);
}

Result<Document> Parse(std::istream& in) {
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fail(Error("dualdoc: read error"));
    return ParseBytes(data);
}

Result<std::string> EncodeBytes(const Document& doc) {
    // The header is checked first, so when both are unfit only its error is reported.
    auto header = mappingOrEmpty(doc.Header, "header");
    if (!header) return fail(std::move(header.error()));
    auto body = mappingOrEmpty(doc.Body, "body");
    if (!body) return fail(std::move(body.error()));
    return yaml::emitStream({*header, *body});
}

Status Encode(std::ostream& out, const Document& doc) {
    // The whole text is built in memory first, so a document that cannot be encoded leaves the
    // stream untouched.
    auto bytes = EncodeBytes(doc);
    if (!bytes) return fail(std::move(bytes.error()));
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Flushed before the test below, so that a failure to write out buffered bytes is reported
    // here too.
    out.flush();
    if (!out) return fail(Error("dualdoc: write error"));
    return {};
}

}  // namespace kivo::dualdoc
