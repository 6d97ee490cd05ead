#pragma once
// Trees and events for the tests of the readers and writers that hand a value
// over as json::Events: a tree walked into events, events built back into a
// tree, an exact comparison of trees and random trees.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/jsonevents.hpp"

namespace kivo::testing {

// Hands v to e as events, members in the tree's order; false once e refused one.
inline bool walk(const json::Value& v, json::Events& e) {
    if (v.is_object()) {
        if (!e.beginObject()) return false;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!e.key(it.key()) || !walk(it.value(), e)) return false;
        }
        return e.endObject();
    }
    if (v.is_array()) {
        if (!e.beginArray()) return false;
        for (const auto& item : v) {
            if (!walk(item, e)) return false;
        }
        return e.endArray();
    }
    return json::emitScalar(e, v);
}

// The tree a sequence of events describes. Any order of keys is taken; a key
// given twice keeps its last value, as parse() keeps it. Only events that
// describe no value (a key outside an object, a close without an open) are
// refused.
class TreeBuilder : public json::Events {
public:
    bool beginObject() override { return open(json::Value::object()); }
    bool beginArray() override { return open(json::Value::array()); }
    bool key(std::string_view name) override {
        if (open_.empty() || !open_.back()->is_object() || keyed_) return false;
        key_.assign(name);
        keyed_ = true;
        return true;
    }
    bool endObject() override { return close(true); }
    bool endArray() override { return close(false); }
    bool string(std::string_view s) override { return put(json::Value(std::string(s))) != nullptr; }
    bool boolean(bool b) override { return put(json::Value(b)) != nullptr; }
    bool null() override { return put(json::Value(nullptr)) != nullptr; }
    bool integer(std::int64_t n) override { return put(json::Value(n)) != nullptr; }
    bool unsignedInteger(std::uint64_t n) override { return put(json::Value(n)) != nullptr; }
    bool number(double d) override { return put(json::Value(d)) != nullptr; }

    // Whether one whole value came, and that value.
    bool whole() const { return done_ && open_.empty(); }
    const json::Value& value() const { return root_; }

private:
    json::Value* put(json::Value v) {
        if (done_ && open_.empty()) return nullptr;  // a second value
        if (open_.empty()) {
            done_ = true;
            return &(root_ = std::move(v));
        }
        json::Value& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        if (!keyed_) return nullptr;
        keyed_ = false;
        return &(parent[key_] = std::move(v));
    }
    bool open(json::Value v) {
        json::Value* at = put(std::move(v));
        if (at) open_.push_back(at);
        return at != nullptr;
    }
    bool close(bool object) {
        if (open_.empty() || open_.back()->is_object() != object || keyed_) return false;
        open_.pop_back();
        return true;
    }

    json::Value root_;
    std::vector<json::Value*> open_;
    std::string key_;
    bool keyed_ = false;
    bool done_ = false;
};

// The two trees hold the same values of the same types: integers signed or
// unsigned alike, doubles bit for bit (-0.0 differs from 0.0).
inline bool identical(const json::Value& a, const json::Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::Value::value_t::object: {
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (i.key() != j.key() || !identical(i.value(), j.value())) return false;
            }
            return true;
        }
        case json::Value::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                if (!identical(a[i], b[i])) return false;
            }
            return true;
        }
        case json::Value::value_t::number_float:
            return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
        default: return a == b;
    }
}

// Random trees from a fixed seed, with the values writers and readers treat
// specially: empty containers, nulls, integers at the edges of their types
// and of exact doubles, doubles at the edges of their layouts, texts with
// escapes, HTML characters, line separators, non-ASCII and invalid UTF-8.
struct RandomTrees {
    explicit RandomTrees(std::uint64_t seed) : rng(seed) {}

    std::mt19937_64 rng;
    bool asciiOnly = false;     // texts of printable ASCII and line feeds only
    bool nonFinite = false;     // NaN and the infinities among the doubles
    int maxDepth = 4;

