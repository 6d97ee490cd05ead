#pragma once
// A JSON value's events recorded in a flat form, far lighter than a tree, to
// be handed on later with each object's members in the order a tree keeps
// them (byte-wise by key), whatever order they came in: for readers of files
// laid out in another order (the YAML writer's natural order) whose events go
// where that order matters (the listing, the canonical bytes).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonevents.hpp"

namespace kivo::json {

class Recording : public Events {
public:
    // Room made ahead for about this many events and bytes of text.
    Recording(size_t events = 0, size_t text = 0);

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

    // Makes every later event refused, from any thread: a recording no
    // longer wanted stops its reading.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

    // Hands the recorded value to out, each object's members sorted by key
    // (members with the same key stay in the order they came); false when
    // out refused, or nothing whole was recorded. Several may run at once.
    bool replaySorted(Events& out) const;

private:
    enum class Op : std::uint8_t { BeginObject, Key, EndObject, BeginArray, EndArray, String, Boolean, Null,
                                   Integer, Unsigned, Number };
    // 16 bytes: there is one per event.
    struct Record {
        Op op : 4;
        std::uint32_t size : 28;  // of a text
        std::uint32_t aux;        // where a text starts; where a container ends (its end record)
        union {
            bool b;
            std::int64_t i;
            std::uint64_t u;
            double d;
        };
    };

    bool add(Op op);
    bool addText(Op op, std::string_view s);
    bool open(Op op);
    bool close(Op begin, Op end);
    std::string_view textOf(const Record& r) const { return std::string_view(text_).substr(r.aux, r.size); }
    // Hands on the value at records_[at]; the index after it, or 0 when out
    // refused.
    size_t replay(size_t at, Events& out, std::vector<std::uint32_t>& members) const;

    std::vector<Record> records_;
    std::string text_;
    std::vector<std::uint32_t> open_;  // the containers open, by index
    bool whole_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace kivo::json
