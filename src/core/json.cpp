/*
 * Turns JSON trees into text and text into trees. write() walks a finished tree by recursion,
 * while Writer is told the same structure call by call and tracks the open containers itself; both
 * put their bytes through a Sink with the same helpers for strings, numbers and line breaks, which
 * is what keeps their output alike. Parsing runs the library's event parser into a builder that
 * counts nesting, and its failures come back as errors with control characters escaped. The
 * remaining functions measure, convert or look into trees already built.
 */
#include "core/json.hpp"
#include "core/jsonlist.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kivo::json {
namespace {

const char* const kHex = "0123456789abcdef";

// Appends to a string through a cursor into room made ahead, so that each
// character written is a store rather than a call into the string; the
// string is cut to what was written when the cursor goes.
class Sink {
public:
    explicit Sink(std::string& s) : s_(s), pos_(s.size()), start_(pos_) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    // Until this runs the string may be longer than its text and end in scratch bytes, so nothing
    // else may read or change it while a sink is on it.
    ~Sink() { s_.resize(pos_); }

    // What was written since the start or the last clear.
    std::string_view written() const { return {data_ == nullptr ? s_.data() : data_ + start_, pos_ - start_}; }
    void clear() { pos_ = start_; }

    [[gnu::always_inline]] void put(char c) {
        room(1);
        data_[pos_++] = c;
    }
    [[gnu::always_inline]] void put(std::string_view v) {
        room(v.size());
        std::memcpy(data_ + pos_, v.data(), v.size());
        pos_ += v.size();
    }
    [[gnu::always_inline]] void fill(size_t n, char c) {
        room(n);
        std::memset(data_ + pos_, c, n);
        pos_ += n;
    }

private:
    // Room for n more bytes; there is always some after it, so that data_
    // is never null where the bytes are copied.
    [[gnu::always_inline]] void room(size_t n) {
        if (pos_ + n >= cap_) grow(n);
    }
    [[gnu::noinline]] void grow(size_t n) {
        // At least doubling keeps reallocations few for long texts: 10 more bytes at pos_ 250 with
        // cap_ 256 give 512. The string may move, so data_ is fetched again afterwards.
        cap_ = std::max({pos_ + n + 1, 2 * cap_, size_t{256}});
        // The bytes past pos_ are scratch until written.
        s_.resize_and_overwrite(cap_, [](char*, size_t len) { return len; });
        data_ = s_.data();
    }

