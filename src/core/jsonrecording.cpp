/*
 * Stores each event as one fixed-size record, with all texts joined in one string, and replays
 * them with object members in key order. The event methods go through add(), which refuses more
 * once a value is complete. A container's start record learns the index of its end when it closes,
 * and replay() uses this to step over a value, so it can order members without moving records. The
 * value must be whole before replaySorted() can hand it on.
 */
#include "core/jsonrecording.hpp"

#include <algorithm>
#include <limits>

namespace kivo::json {

namespace {
// Record indexes and text offsets are kept in 32 bits.
constexpr size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
// The largest size that fits the record's 28-bit field, 268435455 bytes.
constexpr size_t kMaxText = (size_t{1} << 28) - 1;
}  // namespace

Recording::Recording(size_t events, size_t text) {
    records_.reserve(events);
    text_.reserve(text);
}

bool Recording::add(Op op) {
    // Stopping at kMaxIndex records keeps the last index below that limit, so aux + 1 in replay()
    // cannot wrap. A relaxed load is enough, as the flag guards no other data.
    if (whole_ || records_.size() >= kMaxIndex || cancelled_.load(std::memory_order_relaxed)) return false;
    Record& r = records_.emplace_back();
    r.op = op;
    r.size = 0;
    r.aux = 0;
    r.u = 0;
    return true;
}

bool Recording::addText(Op op, std::string_view s) {
    // The first test keeps the subtraction in the second from wrapping. add() comes last, so a
    // refused text leaves no record behind.
    if (s.size() > kMaxText || text_.size() > kMaxIndex - s.size() || !add(op)) return false;
    Record& r = records_.back();
    r.aux = static_cast<std::uint32_t>(text_.size());
    r.size = static_cast<std::uint32_t>(s.size());
    text_ += s;
    return true;
}

bool Recording::open(Op op) {
    if (!add(op)) return false;
    open_.push_back(static_cast<std::uint32_t>(records_.size() - 1));
    return true;
}

// Closes the innermost container, opened by begin; its record learns where
// it ends.
bool Recording::close(Op begin, Op end) {
    if (open_.empty() || records_[open_.back()].op != begin || !add(end)) return false;
    // For [1] the records are BeginArray, Integer and EndArray, so record 0 gets aux 2.
    records_[open_.back()].aux = static_cast<std::uint32_t>(records_.size() - 1);
    open_.pop_back();
    whole_ = open_.empty();
    return true;
}

bool Recording::beginObject() { return open(Op::BeginObject); }
bool Recording::beginArray() { return open(Op::BeginArray); }
bool Recording::endObject() { return close(Op::BeginObject, Op::EndObject); }
bool Recording::endArray() { return close(Op::BeginArray, Op::EndArray); }

bool Recording::key(std::string_view name) {
    return !open_.empty() && records_[open_.back()].op == Op::BeginObject && addText(Op::Key, name);
}

// A scalar outside any container is a whole value by itself; within one, whole_ stays false.
bool Recording::string(std::string_view s) { return addText(Op::String, s) && (whole_ = open_.empty(), true); }
bool Recording::null() { return add(Op::Null) && (whole_ = open_.empty(), true); }
bool Recording::boolean(bool b) { return add(Op::Boolean) && (records_.back().b = b, whole_ = open_.empty(), true); }
bool Recording::integer(std::int64_t n) {
    return add(Op::Integer) && (records_.back().i = n, whole_ = open_.empty(), true);
}
bool Recording::unsignedInteger(std::uint64_t n) {
    return add(Op::Unsigned) && (records_.back().u = n, whole_ = open_.empty(), true);
}
bool Recording::number(double d) { return add(Op::Number) && (records_.back().d = d, whole_ = open_.empty(), true); }

// 0 can stand for a refusal because a value takes at least one record, so the index after it is at
// least 1.
size_t Recording::replay(size_t at, Events& out, std::vector<std::uint32_t>& members) const {
    const Record& r = records_[at];
    switch (r.op) {
        case Op::String: return out.string(textOf(r)) ? at + 1 : 0;
        case Op::Boolean: return out.boolean(r.b) ? at + 1 : 0;
        case Op::Null: return out.null() ? at + 1 : 0;
        case Op::Integer: return out.integer(r.i) ? at + 1 : 0;
        case Op::Unsigned: return out.unsignedInteger(r.u) ? at + 1 : 0;
        case Op::Number: return out.number(r.d) ? at + 1 : 0;
        case Op::BeginArray: {
            if (!out.beginArray()) return 0;
            for (size_t i = at + 1; i < r.aux;) {
                i = replay(i, out, members);
                if (i == 0) return 0;
            }
            return out.endArray() ? r.aux + 1 : 0;
        }
        case Op::BeginObject: {
            if (!out.beginObject()) return 0;
            // The members' keys, by index, on the shared stack; put in order
            // only when they came out of it.
            const size_t base = members.size();
            for (size_t i = at + 1; i < r.aux;) {
                members.push_back(static_cast<std::uint32_t>(i));
                // In {"b":[1],"a":2} key b is at 1, its array runs from 2 to 4 and key a is at 5.
                // The array's aux 4 leads to 5, the scalar at 6 is passed to reach 7, the object's
                // end, and sorting turns 1, 5 into 5, 1.
                const Record& value = records_[i + 1];
                i = value.op == Op::BeginObject || value.op == Op::BeginArray ? value.aux + 1 : i + 2;
            }
            auto keyAt = [&](std::uint32_t k) { return textOf(records_[k]); };
            auto before = [&](std::uint32_t x, std::uint32_t y) { return keyAt(x) < keyAt(y); };
            if (!std::is_sorted(members.begin() + static_cast<std::ptrdiff_t>(base), members.end(), before)) {
                std::stable_sort(members.begin() + static_cast<std::ptrdiff_t>(base), members.end(), before);
            }
            for (size_t m = base; m < members.size(); ++m) {
                // Copied, because a nested object pushes onto members and may move its storage. It
                // trims back to its own base afterwards, so this loop's bound still holds.
                const std::uint32_t k = members[m];
                if (!out.key(keyAt(k)) || replay(k + 1, out, members) == 0) return 0;
            }
            members.resize(base);
            return out.endObject() ? r.aux + 1 : 0;
        }
        case Op::Key:
        case Op::EndObject:
        case Op::EndArray: return 0;  // never where a value starts
    }
    return 0;
}

bool Recording::replaySorted(Events& out) const {
    if (!whole_) return false;
    // Local to the call, and the records no longer change once whole_ is set, so replays do not
    // disturb each other.
    std::vector<std::uint32_t> members;
    return replay(0, out, members) == records_.size();
}

}  // namespace kivo::json
