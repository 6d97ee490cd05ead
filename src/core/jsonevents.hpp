#pragma once
// A JSON value handed over as a stream of events in the order of its text,
// for readers that build something other than a tree from it. A member's
// key comes before its value. Each call returns false to stop the reading.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The order of keys a tree keeps: byte-wise. Written out, as keys are short
// and most differ early (a call to compare costs more than comparing).
inline bool keyLess(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// The order of keys a tree keeps (byte-wise ascending, each once), checked
// on events as they come: open and close each container, and hand over each
// key of an object.
class KeyOrder {
public:
    void open(bool object) {
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& l = levels_[depth_++];
        l.object = object;
        l.keyed = false;
    }
    // False for a close without an open container of that kind.
    bool close(bool object) { return depth_ > 0 && levels_[depth_ - 1].object == object && (--depth_, true); }
    // False for a key outside an object, or not after the one before.
    bool key(std::string_view name) {
        if (depth_ == 0) return false;
        Level& l = levels_[depth_ - 1];
        if (!l.object || (l.keyed && !keyLess(l.last, name))) return false;
        l.last.assign(name);
        l.keyed = true;
        return true;
    }
    // The last key of the innermost container, an object.
    const std::string& lastKey() const { return levels_[depth_ - 1].last; }
    bool inObject() const { return depth_ > 0 && levels_[depth_ - 1].object; }
    size_t depth() const { return depth_; }

private:
    struct Level {
        bool object = false;
        bool keyed = false;
        std::string last;
    };
    std::vector<Level> levels_;  // kept when they close, with their buffers
    size_t depth_ = 0;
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
