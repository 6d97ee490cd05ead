#pragma once
// A JSON value handed over as a stream of events in the order of its text,
// for readers that build something other than a tree from it. A member's
// key comes before its value. Each call returns false to stop the reading.
#include <cstdint>
#include <string_view>

#include "core/json.hpp"

namespace kivo::json {

class Events {
public:
    virtual ~Events() = default;
    virtual bool beginObject() = 0;
    virtual bool key(std::string_view name) = 0;
    virtual bool endObject() = 0;
    virtual bool beginArray() = 0;
    virtual bool endArray() = 0;
    virtual bool string(std::string_view s) = 0;
    virtual bool boolean(bool b) = 0;
    virtual bool null() = 0;
    virtual bool integer(std::int64_t n) = 0;
    virtual bool unsignedInteger(std::uint64_t n) = 0;
    virtual bool number(double d) = 0;
};

// A scalar of a tree as its event; false for a container.
inline bool emitScalar(Events& e, const Value& v) {
    switch (v.type()) {
        case Value::value_t::string: return e.string(v.get_ref<const std::string&>());
        case Value::value_t::boolean: return e.boolean(v.get<bool>());
        case Value::value_t::null: return e.null();
        case Value::value_t::number_integer: return e.integer(v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return e.unsignedInteger(v.get<std::uint64_t>());
        case Value::value_t::number_float: return e.number(v.get<double>());
        default: return false;
    }
}

// Reads JSON text into events; false when the text is not JSON, nests
// deeper than maxDepth, holds a number no double can hold, or the events
// stopped it. Numbers come as parse() reads them: integers as integers
// (negative ones signed), others as the nearest double.
bool readEvents(std::string_view text, Events& out, size_t maxDepth = kMaxDepth);

}  // namespace kivo::json
