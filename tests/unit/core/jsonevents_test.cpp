// The event forms of the JSON reader and writer against the tree forms:
// a Writer fed a tree's events writes what write() writes for the tree, and
// readEvents reads what parse() reads, or refuses.
#include <gtest/gtest.h>

#include <string>

#include "core/events_support.hpp"
#include "core/json.hpp"
#include "core/jsonevents.hpp"

namespace json = kivo::json;
using json::Value;
namespace kt = kivo::testing;

namespace {

// A Writer as a receiver of events; the node at raw, if any, is written as
// the text given instead of walked.
void writeEvents(const Value& v, json::Writer& w, const Value* raw = nullptr, std::string_view rawText = {}) {
    // The node is found by its address, not its value, so an equal node elsewhere in the tree is
    // still walked. raw must therefore point into the very tree passed as v; with a null raw
    // nothing matches.
    if (&v == raw) return w.raw(rawText);
    if (v.is_object()) {
        w.beginObject();
        for (auto it = v.begin(); it != v.end(); ++it) {
            w.key(it.key());
            writeEvents(it.value(), w, raw, rawText);
        }
        return w.endObject();
    }
    if (v.is_array()) {
        w.beginArray();
        for (const auto& item : v) writeEvents(item, w, raw, rawText);
        return w.endArray();
    }
    // The stored type picks the call, so a signed, an unsigned and a floating number each take
    // their own path through the Writer, even when their values are equal.
    switch (v.type()) {
        case Value::value_t::string: return w.string(v.get_ref<const std::string&>());
        case Value::value_t::boolean: return w.boolean(v.get<bool>());
        case Value::value_t::number_integer: return w.integer(v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return w.unsignedInteger(v.get<std::uint64_t>());
        case Value::value_t::number_float: return w.number(v.get<double>());
        default: return w.null();
    }
}

std::string written(const Value& v, const json::WriteOptions& opts, const Value* raw = nullptr,
                    std::string_view rawText = {}, int depth = 0) {
    std::string out;
    {
        // The Writer lives in a block of its own, so it is gone before out is returned. depth is
        // the level the text is meant to sit at, which sets the indent of its inner lines.
        json::Writer w(out, opts, depth);
        writeEvents(v, w, raw, rawText);
    }
    return out;
}

// A node of v picked at random, and the depth it sits at.
std::pair<const Value*, int> pickNode(const Value& v, kt::RandomTrees& r) {
    const Value* at = &v;
    int depth = 0;
    // Goes one level down with a chance of two in three, and stops at a scalar or an empty
    // container, where below(0) would divide by zero.
    while (at->is_structured() && !at->empty() && r.below(3) != 0) {
        auto it = at->begin();
        std::advance(it, static_cast<long>(r.below(at->size())));
        // The pointer leads into v itself, which writeEvents needs to recognise the node; it holds
        // as long as v is neither changed nor destroyed.
        at = &*it;
        ++depth;
    }
    return {at, depth};
}

const json::WriteOptions kOptions[] = {
    {.indent = 0}, {.indent = 2}, {.indent = 4}, {.indent = 0, .escapeHTML = true}, {.indent = 2, .escapeHTML = true},
};

}  // namespace

TEST(JsonEventWriter, WritesWhatWriteWritesForTheTree) {
    // The seed is fixed, so a failing round comes back on the next run.
    kt::RandomTrees r(20270103);
    // Lets NaN and the infinities into the trees, so their null form is compared as well.
    r.nonFinite = true;
    for (int round = 0; round < 3000; ++round) {
        const Value v = r.value();
        for (const auto& opts : kOptions) {
            const std::string whole = json::write(v, opts);
            ASSERT_EQ(written(v, opts), whole) << "indent " << opts.indent << " html " << opts.escapeHTML;
            // A node written on its own at its depth and put in as raw text.
            auto [node, depth] = pickNode(v, r);
            // The depth matters once there is an indent. With indent 2, the list [1] at depth 1
            // has its element four spaces in and its closing bracket two spaces in; written at
            // depth 0 it would not fit into the whole. The node may also be the root, and then the
            // raw text is the entire output.
            const std::string part = written(*node, opts, nullptr, {}, depth);
            ASSERT_EQ(written(v, opts, node, part), whole) << "node at depth " << depth << ": " << part;
        }
    }
}

TEST(JsonEventWriter, AppendsToWhatTheTextHeld) {
    const Value v = {{"a", Value::array({1, "x"})}, {"b", Value::object()}};
    std::string out = "prefix ";
    {
        json::Writer w(out, {.indent = 2});
        writeEvents(v, w);
    }
    // The text already on the line does not shift the indent: the lines that follow are the same
    // as without the prefix.
    EXPECT_EQ(out, "prefix " + json::write(v, {.indent = 2}));
    // A long text grows the room many times over.
    Value list = Value::array();
    for (int i = 0; i < 2000; ++i) list.push_back({{"n", i}, {"s", std::string(static_cast<size_t>(i % 50), 'x')}});
    EXPECT_EQ(written(list, {.indent = 2}), json::write(list, {.indent = 2}));
}

namespace {

// readEvents and parse() on one text: what the events build is what parse()
// gives, type for type; a text parse() refuses is refused.
enum class Want { Read, Refused, Either };

// Returns true only when both readers took the text, which lets a caller count how much was really
// compared. Either leaves open whether readEvents takes a text that parse() takes, but the other
// rules still hold: it may not read what parse() refuses, and what it reads must match.
bool readsLikeParse(std::string_view text, size_t maxDepth, Want want, const std::string& what) {
    kt::TreeBuilder b;
    const bool read = json::readEvents(text, b, maxDepth);
    auto parsed = json::parse(text, maxDepth);
    if (want != Want::Either) {
        EXPECT_EQ(read, want == Want::Read) << what;
    }
    if (!parsed) {
        EXPECT_FALSE(read) << what << ": parse() refuses it: " << parsed.error().text();
        return false;
    }
    // Refusing a text that parse() takes is no failure in itself here; where the table wanted it
    // read, the check of want has already reported it.
    if (!read) return false;
    EXPECT_TRUE(b.whole()) << what;
    // identical() is used because == is too lenient: it finds 1 equal to 1.0 and 0.0 equal to
    // -0.0, so a number handed over as the wrong event would go unnoticed.
    EXPECT_TRUE(kt::identical(b.value(), *parsed))
        << what << "\nevents: " << json::write(b.value()) << "\nparse:  " << json::write(*parsed);
    return true;
}

// nested(2, "[", "]", "1") is [[1]]. Objects need the inner text, since a key without a value is
// not valid JSON.
std::string nested(size_t levels, std::string_view open, std::string_view close, std::string_view inner = {}) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
}

}  // namespace