    std::string& s_;
    size_t pos_;
    size_t start_;
    size_t cap_ = 0;
    char* data_ = nullptr;
};

void appendUnicodeEscape(Sink& out, unsigned cp) {
    char esc[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
    out.put(std::string_view(esc, sizeof esc));
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, and bytes above F4 only values past
    // 0x10FFFF, so neither counts as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rules out what the lead byte alone cannot: E0 80 80 decodes to 0, a longer form than needed,
    // and F4 90 80 80 decodes to 0x110000, past the last code point.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

// The ASCII characters a string literal holds as they are, with and without
// HTML escaping.
struct PlainTable {
    // The first index is 1 for HTML escaping. Bytes from 0x80 up stay false, which sends them to
    // the UTF-8 check in putString; 0x7F counts as plain.
    bool plain[2][256] = {};
    constexpr PlainTable() {
        for (int c = 0x20; c < 0x80; ++c) {
            const bool html = c == '<' || c == '>' || c == '&';
            plain[0][c] = c != '"' && c != '\\';
            plain[1][c] = plain[0][c] && !html;
        }
    }
};
constexpr PlainTable kPlain;

void putString(Sink& out, std::string_view s, bool escapeHTML) {
    out.put('"');
    // Printable ASCII that needs no escape is copied a run at a time.
    const bool* table = kPlain.plain[escapeHTML ? 1 : 0];
    auto plain = [table](unsigned char c) { return table[c]; };
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (plain(c)) {
            size_t end = i + 1;
            while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
            out.put(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '"': out.put("\\\""); break;
                case '\\': out.put("\\\\"); break;
                case '\n': out.put("\\n"); break;
                case '\r': out.put("\\r"); break;
                case '\t': out.put("\\t"); break;
                default:
                    if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
                        appendUnicodeEscape(out, c);
                    } else {
                        out.put(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out.put("\\ufffd");
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            appendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        } else {
            out.put(s.substr(i, n));
        }
        i += n;
    }
    out.put('"');
}

template <class J>
void writeValue(Sink& out, const J& v, const WriteOptions& opts, int depth);

// A line feed and the indentation after it, copied in one piece up to a
// depth most documents stay within.
struct LineBreaks {
    char text[257] = {};
    constexpr LineBreaks() {
        text[0] = '\n';
        for (size_t i = 1; i < sizeof text; ++i) text[i] = ' ';
    }
};
constexpr LineBreaks kBreaks;

void newline(Sink& out, const WriteOptions& opts, int depth) {
    if (opts.indent <= 0) return;
    const auto blanks = static_cast<size_t>(opts.indent * depth);
    // The table holds 256 blanks, which at two per level lasts to depth 128; deeper lines are put
    // together in two steps below.
    if (blanks < sizeof kBreaks.text) return out.put(std::string_view(kBreaks.text, blanks + 1));
    out.put('\n');
    out.fill(blanks, ' ');
}

template <class J>
void writeObject(Sink& out, const J& v, const WriteOptions& opts, int depth) {
    if (v.empty()) {
        out.put("{}");
        return;
    }
    // Pointers into v, so sorting moves no keys or values; v must stay unchanged until the loop
    // ends. Value objects are in byte order already, so sortKeys changes the result only for a
    // Record.
    std::vector<std::pair<const std::string*, const J*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (opts.sortKeys) {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out.put('{');
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out.put(',');
        first = false;
        newline(out, opts, depth + 1);
        putString(out, *key, opts.escapeHTML);
        out.put(opts.indent > 0 ? std::string_view(": ") : std::string_view(":"));
        writeValue(out, *value, opts, depth + 1);
    }
    newline(out, opts, depth);
    out.put('}');
}

template <class J>
void writeArray(Sink& out, const J& v, const WriteOptions& opts, int depth) {
    if (v.empty()) {
        out.put("[]");
        return;
    }
    out.put('[');
    bool first = true;
    for (const auto& e : v) {
        if (!first) out.put(',');
        first = false;
        newline(out, opts, depth + 1);
        writeValue(out, e, opts, depth + 1);
    }
    newline(out, opts, depth);
    out.put(']');
}

template <class Int>
void putInteger(Sink& out, Int n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// NaN and infinities have no JSON form.
void putDouble(Sink& out, double d) { out.put(std::isfinite(d) ? formatNumber(d) : "null"); }

template <class J>
void writeValue(Sink& out, const J& v, const WriteOptions& opts, int depth) {
    // Both tree types share the library's type enumeration, so one switch serves them. Signed and
    // unsigned integers are fetched by their own type, which keeps values above the int64 maximum
    // exact.
    switch (v.type()) {
        case nlohmann::json::value_t::object: writeObject(out, v, opts, depth); break;
        case nlohmann::json::value_t::array: writeArray(out, v, opts, depth); break;
        case nlohmann::json::value_t::string:
            putString(out, v.template get_ref<const std::string&>(), opts.escapeHTML);
            break;
        case nlohmann::json::value_t::boolean: out.put(v.template get<bool>() ? "true" : "false"); break;
        case nlohmann::json::value_t::number_integer: putInteger(out, v.template get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: putInteger(out, v.template get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_float: putDouble(out, v.template get<double>()); break;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::null: out.put("null"); break;
    }
}

}  // namespace

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
    Sink sink(out);
    putString(sink, s, escapeHTML);
}

std::string formatNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    // Negative zero compares equal too and loses its sign.
    if (d == 0) return "0";
    // The shortest digits that read back to d, and their decimal exponent:
    // d = D.DDD x 10^exp.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string_view expText = sci.substr(e + 1);
    // from_chars takes a minus sign but no plus.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    int exp = 0;
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // With the point gone, the digits and exp are enough for each layout below: 1234.5 arrives as
    // 1.2345e+03 and leaves "12345" and 3.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    double a = std::fabs(d);
    if (a < 1e-6 || a >= 1e21) {
        // d.ddde+XX, with at least two exponent digits for positive
        // exponents and the fewest for negative ones (1e+21, 1e-7).
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exp < 0 ? fmt::format("e-{}", -exp) : fmt::format("e+{:02}", exp);
        return out;
    }
    auto n = static_cast<int>(digits.size());
    // The point falls at or after the last digit, so zeros fill up to it: 1500 has the digits "15"
    // and exp 3, which asks for 3 - 1 = 2 zeros.
    if (exp >= n - 1) {
        out += digits + std::string(static_cast<size_t>(exp - (n - 1)), '0');
    } else if (exp >= 0) {
        // The point falls inside the digits: "12345" with exp 3 splits after four of them into
        // 1234.5.
        out += digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
    } else {
        // Below 1 the zeros go between the point and the digits: 0.00012 has "12" and exp -4, so
        // three zeros come first.
        out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    return out;
}

// What a Writer keeps: where the text goes, and per open container whether
// it is an object or a list and whether it has had a member yet.
struct Writer::State {
    State(std::string& out, const WriteOptions& o, int d) : sink(out), opts(o), depth(d) {}
    Sink sink;
    WriteOptions opts;
    int depth;
    std::vector<char> open;  // 'o' or 'a', then 'O' or 'A' once it has a member
    bool afterKey = false;

    // What goes before a value: nothing after a key, else the separator of
    // the list it is an item of.
    void item() {
        // A value at the top level or right after a key needs nothing before it. The flag is used
        // up here so that the next list item is separated again.
        if (afterKey || open.empty()) {
            afterKey = false;
            return;
        }
        member();
    }
    // Runs for each list item and each key. The first one turns the letter into its capital, which
    // tells the next one to put a comma.
    void member() {
        char& c = open.back();
        if (c == 'O' || c == 'A') sink.put(',');
        c = c == 'o' ? 'O' : c == 'a' ? 'A' : c;
        newline(sink, opts, depth + static_cast<int>(open.size()));
    }
    void begin(char kind) {
        // Has to run before the push: the separator and line break belong to the container around
        // the new one.
        item();
        sink.put(kind == 'o' ? '{' : '[');
        open.push_back(kind);
    }
    void end() {
        // Needs an open container. The line break comes after the pop, at the outer level, and
        // only if there was a member, so empty containers close as {} or [] just as write() gives
        // them.
        const bool filled = open.back() == 'O' || open.back() == 'A';
        const char close = open.back() == 'o' || open.back() == 'O' ? '}' : ']';
        open.pop_back();
        if (filled) newline(sink, opts, depth + static_cast<int>(open.size()));
        sink.put(close);
    }
};

Writer::Writer(std::string& out, const WriteOptions& opts, int depth)
    : s_(std::make_unique<State>(out, opts, depth)) {}
// Destroying State ends its sink, which trims the caller's string to the text written. That string
// must therefore outlive the writer.
Writer::~Writer() = default;

void Writer::beginObject() { s_->begin('o'); }
void Writer::beginArray() { s_->begin('a'); }
void Writer::endObject() { s_->end(); }
void Writer::endArray() { s_->end(); }
// Needs an open object and must be followed by a value, which clears afterKey. For {"a":1,"b":2}
// the first key turns 'o' into 'O', the 1 goes in without a separator, and the second key finds
// 'O' and puts the comma.
void Writer::key(std::string_view name) {
    s_->member();
    putString(s_->sink, name, s_->opts.escapeHTML);
    s_->sink.put(s_->opts.indent > 0 ? std::string_view(": ") : std::string_view(":"));
    s_->afterKey = true;
}
void Writer::string(std::string_view v) {
    s_->item();
    putString(s_->sink, v, s_->opts.escapeHTML);
}
void Writer::boolean(bool b) {
    s_->item();
    s_->sink.put(b ? "true" : "false");
}
void Writer::null() {
    s_->item();
    s_->sink.put("null");
}
void Writer::integer(std::int64_t n) {
    s_->item();
    putInteger(s_->sink, n);
}
void Writer::unsignedInteger(std::uint64_t n) {
    s_->item();
    putInteger(s_->sink, n);
}
void Writer::number(double d) {
    s_->item();
    putDouble(s_->sink, d);
}
void Writer::raw(std::string_view written) {
    // Only the separator is added here; the text is copied unchecked, and its inner lines keep the
    // indentation they came with.
    s_->item();
    s_->sink.put(written);
}
size_t Writer::pending() const { return s_->sink.written().size(); }
// The view points into the string and holds only until the next write, which may move the buffer
// or overwrite it.
std::string_view Writer::pendingText() const { return s_->sink.written(); }
void Writer::clearPending() { s_->sink.clear(); }

std::string write(const Value& v, const WriteOptions& opts) {
    std::string out;
    {
        // The block ends the sink, and with it the trim to the real length, before out is
        // returned.
        Sink sink(out);
        writeValue(sink, v, opts, 0);
    }
    return out;
}

std::string write(const Record& v, const WriteOptions& opts) {
    std::string out;
    {
        Sink sink(out);
        writeValue(sink, v, opts, 0);
    }
    return out;
}

namespace {

// The library's tree builder, refusing containers nested deeper than the
// limit as they open, so that nothing deeper is ever built.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Value> {
    using Base = nlohmann::detail::json_sax_dom_parser<Value>;

public:
    DepthLimitedBuilder(Value& result, size_t maxDepth) : Base(result, false), max_(maxDepth) {}

    // sax_parse is a template over the handler's type, so these methods take the place of the
    // base's without being virtual. A false from open() stops the parse before the base adds the
    // container.
    bool start_object(std::size_t len) { return open() && Base::start_object(len); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t len) { return open() && Base::start_array(len); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
        message_ = ex.what();
        return Base::parse_error(pos, token, ex);
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& message() const { return message_; }

private:
    bool open() {
        // With a limit of 1, [] passes and [[]] is refused at its second bracket.
        if (++depth_ > max_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    size_t max_;
    size_t depth_ = 0;
    bool tooDeep_ = false;
    std::string message_;
};

}  // namespace

Result<Value> parse(std::string_view text, size_t maxDepth) {
    Value result;
    DepthLimitedBuilder builder(result, maxDepth);
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        return fail(Error(text::escapeControls(e.what())));
    }
    if (ok) return result;
    // Asked first because a stop from open() leaves message() empty, which parseFailure would
    // report as plain "invalid JSON".
    if (builder.tooDeep()) return fail(tooDeepError(maxDepth));
    return fail(parseFailure(builder.message()));
}

Error parseFailure(std::string_view libraryMessage) {
    std::string msg = libraryMessage.empty() ? std::string("invalid JSON") : std::string(libraryMessage);
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = msg.find("] "); p != std::string::npos && msg.rfind("[json.exception", 0) == 0) {
        msg = msg.substr(p + 2);
    }
    // The message quotes the bytes last read: they are the answer's, not ours.
    return Error(text::escapeControls(msg));
}

Error tooDeepError(size_t maxDepth) { return errorf("nesting deeper than {} levels", maxDepth); }

size_t depth(const Value& v) {
    size_t deepest = 0;
    // Each entry pairs a node with the number of containers around it. For {"a":[1]} the object
    // gives 1, the list gives 2 and the number is skipped, so the result is 2.
    std::vector<std::pair<const Value*, size_t>> stack{{&v, 0}};
    while (!stack.empty()) {
        auto [node, level] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, level + 1);
        for (const auto& child : *node) stack.emplace_back(&child, level + 1);
    }
    return deepest;
}

// Members arrive in Value's byte order, so the Record starts out sorted by key. Kinds without a
// JSON form become null, as they do in writeValue.
Record toRecord(const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            Record r = Record::object();
            for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = toRecord(it.value());
            return r;
        }
        case Value::value_t::array: {
            Record r = Record::array();
            for (const auto& e : v) r.push_back(toRecord(e));
            return r;
        }
        case Value::value_t::string: return Record(v.get_ref<const std::string&>());
        case Value::value_t::boolean: return Record(v.get<bool>());
        case Value::value_t::number_integer: return Record(v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return Record(v.get<std::uint64_t>());
        case Value::value_t::number_float: return Record(v.get<double>());
        default: return Record(nullptr);
    }
}

// The insertion order of the Record is lost here, and toRecord cannot bring it back.
Value toValue(const Record& v) {
    switch (v.type()) {
        case Record::value_t::object: {
            Value r = Value::object();
            for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = toValue(it.value());
            return r;
        }
        case Record::value_t::array: {
            Value r = Value::array();
            for (const auto& e : v) r.push_back(toValue(e));
            return r;
        }
        case Record::value_t::string: return Value(v.get_ref<const std::string&>());
        case Record::value_t::boolean: return Value(v.get<bool>());
        case Record::value_t::number_integer: return Value(v.get<std::int64_t>());
        case Record::value_t::number_unsigned: return Value(v.get<std::uint64_t>());
        case Record::value_t::number_float: return Value(v.get<double>());
        default: return Value(nullptr);
    }
}

// The pointer leads into obj and lasts only as long as that member does. A member holding null
// still gives a pointer; a missing one, or an obj that is no object, gives nullptr.
const Value* member(const Value& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// An empty result does not tell a missing member from one of another type or from an empty string;
// callers that care use member().
std::string stringMember(const Value& obj, std::string_view key) {
    const Value* m = member(obj, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace kivo::json