    size_t below(size_t n) { return static_cast<size_t>(rng() % n); }

    json::Value value(int depth = 0) {
        const size_t pick = below(depth >= maxDepth ? 6 : 9);
        if (pick < 6) return scalar();
        if (pick < 8) return object(depth + 1);
        return array(depth + 1);
    }
    json::Value object(int depth = 1) {
        json::Value v = json::Value::object();
        for (size_t n = below(6); n > 0; --n) v[key()] = value(depth);
        return v;
    }
    json::Value array(int depth = 1) {
        json::Value v = json::Value::array();
        for (size_t n = below(5); n > 0; --n) v.push_back(value(depth));
        return v;
    }

    json::Value scalar() {
        constexpr std::int64_t kExact = std::int64_t{1} << 53;
        switch (below(12)) {
            case 0: return nullptr;
            case 1: return below(2) == 0;
            case 2: {
                const std::int64_t ints[] = {0, 1, -1, 42, -7, kExact, kExact + 1, -kExact, -kExact - 1,
                                             std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
                return ints[below(std::size(ints))];
            }
            case 3: {
                const std::uint64_t uints[] = {static_cast<std::uint64_t>(kExact) + 1, std::uint64_t{1} << 63,
                                               std::numeric_limits<std::uint64_t>::max()};
                return uints[below(std::size(uints))];
            }
            case 4: {
                const auto n = static_cast<std::int64_t>(rng() >> (1 + below(63)));
                return below(2) ? n : -n;
            }
            case 5: {
                std::vector<double> doubles = {1e21,  1e20,   1e-7,   1e-6,     -0.0,    0.0,    5.0,
                                               0.1,   -2.5,   1e300,  5e-324,   1.5e-9,  2.0e53, 9007199254740993.0,
                                               1e308, -1e-300, 123456789.25, 1152921504606846976.0};
                if (nonFinite) {
                    doubles.push_back(std::numeric_limits<double>::quiet_NaN());
                    doubles.push_back(std::numeric_limits<double>::infinity());
                    doubles.push_back(-std::numeric_limits<double>::infinity());
                }
                return doubles[below(doubles.size())];
            }
            case 6: {
                // Any finite double, from its bits.
                double d = std::bit_cast<double>(rng());
                return std::isfinite(d) ? d : 0.5;
            }
            case 7: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 8;
            default: return text();
        }
    }

    std::string text() {
        using namespace std::literals;
        static const char* const kAscii[] = {"a", "Z", " ", "0", "1.5", "<", ">", "&", "\"", "\\", "\n", "- ", ": ",
                                             " #", "#", "|", "'", "true", "null", "~", "2026-05-01", "x y", "{}", "[]"};
        static const std::string_view kOther[] = {"\x01"sv, "\x1f"sv, "\t"sv, "\r"sv, "\x7f"sv, "\xE2\x80\xA8"sv,
                                                  "\xE2\x80\xA9"sv, "\xC3\xA9"sv, "\xF0\x9F\x98\x80"sv, "\xFF"sv,
                                                  "\xED\xA0\x80"sv, "\xC0\x80"sv, "\xE0\x80\x80"sv,
                                                  "\xF4\x90\x80\x80"sv, "\0"sv};
        std::string s;
        for (size_t n = below(6); n > 0; --n) {
            if (asciiOnly || below(3) != 0) {
                s += kAscii[below(std::size(kAscii))];
            } else {
                s += kOther[below(std::size(kOther))];
            }
        }
        return s;
    }

    std::string key() {
        static const char* const kKeys[] = {"", "a", "b", "B", "id", "kind", "a b", "1", "-", "z", "\xC3\xA9"};
        if (below(3) == 0) return text();
        std::string k = kKeys[below(std::size(kKeys))];
        return asciiOnly && k == "\xC3\xA9" ? "e" : k;
    }
};

}  // namespace kivo::testing
