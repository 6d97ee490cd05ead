/*
 * Reads JSON one character at a time through a small state machine and splits it in two: the text
 * at path_ is decoded and passed to the sink, the rest is copied to rest_. The state lives in
 * members, so a piece may break anywhere, even inside an escape. frames_ holds the open objects
 * and arrays with their current keys, which atPath() compares with path_. Call feed() for the
 * pieces in order, then finish(), which parses rest_; after an error from feed() the reading is
 * over.
 */
#include "core/jsonstream.hpp"

#include <charconv>
#include <cstdint>

#include "core/text.hpp"

namespace kivo::json {

namespace {

// Decoded characters handed on at a time.
constexpr size_t kPieceSize = 64 * 1024;
// Keys longer than this are not names of the path (and are kept undecoded).
constexpr size_t kMaxKey = 4096;

}  // namespace

MemberStream::MemberStream(std::vector<std::string> path, std::function<Status(std::string_view)> sink)
    : path_(std::move(path)), sink_(std::move(sink)) {}

bool MemberStream::atPath() const {
    // The depth must agree exactly: for the path data, base64 two objects must be open under those
    // keys, and an array in between adds a frame that breaks the match.
    if (frames_.size() != path_.size()) return false;
    for (size_t i = 0; i < frames_.size(); ++i) {
        if (!frames_[i].object || frames_[i].key != path_[i]) return false;
    }
    return true;
}

Status MemberStream::emitStreamed(std::string_view s) {
    pending_.append(s);
    // A long run is appended whole, so the sink can get more than kPieceSize at once: 60000
    // characters waiting and a run of 10000 go out as one piece of 70000. The view is into
    // pending_, cleared right after, so the sink must copy what it keeps.
    if (pending_.size() < kPieceSize) return {};
    auto st = sink_(pending_);
    pending_.clear();
    return st;
}

Status MemberStream::endString() {
    in_ = In::Structure;
    rest_ += '"';
    if (streaming_) {
        streaming_ = false;
        if (!pending_.empty()) {
            auto st = sink_(pending_);
            pending_.clear();
            if (!st) return st;
        }
        return {};
    }
    if (isKey_ && !frames_.empty()) {
        Frame& f = frames_.back();
        // The next string in this object is a value until a comma sets expectKey again. In
        // {"a":"b","c":1} that makes a and c keys and b a value.
        f.expectKey = false;
        f.key.clear();
        // feed() stops adding at 4097 characters, which marks the key as too long; its name then
        // stays empty.
        if (keyRaw_.size() <= kMaxKey) {
            auto decoded = parse("\"" + keyRaw_ + "\"");
            if (decoded && decoded->is_string()) f.key = decoded->get<std::string>();
        }
    }
    return {};
}

Status MemberStream::feed(std::string_view piece) {
    for (size_t i = 0; i < piece.size(); ++i) {
        char c = piece[i];
        switch (in_) {
            case In::Structure:
                if (c == '"') {
                    in_ = In::String;
                    isKey_ = !frames_.empty() && frames_.back().object && frames_.back().expectKey;
                    keyRaw_.clear();
                    rest_ += '"';
                    if (!isKey_ && atPath()) {
                        // A second member of the same name would join the first.
                        if (found_) return fail(Error("the answer has its file text twice"));
                        found_ = true;
                        streaming_ = true;
                    }
                    continue;
                }
                if (c == '{' || c == '[') {
                    frames_.push_back(Frame{.object = c == '{', .expectKey = c == '{'});
                } else if ((c == '}' || c == ']') && !frames_.empty()) {
                    frames_.pop_back();
                } else if (c == ',' && !frames_.empty() && frames_.back().object) {
                    frames_.back().expectKey = true;
                }
                rest_ += c;
                continue;
            case In::String:
                if (c == '"') {
                    if (auto st = endString(); !st) return st;
                    continue;
                }
                if (!streaming_) {
                    // The text as it came (the parse at the end decodes it).
                    rest_ += c;
                    if (isKey_ && keyRaw_.size() <= kMaxKey) keyRaw_ += c;
                    if (c == '\\') in_ = In::Escape;
                    continue;
                }
                if (c == '\\') {
                    in_ = In::Escape;
                    continue;
                }
                // The streamed text is missing from rest_, so the parse in finish() can't catch
                // its errors; they have to be refused here.
                if (static_cast<unsigned char>(c) < 0x20) {
                    return fail(Error("invalid string: control character must be escaped"));
                }
                {
                    // The run of plain characters up to the next quote or escape, at once.
                    size_t end = i;
                    while (end < piece.size() && piece[end] != '"' && piece[end] != '\\' &&
                           static_cast<unsigned char>(piece[end]) >= 0x20) {
                        ++end;
                    }
                    if (auto st = emitStreamed(piece.substr(i, end - i)); !st) return st;
                    // The loop's own ++i then lands on the character that ended the run. The run
                    // holds at least c, so end - 1 is not below i.
                    i = end - 1;
                }
                continue;
            case In::Escape:
                in_ = In::String;
                if (!streaming_) {
                    rest_ += c;
                    if (isKey_ && keyRaw_.size() <= kMaxKey) keyRaw_ += c;
                    continue;
                }
                switch (c) {
                    case '"': case '\\': case '/': {
                        if (auto st = emitStreamed(std::string_view(&c, 1)); !st) return st;
                        break;
                    }
                    case 'b': case 'f': case 'n': case 'r': case 't': {
                        const char decoded = c == 'b' ? '\b' : c == 'f' ? '\f' : c == 'n' ? '\n' : c == 'r' ? '\r' : '\t';
                        if (auto st = emitStreamed(std::string_view(&decoded, 1)); !st) return st;
                        break;
                    }
                    case 'u':
                        in_ = In::Unicode;
                        unicode_.clear();
                        break;
                    default: return fail(Error("invalid string: unknown escape"));
                }
                continue;
            case In::Unicode: {
                unicode_ += c;
                if (unicode_.size() < 4) continue;
                in_ = In::String;
                std::uint32_t cp = 0;
                auto [end, ec] = std::from_chars(unicode_.data(), unicode_.data() + 4, cp, 16);
                // from_chars stops early at a character that is no hexadecimal digit: for 12g4 end
                // is two past the start, so it is refused. 00e9 gives 0xE9, sent on as the two
                // bytes of its UTF-8 form.
                if (ec != std::errc() || end != unicode_.data() + 4) {
                    return fail(Error("invalid string: bad \\u escape"));
                }
                std::string decoded;
                text::appendRune(decoded, cp);
                if (auto st = emitStreamed(decoded); !st) return st;
                continue;
            }
        }
    }
    return {};
}

Result<Value> MemberStream::finish() {
    if (in_ != In::Structure) return fail(Error("unexpected end of input in a string"));
    return parse(rest_);
}

}  // namespace kivo::json
