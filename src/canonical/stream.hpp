#pragma once
// The canonical bytes of a value handed over as events, for a value that is
// never held whole: the bytes Canonicalize gives for the tree the events
// describe. Keys must come in the order the tree keeps them (byte-wise
// ascending, each once); events out of that order stop the reading, and so
// does a number with no canonical form (NaN, an infinity).
#include <string>
#include <vector>

#include "core/jsonevents.hpp"

namespace kivo::canonical {

class Stream : public json::Events {
public:
    // The bytes go to w, a writer with the default (compact) options, where
    // the value goes in what it writes.
    explicit Stream(json::Writer& w) : w_(w) {}

    bool beginObject() override;
    bool key(std::string_view name) override;
    bool endObject() override;
    bool beginArray() override;
    bool endArray() override;
    bool string(std::string_view s) override;
    bool boolean(bool b) override;
    bool null() override;
    bool integer(std::int64_t n) override;
    bool unsignedInteger(std::uint64_t n) override;
    bool number(double d) override;

private:
    // The key of the member whose value comes next, written only once the
    // value is known not to be null.
    void flushKey();

    json::Writer& w_;
    json::KeyOrder keys_;
    bool pending_ = false;
};

}  // namespace kivo::canonical
