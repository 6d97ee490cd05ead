#include "api/api.hpp"
#include "api/redact.hpp"

#include <algorithm>
#include <vector>

#include "kinds/kinds.hpp"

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

// Index just past the JSON value starting at from: a string, an object or
// an array (nesting and strings inside followed), or a bare scalar. Gives
// the text's end when the value is not closed.
size_t valueEnd(std::string_view s, size_t from) {
    if (from >= s.size()) return s.size();
    if (s[from] == '"') {
        size_t close = closingQuote(s, from + 1);
        return close == std::string_view::npos ? s.size() : close + 1;
    }
    if (s[from] == '{' || s[from] == '[') {
        int depth = 0;
        for (size_t i = from; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                size_t close = closingQuote(s, i + 1);
                if (close == std::string_view::npos) return s.size();
                i = close;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return s.size();
    }
    size_t i = from;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isBlank(s[i])) ++i;
    return i;
}

// Masks every value of the member key: a text value's characters become
// "***"; with wholeValue, a value of any type (object, list, number) is
// replaced by "***" as a whole, otherwise only text values are masked.
std::string maskMember(std::string_view in, std::string_view key, bool wholeValue) {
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
        if (wholeValue) {
            out.append(in.substr(pos, i - pos));
            out += "\"***\"";
            pos = valueEnd(in, i);
            continue;
        }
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

// The values of items marked secret, such as tenant variables
// ({"value", "is_secret": true}).
void collectSecretValues(const json::Value& v, std::vector<std::string>& out) {
    if (kinds::isSecretItem(v)) {
        const json::Value* value = json::member(v, "value");
        if (value && value->is_string() && !value->get<std::string>().empty()) out.push_back(value->get<std::string>());
    }
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v) collectSecretValues(e, out);
    }
}

// Replaces each secret item's value, written as a JSON text, by "***".
std::string maskSecretVariables(std::string s) {
    auto rows = kinds::all();
    bool flagged = std::any_of(rows.begin(), rows.end(), [&](const kinds::KindInfo& k) {
        return !k.secretFlag.empty() && s.find(k.secretFlag) != std::string::npos;
    });
    if (!flagged) return s;
    auto parsed = json::parse(s);
    if (!parsed) return s;
    std::vector<std::string> secrets;
    collectSecretValues(*parsed, secrets);
    for (const auto& secret : secrets) {
        std::string needle = json::write(json::Value(secret));
        for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 5)) {
            s.replace(p, needle.size(), "\"***\"");
        }
    }
    return s;
}

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a connection-string value ends at c.
bool endsSecretValue(char c) {
    return c == ';' || c == '&' || c == '"' || c == '\'' || c == ',' || c == ')' || c == '}' || c == '\\' ||
           isBlank(c);
}

// "scheme://user:secret@host": the secret masked.
std::string maskURLPasswords(std::string_view in) {
    std::string out;
    size_t pos = 0;
    for (size_t hit = in.find("://"); hit != std::string_view::npos; hit = in.find("://", hit + 3)) {
        size_t start = hit + 3;
        size_t end = start;
        while (end < in.size() && in[end] != '@' && in[end] != '/' && in[end] != '"' && !isBlank(in[end])) ++end;
        if (end >= in.size() || in[end] != '@') continue;
        size_t colon = in.find(':', start);
        if (colon == std::string_view::npos || colon >= end || colon + 1 == end) continue;
        out.append(in.substr(pos, colon + 1 - pos));
        out += "***";
        pos = end;
    }
    out.append(in.substr(pos));
    return out;
}

// "password=secret", "PWD=secret;" and the like, in any letter case.
std::string maskKeyValuePasswords(std::string_view in) {
    static const std::string_view keys[] = {"password", "passwd", "pwd", "secret"};
    std::string out;
    size_t pos = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=' || i == 0) continue;
        size_t k = i;
        while (k > 0 && isKeyChar(in[k - 1])) --k;
        std::string key;
        for (size_t j = k; j < i; ++j) key += lowerASCII(in[j]);
        bool secret = false;
        for (auto s : keys) secret = secret || key == s || key.ends_with(std::string("_") + std::string(s));
        if (!secret || i + 1 >= in.size()) continue;
        size_t end = i + 1;
        if (in[end] == '{') {  // ODBC braces: PWD={a;b}
            size_t close = in.find('}', end);
            end = close == std::string_view::npos ? in.size() : close + 1;
        } else {
            while (end < in.size() && !endsSecretValue(in[end])) ++end;
        }
        if (end == i + 1) continue;
        out.append(in.substr(pos, i + 1 - pos));
        out += "***";
        pos = end;
        i = end - 1;
    }
    out.append(in.substr(pos));
    return out;
}

}  // namespace

std::string redactConnectionSecrets(std::string_view text) {
    return maskKeyValuePasswords(maskURLPasswords(text));
}

std::string redactSensitive(std::string_view text) {
    std::string s(text);
    static constexpr std::string_view sessionKeys[] = {"password", "refresh_token", "access_token", "token", "otp"};
    for (std::string_view key : sessionKeys) s = maskMember(s, key, false);
    // The secret members of resources (a credential's passwords, connection
    // string and secure fields), whole when they may hold a secret in any shape.
    for (const auto& m : kinds::secretMemberNames()) {
        bool masked = std::find(std::begin(sessionKeys), std::end(sessionKeys), m.path) != std::end(sessionKeys);
        if (!m.anyShape && masked) continue;
        s = maskMember(s, m.path, m.anyShape);
    }
    return redactConnectionSecrets(maskSecretVariables(std::move(s)));
}

}  // namespace kivo::api
