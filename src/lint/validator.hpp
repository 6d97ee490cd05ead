#pragma once
// A focused JSON Schema (draft 2020-12) validator over json::Value.
//
// A Compiler holds schema documents registered by URI; compile() turns the
// schema at a URI into a CompiledSchema whose nodes have every $ref resolved.
// Documents outside the registry are asked of the loader, if one is set;
// nothing is ever fetched otherwise.
//
// validate() returns the error tree: inner nodes group the failures of a
// keyword that applies subschemas ($ref, allOf, anyOf, oneOf, properties...),
// leaves carry the message of one failed assertion and the instance location.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::lint::schema {

struct ValidationError {
    std::string keyword;                    // the keyword that failed ("" for a group)
    std::vector<std::string> instancePath;  // tokens, unescaped
    std::string message;                    // leaf text
    std::vector<ValidationError> causes;

    // Leaves in depth-first order, causes in order.
    void collectLeaves(std::vector<const ValidationError*>& out) const;
};

struct Node;  // a compiled schema (schema_node.hpp)

class CompiledSchema {
public:
    // nullopt when the instance is valid.
    std::optional<ValidationError> validate(const json::Value& instance) const;

private:
    friend class Compiler;
    std::shared_ptr<const std::deque<Node>> arena_;
    const Node* root_ = nullptr;
};

using Loader = std::function<kivo::Result<json::Value>(const std::string& uri)>;

class Compiler {
public:
    Compiler();
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    void setLoader(Loader loader);
    // Registers a document under an absolute URI (without fragment).
    Status addResource(const std::string& uri, json::Value document);
    // Compiles the schema at an absolute URI (a fragment may point inside).
    kivo::Result<CompiledSchema> compile(const std::string& uri);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::lint::schema
