#include "canonical/stream.hpp"

#include <cmath>

#include "core/number.hpp"

namespace kivo::canonical {

void Stream::flushKey() {
    if (!pending_) return;
    pending_ = false;
    w_.key(open_[depth_ - 1].last);
}

bool Stream::beginObject() {
    flushKey();
    if (depth_ == open_.size()) open_.emplace_back();
    Open& o = open_[depth_++];
    o.object = true;
    o.keyed = false;
    w_.beginObject();
    return true;
}

bool Stream::beginArray() {
    flushKey();
    if (depth_ == open_.size()) open_.emplace_back();
    Open& o = open_[depth_++];
    o.object = false;
    w_.beginArray();
    return true;
}

bool Stream::key(std::string_view name) {
    if (depth_ == 0 || pending_) return false;
    Open& o = open_[depth_ - 1];
    if (!o.object || (o.keyed && std::string_view(o.last) >= name)) return false;
    o.last.assign(name);
    o.keyed = true;
    pending_ = true;
    return true;
}

bool Stream::endObject() {
    if (depth_ == 0 || pending_ || !open_[depth_ - 1].object) return false;
    --depth_;
    w_.endObject();
    return true;
}

bool Stream::endArray() {
    if (depth_ == 0 || open_[depth_ - 1].object) return false;
    --depth_;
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
