/*
 * Turns value events into canonical JSON on a writer, holding back each member's key until its
 * value arrives. key() records the name and sets pending_; the next value writes it through
 * flushKey(), or drops it when null. A false result stops the reading.
 */
#include "canonical/stream.hpp"

#include <cmath>

#include "core/number.hpp"

namespace kivo::canonical {

void Stream::flushKey() {
    if (!pending_) return;
    pending_ = false;
    w_.key(keys_.lastKey());
}

bool Stream::beginObject() {
    flushKey();
    // Opened after flushKey(), which needs the last key of the enclosing object.
    keys_.open(true);
    w_.beginObject();
    return true;
}

bool Stream::beginArray() {
    flushKey();
    keys_.open(false);
    w_.beginArray();
    return true;
}

bool Stream::key(std::string_view name) {
    if (pending_ || !keys_.key(name)) return false;
    pending_ = true;
    return true;
}

bool Stream::endObject() {
    // A key still waiting for its value makes the object incomplete.
    if (pending_ || !keys_.close(true)) return false;
    w_.endObject();
    return true;
}

bool Stream::endArray() {
    if (!keys_.close(false)) return false;
    w_.endArray();
    return true;
}

bool Stream::string(std::string_view s) {
    flushKey();
    w_.string(s);
    return true;
}

bool Stream::boolean(bool b) {
    flushKey();
    w_.boolean(b);
    return true;
}

// A member set to null is left out; a null in a list stays.
bool Stream::null() {
    if (pending_) {
        pending_ = false;
        return true;
    }
    w_.null();
    return true;
}

bool Stream::integer(std::int64_t n) {
    // Beyond 2^53 neighbouring integers share a double: 9007199254740993 becomes 9007199254740992.
    if (number::beyondExactDouble(n)) return number(static_cast<double>(n));
    flushKey();
    w_.integer(n);
    return true;
}

bool Stream::unsignedInteger(std::uint64_t n) {
    if (number::beyondExactDouble(n)) return number(static_cast<double>(n));
    flushKey();
    w_.unsignedInteger(n);
    return true;
}

bool Stream::number(double d) {
    if (!std::isfinite(d)) return false;
    flushKey();
    w_.number(d);
    return true;
}

}  // namespace kivo::canonical