TEST(JsonEventReader, ReadsTheTableAsParseDoes) {
    using W = Want;
    // The texts are std::string because some hold a NUL, given with an explicit length, and others
    // are built up to hundreds of characters.
    const struct {
        std::string text;
        Want want;
    } cases[] = {
        // numbers: integers stay integers (negative ones signed), others doubles
        {"0", W::Read}, {"-0", W::Read}, {"-0.0", W::Read}, {"1.0", W::Read}, {"1e2", W::Read}, {"1E+2", W::Read},
        {"-1e-2", W::Read}, {"5e-324", W::Read}, {"0.1e-320", W::Either}, {"2.4e-320", W::Either},
        {"1e-400", W::Either}, {"1E400", W::Refused}, {"-1e400", W::Refused},
        {"18446744073709551615", W::Read}, {"18446744073709551616", W::Read}, {"9223372036854775807", W::Read},
        {"9223372036854775808", W::Read}, {"-9223372036854775808", W::Read}, {"-9223372036854775809", W::Read},
        {"-18446744073709551616", W::Read}, {"1" + std::string(400, '0'), W::Refused},
        {"1" + std::string(400, '0') + "e-390", W::Either}, {"0." + std::string(400, '0') + "1e390", W::Either},
        {"9007199254740993", W::Read}, {"9007199254740993.0", W::Read}, {"[1,-1,1.5,-0,0e0]", W::Read},
        {"01", W::Refused}, {"-", W::Refused}, {"1.", W::Refused}, {".5", W::Refused}, {"+1", W::Refused},
        {"1e", W::Refused}, {"0x10", W::Refused}, {"NaN", W::Refused}, {"Infinity", W::Refused},
        {"-Infinity", W::Refused},
        // texts: escapes, surrogate pairs, lone surrogates, invalid UTF-8
        {R"("a\"\\\/\b\f\n\r\tz")", W::Read}, {R"("\u0000")", W::Read}, {R"("\u00e9\u20AC")", W::Read},
        {R"("\ud83d\ude00")", W::Read}, {R"("\uD83D\uDE00x")", W::Read}, {R"("\ud800")", W::Refused},
        {R"("\ud800x")", W::Refused}, {R"("\ud800\u0041")", W::Refused}, {R"("\ud800\ud800")", W::Refused},
        {R"("\udc00")", W::Refused}, {R"("x\udfff")", W::Refused}, {R"(["\ude00\ud83d"])", W::Refused},
        {R"({"\udc00":1})", W::Refused}, {R"("\u12")", W::Refused}, {R"("\x41")", W::Refused},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", W::Read}, {"\"\xFF\"", W::Refused}, {"\"\xC0\x80\"", W::Refused},
        {"\"\xED\xA0\x80\"", W::Refused}, {"\"\xE0\x80\x80\"", W::Refused}, {"\"\xF4\x90\x80\x80\"", W::Refused},
        {"\"\xC3\"", W::Refused}, {"\"a\tb\"", W::Refused}, {"\"a\nb\"", W::Refused}, {"\"\x7f\"", W::Read},
        {std::string("\"a\0b\"", 5), W::Refused}, {std::string("1\0", 2), W::Refused},
        // structure
        {"{}", W::Read}, {"[]", W::Read}, {" \t\r\n{ \"a\" : [ ] }\n", W::Read}, {"null", W::Read}, {"true", W::Read},
        {R"({"a":1,"a":[2]})", W::Read}, {R"({"b":{"x":1},"a":2,"b":3})", W::Read}, {R"({"":1,"":2})", W::Read},
        {"", W::Refused}, {" ", W::Refused}, {"{", W::Refused}, {"[1,]", W::Refused}, {R"({"a":1,})", W::Refused},
        {"{1:2}", W::Refused}, {"{'a':1}", W::Refused}, {"[1 2]", W::Refused}, {"{} {}", W::Refused},
        {"1 x", W::Refused}, {"[1]]", W::Refused}, {"// c\n1", W::Refused}, {"\xEF\xBB\xBF{}", W::Either},
        {"tru", W::Refused}, {"nul", W::Refused}, {"[true false]", W::Refused},
        // nesting at and past the limit
        {nested(json::kMaxDepth, "[", "]"), W::Read}, {nested(json::kMaxDepth + 1, "[", "]"), W::Refused},
        {"[" + nested(json::kMaxDepth - 1, "{\"a\":", "}", "1") + "]", W::Read},
        {nested(json::kMaxDepth + 1, "{\"a\":", "}", "1"), W::Refused},
    };
    // The label is cut to 80 characters so that a failure in a deeply nested row stays readable.
    // The result is ignored: the checks are made inside.
    for (const auto& c : cases) readsLikeParse(c.text, json::kMaxDepth, c.want, c.text.substr(0, 80));
    // A lower limit applies to both.
    for (size_t limit : {0, 1, 2, 3}) {
        // The texts are 0, 1, 2, 3 and 3 levels deep, so the limits fall on both sides of each one
        // that has a container. parse() decides what is right, hence Either.
        for (const char* text : {"1", "[]", "[[]]", "{\"a\":{\"b\":[1]}}", "[{},[[]]]"}) {
            readsLikeParse(text, limit, Want::Either, std::string(text) + " limit " + std::to_string(limit));
        }
    }
}

