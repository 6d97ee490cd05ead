#pragma once
// The compiled form of one schema: its keywords, with subschemas and $ref
// targets as pointers into the arena of the compiled schema.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "lint/ecma_regex.hpp"

namespace kivo::lint::schema {

// JSON types as a bit set, in the order their names are listed in messages.
enum TypeBit : unsigned {
    TypeNull = 1u << 0,
    TypeBoolean = 1u << 1,
    TypeNumber = 1u << 2,
    TypeInteger = 1u << 3,
    TypeString = 1u << 4,
    TypeArray = 1u << 5,
    TypeObject = 1u << 6,
};

struct Node {
    std::string location;  // absolute URI with a JSON-pointer fragment, for messages

    std::optional<bool> boolean;  // a boolean schema: true or false, nothing else applies

    unsigned types = 0;  // 0: no type keyword
    std::optional<json::Value> constValue;
    std::optional<std::vector<json::Value>> enumValues;
    const Node* ref = nullptr;

    // objects
    std::vector<std::string> required;
    std::vector<std::pair<std::string, std::vector<std::string>>> dependentRequired;
    std::vector<std::pair<std::string, const Node*>> dependentSchemas;
    std::vector<std::pair<std::string, const Node*>> properties;  // sorted by name
    std::vector<std::pair<Pattern, const Node*>> patternProperties;
    const Node* additionalProperties = nullptr;
    const Node* propertyNames = nullptr;
    std::optional<std::size_t> minProperties, maxProperties;

    // arrays
    std::vector<const Node*> prefixItems;
    const Node* items = nullptr;
    std::optional<std::size_t> minItems, maxItems;
    bool uniqueItems = false;

    // strings
    std::optional<std::size_t> minLength, maxLength;
    std::optional<Pattern> pattern;

    // numbers (kept as JSON numbers so integers compare exactly)
    std::optional<json::Value> minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf;

    // applicators
    const Node* notSchema = nullptr;
    std::vector<const Node*> allOf, anyOf, oneOf;
    const Node* ifSchema = nullptr;
    const Node* thenSchema = nullptr;
    const Node* elseSchema = nullptr;

    const Node* property(const std::string& name) const;
};

}  // namespace kivo::lint::schema
