#pragma once
// A JSON object with one large list member, read without building the whole
// tree: a first pass checks the text and learns the object's outline, a
// second builds the list's elements a batch at a time. The text is given
// whole or a piece at a time (an answer as it arrives, a file read again).
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::json {

using ValueType = Value::value_t;

// The errors of parse(), shared by every reader of JSON text: a text the
// parser refused (from the library's message, empty for none) and one nested
// deeper than maxDepth.
Error parseFailure(std::string_view libraryMessage);
Error tooDeepError(size_t maxDepth);

// What the first pass learns of a text's top-level value. A repeated member
// counts as its last occurrence, as it does when the text is parsed whole.
struct Outline {
    ValueType type = ValueType::null;          // the top-level value's type
    std::map<std::string, ValueType> members;  // a top-level object's members and their types
    std::map<std::string, Value> scalars;      // the members among them that are not containers
    size_t listSize = 0;                       // elements of the list member, when it is a list
    size_t listOccurrences = 0;                // how often the list member's key appears

    // The type of a top-level member; nullptr when there is none.
    const ValueType* memberType(std::string_view key) const;
};

// Checks text as parse() does (the same errors, the same depth limit) and
// gives the outline of its top-level value; listKey names the member whose
// elements are counted. Builds no tree.
Result<Outline> outline(std::string_view text, std::string_view listKey, size_t maxDepth = kMaxDepth);

// Hands the elements of the list member listKey of an outlined text to fn,
// in order, at most batch of them at a time; fn may move from them. Stops
// early, giving false, when fn gives false.
bool forEachListBatch(std::string_view text, const Outline& outlined, std::string_view listKey, size_t batch,
                      const std::function<bool(std::vector<Value>&)>& fn);

// A text handed over a piece at a time: each call gives the next piece, and
// an empty one once the text has ended.
using Pieces = std::function<std::string_view()>;

// outline() and forEachListBatch() of a text read piece by piece, with the
// same results and errors: a text cut short is one that does not parse.
Result<Outline> outline(const Pieces& text, std::string_view listKey, size_t maxDepth = kMaxDepth);
bool forEachListBatch(const Pieces& text, const Outline& outlined, std::string_view listKey, size_t batch,
                      const std::function<bool(std::vector<Value>&)>& fn);

}  // namespace kivo::json