TEST(JsonEventReader, ReadsRandomAndDamagedTextsAsParseDoes) {
    kt::RandomTrees r(9001);
    r.nonFinite = true;
    // Mostly characters that mean something in JSON, so that a damaged text often stays close to
    // valid. NUL is left out here and inserted separately below.
    const std::string junk = "{}[]:,\"\\0123456789.eE+-tfnu \n\x01\xC3\xA9\xFF";
    const char* const numbers[] = {"-0", "1.0", "1e2", "1E400", "1e-400", "18446744073709551615",
                                   "18446744073709551616", "-9223372036854775809", "0.1e-320", "-0.0", "4.9e-324",
                                   "1.7976931348623157e308", "1.7976931348623159e308",
                                   "123456789012345678901234567890", "00", "-01", "1e+", "2."};
    const char* const escapes[] = {"\\u00e9", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\u0000",
                                   "\\/", "\\b", "\\f", "\\\\u0041", "\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80",
                                   "\xFF", "\xC3\xA9", "\xE2\x80\xA8", "a", "\\\"", "\\q"};
    size_t read = 0, total = 0;
    for (int round = 0; round < 4000; ++round) {
        const Value v = r.value();
        const std::string text = json::write(v, kOptions[r.below(std::size(kOptions))]);
        std::vector<std::string> texts = {text};
        texts.push_back(text.substr(0, r.below(text.size() + 1)));  // truncated
        std::string flipped = text;
        // Overwrites one or two bytes. A written value has at least one byte, so below() never
        // gets zero. A byte may be replaced by itself, or a digit by another digit, so the result
        // can still be valid.
        for (size_t n = 1 + r.below(2); n > 0; --n) flipped[r.below(flipped.size())] = junk[r.below(junk.size())];
        texts.push_back(flipped);
        std::string withNul = text;
        // The + 1 makes the end of the text a possible place too.
        withNul.insert(r.below(text.size() + 1), 1, '\0');
        texts.push_back(withNul);
        texts.push_back("\xEF\xBB\xBF" + text);
        // Some of these stay valid: a space or line feed after any value, or a digit after a
        // number.
        texts.push_back(text + std::string(1, junk[r.below(junk.size())]));
        // An empty object has no first key to repeat, and the comma added below would be left
        // dangling before its closing brace.
        if (v.is_object() && !v.empty()) {
            // The first key given twice: parse() keeps the later value.
            std::string dup;
            json::appendString(dup, v.begin().key(), false);
            // Dropping the opening brace of the text lets its own members follow the new one:
            // {"a":1} becomes {"a":X,"a":1} with a random X, and 1 has to win.
            texts.push_back("{" + dup + ":" + json::write(r.value()) + "," + text.substr(1));
        }
        // A number or a text of escapes inside a list.
        texts.push_back("[" + std::string(numbers[r.below(std::size(numbers))]) + "]");
        std::string s = "\"";
        for (size_t n = 1 + r.below(4); n > 0; --n) s += escapes[r.below(std::size(escapes))];
        texts.push_back("[" + s + "\"," + text + "]");
        // One round in four uses a limit from 0 to 4. The trees have up to four levels and the
        // list around them adds a fifth, so even a limit of 4 refuses some texts.
        const size_t limit = r.below(4) == 0 ? r.below(5) : json::kMaxDepth;
        for (const auto& t : texts) {
            ++total;
            read += readsLikeParse(t, limit, Want::Either, t);
        }
        // Failed expectations do not end the loop, so it stops itself after the first bad round
        // instead of reporting thousands.
        if (HasFailure()) break;
    }
    // Guards against an empty success: if nearly all texts were refused, the comparisons of values
    // would hardly have run.
    EXPECT_GT(read, total / 4);
}

