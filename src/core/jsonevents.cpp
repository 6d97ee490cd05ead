// JSON text read into events by a fast event parser. Its numbers are taken
// as text and converted here the way parse() converts them, so that both
// readers agree on every value.
#include "core/jsonevents.hpp"

#include <charconv>
#include <cstring>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace kivo::json {
namespace {

class Adapter {
public:
    Adapter(Events& out, size_t maxDepth, bool escapes) : out_(out), max_(maxDepth), escapes_(escapes) {}

    bool Null() { return out_.null(); }
    bool Bool(bool b) { return out_.boolean(b); }
    bool Int(int) { return false; }  // numbers come as text (RawNumber)
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(std::string_view(s, n)); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return text({s, n}) && out_.string({s, n}); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return text({s, n}) && out_.key({s, n}); }
    bool StartObject() { return open() && out_.beginObject(); }
    bool EndObject(rapidjson::SizeType) { return --depth_, out_.endObject(); }
    bool StartArray() { return open() && out_.beginArray(); }
    bool EndArray(rapidjson::SizeType) { return --depth_, out_.endArray(); }

private:
    bool open() { return ++depth_ <= max_; }

    // The parser takes a lone \udc00-\udfff escape and writes it out as
    // the bytes of a surrogate, which no UTF-8 text holds (ED A0-BF), where
    // parse() refuses the text. The input's own bytes were checked, so such
    // bytes came from an escape: only a text with one is looked through.
    bool text(std::string_view s) const {
        if (!escapes_) return true;
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return false;
        }
        return true;
    }

    // An integer in range stays one (signed when negative); anything else is
    // the nearest double, and a number beyond every double stops the reading.
    bool number(std::string_view s) {
        const char* end = s.data() + s.size();
        if (s.find_first_of(".eE") == std::string_view::npos) {
            if (s.front() == '-') {
                std::int64_t n = 0;
                auto r = std::from_chars(s.data(), end, n);
                if (r.ec == std::errc() && r.ptr == end) return out_.integer(n);
            } else {
                std::uint64_t n = 0;
                auto r = std::from_chars(s.data(), end, n);
                if (r.ec == std::errc() && r.ptr == end) return out_.unsignedInteger(n);
            }
        }
        double d = 0;
        auto r = std::from_chars(s.data(), end, d);
        if (r.ec != std::errc() || r.ptr != end) return false;
        return out_.number(d);
    }

    Events& out_;
    size_t max_;
    bool escapes_;  // whether the text holds a \u escape at all
    size_t depth_ = 0;
};

}  // namespace

bool readEvents(std::string_view text, Events& out, size_t maxDepth) {
    // The parser takes a NUL byte for the end of the text.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
    rapidjson::MemoryStream in(text.data(), text.size());
    rapidjson::Reader reader;
    Adapter adapter(out, maxDepth, text.find("\\u") != std::string_view::npos);
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    return !reader.Parse<kFlags>(in, adapter).IsError();
}

}  // namespace kivo::json
