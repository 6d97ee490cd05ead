// Canonical bytes from events against the bytes of the tree: the same for
// every tree handed over in its own order, and events the tree could not
// have given (keys out of order or twice, NaN, infinities) refused with
// nothing written for them.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "canonical/canonical.hpp"
#include "canonical/stream.hpp"
#include "core/events_support.hpp"

namespace canonical = kivo::canonical;
namespace json = kivo::json;
using json::Value;

namespace {

// The bytes a Stream writes for v, or nullopt when it refuses an event.
std::optional<std::string> streamed(const Value& v) {
    // The string is declared outside the inner block, so it outlives the writer that refers to it
    // and is read only after writer and stream are gone.
    std::string out;
    bool ok = false;
    {
        json::Writer w(out, {});
        canonical::Stream s(w);
        ok = kivo::testing::walk(v, s);
    }
    // Bytes written before a refusal are dropped. The empty optional equals no string, so an
    // unexpected refusal fails the comparisons below as well.
    return ok ? std::optional(out) : std::nullopt;
}

}  // namespace

TEST(CanonicalStream, WritesTheCanonicalBytesOfTheTree) {
    kivo::testing::RandomTrees r(53);
    for (int round = 0; round < 5000; ++round) {
        const Value v = r.value();
        auto want = canonical::Canonicalize(v);
        // Must stop the test on failure, since want is dereferenced on the next line. The printed
        // tree is what is needed to repeat the case.
        ASSERT_TRUE(want) << json::write(v);
        ASSERT_EQ(streamed(v), *want) << json::write(v);
    }
    // Edges that random trees may miss: null members at several depths, integers just past 2^53
    // that a double cannot hold, the largest unsigned and smallest signed 64-bit values, a
    // negative zero, an empty key, a NUL key, and characters some JSON writers escape.
    const Value table[] = {
        Value(nullptr),
        Value::parse(R"({"a":null,"b":[null,{"c":null}],"d":{"e":null}})"),
        Value::parse(R"([9007199254740993,-9007199254740993,9007199254740992,18446744073709551615,-0.0,5.0])"),
        Value::parse(R"({"":{"":[]},"\u0000":1,"é":2,"z":3,"Z":4})"),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value("<&>\u2028"),
    };
    for (const auto& v : table) EXPECT_EQ(streamed(v), canonical::Canonicalize(v).value()) << json::write(v);
}

TEST(CanonicalStream, RefusesWhatNoTreeGivesAndWritesNothingForIt) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    using S = canonical::Stream;
    // Events taken, then the one refused, and the bytes the events taken wrote.
    struct Case {
        const char* what;
        // Each chain of && stops at the first refusal, so a true result means that every preparing
        // event was accepted.
        std::function<bool(S&)> taken;
        // Keys are ordered as unsigned bytes: "z" is 0x7A and sorts before 0xC3, so it is refused
        // after "\xC3\xA9". Read as signed, 0xC3 would be negative and "z" would wrongly pass.
        std::function<bool(S&)> refused;
        // A key is held back until its value is known: after beginObject, key "a" and a refused
        // number, only "{" is there. A null member leaves no bytes either, yet its name still
        // counts for the order of the keys that follow.
        std::string written;
    } cases[] = {
        {"NaN", [](S&) { return true; }, [](S& s) { return s.number(kNaN); }, ""},
        {"an infinity in a list", [](S& s) { return s.beginArray() && s.integer(1); },
         [](S& s) { return s.number(kInf); }, "[1"},
        {"-Inf as a member", [](S& s) { return s.beginObject() && s.key("a"); }, [](S& s) { return s.number(-kInf); },
         "{"},
        {"a key before the last", [](S& s) { return s.beginObject() && s.key("b") && s.integer(1); },
         [](S& s) { return s.key("a"); }, "{\"b\":1"},
        {"a key twice", [](S& s) { return s.beginObject() && s.key("a") && s.string("x"); },
         [](S& s) { return s.key("a"); }, "{\"a\":\"x\""},
        {"the empty key twice", [](S& s) { return s.beginObject() && s.key("") && s.boolean(true); },
         [](S& s) { return s.key(""); }, "{\"\":true"},
        {"a key after a null member of the same name", [](S& s) { return s.beginObject() && s.key("a") && s.null(); },
         [](S& s) { return s.key("a"); }, "{"},
        {"a key after a null member of a later name", [](S& s) { return s.beginObject() && s.key("b") && s.null(); },
         [](S& s) { return s.key("a"); }, "{"},
        {"a key that sorts after the last only as signed bytes",
         [](S& s) { return s.beginObject() && s.key("\xC3\xA9") && s.integer(1); }, [](S& s) { return s.key("z"); },
         "{\"\xC3\xA9\":1"},
        {"a key of the outer map out of order after an inner map",
         [](S& s) {
             // Closing the inner map must bring back the outer map's last key, "m". If it were
             // forgotten, "b" would be accepted after it.
             return s.beginObject() && s.key("m") && s.beginObject() && s.key("z") && s.integer(1) && s.endObject();
         },
         [](S& s) { return s.key("b"); }, "{\"m\":{\"z\":1}"},
        {"a key in a list", [](S& s) { return s.beginArray(); }, [](S& s) { return s.key("a"); }, "["},
        {"two keys in a row", [](S& s) { return s.beginObject() && s.key("a"); }, [](S& s) { return s.key("b"); }, "{"},
        {"a map closed after a key", [](S& s) { return s.beginObject() && s.key("a"); },
         [](S& s) { return s.endObject(); }, "{"},
        {"a list closed as a map", [](S& s) { return s.beginArray(); }, [](S& s) { return s.endObject(); }, "["},
        {"a map closed as a list", [](S& s) { return s.beginObject(); }, [](S& s) { return s.endArray(); }, "{"},
        {"a close with nothing open", [](S&) { return true; }, [](S& s) { return s.endObject(); }, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        {
            json::Writer w(out, {});
            S s(w);
            // If the preparation itself were refused, a refusal afterwards would prove nothing, so
            // the test stops here.
            ASSERT_TRUE(c.taken(s)) << c.what;
            EXPECT_FALSE(c.refused(s)) << c.what;
        }
        // The expected text is left open, as in {"b":1 without a brace, because neither the
        // refused event nor the end of the writer's scope closes anything.
        EXPECT_EQ(out, c.written) << c.what;
    }
    // Keys in order are taken, inner maps keeping orders of their own.
    const Value ordered = Value::parse(R"({"B":{"z":1,"a":2},"a":[{"y":1,"b":2}],"b":null,"c":1})");
    std::string out;
    {
        json::Writer w(out, {});
        S s(w);
        // The events follow byte order, not the order of the text above: B is 0x42 and comes
        // before a, 0x61. After the inner key z the outer key a is still accepted, since it is
        // compared with B and not with z.
        bool ok = s.beginObject() && s.key("B") && s.beginObject() && s.key("a") && s.integer(2) && s.key("z") &&
                  s.integer(1) && s.endObject() && s.key("a") && s.beginArray() && s.beginObject() && s.key("b") &&
                  s.integer(2) && s.key("y") && s.integer(1) && s.endObject() && s.endArray() && s.key("b") &&
                  s.null() && s.key("c") && s.integer(1) && s.endObject();
        EXPECT_TRUE(ok);
    }
    // Both sides should read {"B":{"a":2,"z":1},"a":[{"b":2,"y":1}],"c":1}. The null member b was
    // sent as an event but leaves no trace.
    EXPECT_EQ(out, canonical::Canonicalize(ordered).value());
}