TEST(JsonEventReader, StopsAtTheFirstEventRefused) {
    // A receiver that takes a given number of events and refuses the next.
    struct Refuser : kt::TreeBuilder {
        size_t left = 0, seen = 0;
        // Counts the event first, refused or not. At zero, left wraps to its largest value, so
        // events after the refusal would be taken again; a reader that went on would be caught by
        // seen being too high.
        bool take() { return ++seen, left-- > 0; }
        // A refused event does not reach the builder, because && stops at take().
        bool beginObject() override { return take() && kt::TreeBuilder::beginObject(); }
        bool key(std::string_view k) override { return take() && kt::TreeBuilder::key(k); }
        bool endObject() override { return take() && kt::TreeBuilder::endObject(); }
        bool beginArray() override { return take() && kt::TreeBuilder::beginArray(); }
        bool endArray() override { return take() && kt::TreeBuilder::endArray(); }
        bool string(std::string_view s) override { return take() && kt::TreeBuilder::string(s); }
        bool boolean(bool b) override { return take() && kt::TreeBuilder::boolean(b); }
        bool null() override { return take() && kt::TreeBuilder::null(); }
        bool integer(std::int64_t n) override { return take() && kt::TreeBuilder::integer(n); }
        bool unsignedInteger(std::uint64_t n) override { return take() && kt::TreeBuilder::unsignedInteger(n); }
        bool number(double d) override { return take() && kt::TreeBuilder::number(d); }
    };
    const std::string text = R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":18446744073709551615}})";
    // Counted from the text: every key, every scalar, and every opening and closing of a container
    // is one event. The list a alone gives ten, from its opening to its closing, with two of them
    // for the empty object.
    constexpr size_t kEvents = 18;
    for (size_t k = 0; k <= kEvents; ++k) {
        Refuser r;
        r.left = k;
        EXPECT_EQ(json::readEvents(text, r), k == kEvents) << k;
        // With k = 3 the fourth event is refused and is the last one seen, so seen is 4. With k =
        // 18 nothing is refused and seen stays at 18, not 19.
        EXPECT_EQ(r.seen, std::min(k + 1, kEvents)) << k;
    }
}
