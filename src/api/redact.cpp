#include "api/api.hpp"

namespace kivo::api {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index just past the closing quote of the JSON string whose content starts
// at from (escapes skipped), or npos when the string is not closed.
size_t closingQuote(std::string_view s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == '"') return i;
    }
    return std::string_view::npos;
}

std::string maskKey(std::string_view in, std::string_view key) {
    std::string needle = "\"" + std::string(key) + "\"";
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = in.find(needle, pos);
        if (hit == std::string_view::npos) break;
        size_t i = hit + needle.size();
        while (i < in.size() && isBlank(in[i])) ++i;
        if (i >= in.size() || in[i] != ':') {
            out.append(in.substr(pos, hit + needle.size() - pos));
            pos = hit + needle.size();
            continue;
        }
        ++i;
        while (i < in.size() && isBlank(in[i])) ++i;
        if (i >= in.size() || in[i] != '"') {
            // Not a text value (number, object, ...): left as it is.
            out.append(in.substr(pos, i - pos));
            pos = i;
            continue;
        }
        out.append(in.substr(pos, i + 1 - pos));
        out += "***";
        size_t close = closingQuote(in, i + 1);
        if (close == std::string_view::npos) {
            // An unterminated value is masked to the end.
            return out;
        }
        out += '"';
        pos = close + 1;
    }
    out.append(in.substr(pos));
    return out;
}

}  // namespace

std::string redactSensitive(std::string_view text) {
    std::string s(text);
    for (std::string_view key : {"password", "refresh_token", "access_token", "token", "otp"}) {
        s = maskKey(s, key);
    }
    return s;
}

}  // namespace kivo::api
