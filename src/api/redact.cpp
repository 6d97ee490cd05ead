#include "api/api.hpp"
#include "api/redact.hpp"

#include <algorithm>
#include <vector>

#include "kinds/kinds.hpp"

namespace kivo::api {

namespace {

// The members of a login or refresh that hold secrets.
constexpr std::string_view kSessionKeys[] = {"password", "refresh_token", "access_token", "token", "otp"};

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

bool isSchemeChar(char c) { return isKeyChar(c) || c == '+' || c == '-' || c == '.'; }

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a double quote at i closes a text around an unquoted value: not
// escaped (\" inside a JSON text), and followed by the end, a blank or what
// follows a JSON text (",", "}", "]", ":"). Any other quote is the value's.
bool closingQuoteAt(std::string_view s, size_t i) {
    if (s[i] != '"' || (i > 0 && s[i - 1] == '\\')) return false;
    if (i + 1 >= s.size()) return true;
    char next = s[i + 1];
    return isBlank(next) || next == ',' || next == '}' || next == ']' || next == ':';
}

// A key whose value is a secret: password, passwd, pwd and secret, alone or
// as the end of a longer name ("db_password", "client_secret"), and the
// secret members of the kind table ("odbcconnection").
bool secretKey(std::string_view word) {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"password", "passwd", "pwd", "secret"};
        for (const auto& m : kinds::secretMemberNames()) {
            std::string name;
            for (char c : m.path) name += lowerASCII(c);
            if (std::find(k.begin(), k.end(), name) == k.end()) k.push_back(name);
        }
        return k;
    }();
    std::string key;
    for (char c : word) key += lowerASCII(c);
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return key == k || key.ends_with("_" + k); });
}

// "scheme://user:secret@host": the user-info ends at the last "@" of the
// address (a password may hold "@" and "/"); the address ends at a blank or
// a quote. A user name holds no "/", so "host:port/path@x" is no user-info.
std::string maskURLPasswords(std::string_view in) {
    std::string out;
    size_t pos = 0;
    for (size_t hit = in.find("://"); hit != std::string_view::npos; hit = in.find("://", hit + 3)) {
        if (hit == 0 || !isSchemeChar(in[hit - 1]) || hit < pos) continue;
        size_t start = hit + 3, end = start;
        while (end < in.size() && !isBlank(in[end]) && in[end] != '"' && in[end] != '\'' && in[end] != '<' &&
               in[end] != '>' && !(in[end] == '\\' && end + 1 < in.size() && in[end + 1] == '"')) {
            ++end;
        }
        size_t at = in.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string_view::npos || at < start) continue;
        size_t colon = in.find(':', start);
        if (colon == std::string_view::npos || colon >= at || colon + 1 == at) continue;
        std::string_view user = in.substr(start, colon - start);
        if (user.find_first_of("/?#") != std::string_view::npos) continue;
        out.append(in.substr(pos, colon + 1 - pos));
        out += "***";
        pos = at;
    }
    out.append(in.substr(pos));
    return out;
}

// The end of a quoted value whose opening quote ends at from: the closing
// quote (a quote written twice, or after a backslash, is part of the value),
// or the end of the text.
size_t quotedEnd(std::string_view s, size_t from, std::string_view quote) {
    for (size_t i = from; i < s.size(); ++i) {
        if (quote.size() == 1 && s[i] == '\\') {
            ++i;
            continue;
        }
        if (s.substr(i, quote.size()) != quote) continue;
        if (quote.size() == 1 && i + 1 < s.size() && s[i + 1] == quote[0]) {
            ++i;
            continue;
        }
        return i;
    }
    return s.size();
}

// Whether a further pair of the same list starts at i: separators, then a
// key and the list's separator ("; user=x", ", host: y").
bool nextPairAt(std::string_view s, size_t i, char sep) {
    bool spaced = false, listed = false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == '&')) {
        spaced = spaced || s[i] == ' ' || s[i] == '\t';
        listed = listed || s[i] == ',' || s[i] == '&';
        ++i;
    }
    // "key: value" lists are separated by commas; "key=value" ones by blanks too.
    if (!(listed || (spaced && sep == '='))) return false;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
    size_t key = i;
    while (i < s.size() && isKeyChar(s[i])) ++i;
    if (i == key) return false;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i < s.size() && s[i] == sep;
}

// The end of an unquoted value starting at from: a ";" or a line break, the
// closing quote of a text around it, or the next pair of
// the list. Blanks inside are the value's ("Password=Tri cky").
size_t plainEnd(std::string_view s, size_t from, char sep) {
    for (size_t i = from; i < s.size(); ++i) {
        char c = s[i];
        if (c == ';' || c == '\n' || c == '\r' || closingQuoteAt(s, i)) return i;
        if ((c == ' ' || c == '\t' || c == ',' || c == '&') && nextPairAt(s, i, sep)) return i;
    }
    return s.size();
}

// Pairs of a secret key and its value, in any letter case and in the forms
// drivers and servers write them: "PWD=x;", "Password = x", "password: x",
// "pwd=\"two words\"", "PWD={a;b}", "{\"password\":\"x\"}" and the same
// inside a JSON text (\"password\":\"x\"). The value's characters become
// "***"; its quotes or braces stay.
std::string maskKeyValuePasswords(std::string_view in) {
    std::string out;
    size_t pos = 0;
    for (size_t i = 0; i < in.size();) {
        if (!isKeyChar(in[i]) || (i > 0 && isKeyChar(in[i - 1]))) {
            ++i;
            continue;
        }
        size_t keyEnd = i;
        while (keyEnd < in.size() && isKeyChar(in[keyEnd])) ++keyEnd;
        std::string_view word = in.substr(i, keyEnd - i);
        size_t k = keyEnd;
        i = keyEnd;
        if (!secretKey(word)) continue;
        // A quoted key: its closing quote, written plain or escaped.
        if (k < in.size() && (in[k] == '"' || in[k] == '\'')) {
            ++k;
        } else if (k + 1 < in.size() && in[k] == '\\' && in[k + 1] == '"') {
            k += 2;
        }
        while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
        if (k >= in.size() || (in[k] != '=' && in[k] != ':')) continue;
        char sep = in[k++];
        if (k < in.size() && in[k] == sep) continue;  // "==", "::" are no pairs
        while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
        if (k >= in.size()) continue;
        size_t from = k, to;
        if (in[k] == '"' || in[k] == '\'') {
            from = k + 1;
            to = quotedEnd(in, from, in.substr(k, 1));
        } else if (in[k] == '\\' && k + 1 < in.size() && in[k + 1] == '"') {
            from = k + 2;
            to = quotedEnd(in, from, "\\\"");
        } else if (in[k] == '{' && sep == '=') {  // ODBC braces: PWD={a;b}, "}}" inside
            from = k + 1;
            to = from;
            while (to < in.size() && !(in[to] == '}' && (to + 1 >= in.size() || in[to + 1] != '}'))) {
                to += in[to] == '}' ? 2 : 1;
            }
            to = std::min(to, in.size());
        } else if (in[k] == '{' || in[k] == '[') {  // a JSON value of any shape
            from = k;
            to = valueEnd(in, k);
        } else {
            to = plainEnd(in, k, sep);
        }
        if (to <= from) continue;
        out.append(in.substr(pos, from - pos));
        out += "***";
        pos = to;
        i = to;
    }
    out.append(in.substr(pos));
    return out;
}

// Each occurrence of a known secret, longest first, written as it is and as
// inside a JSON text.
std::string maskKnown(std::string s, std::vector<std::string> known) {
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : known) {
        if (secret.size() < kMinKnownSecret) continue;
        std::string quoted = json::write(json::Value(secret));
        for (const std::string& needle : {secret, quoted.substr(1, quoted.size() - 2)}) {
            for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 3)) {
                s.replace(p, needle.size(), "***");
            }
        }
    }
    return s;
}

// The connection secrets inside each text of a JSON document: every string
// is read, masked as a message and written back when that changed it, so
// that escapes inside a text neither hide a secret nor end it early.
std::string maskInsideTexts(std::string_view in) {
    std::string out;
    size_t pos = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '"') continue;
        size_t close = closingQuote(in, i + 1);
        if (close == std::string_view::npos) break;
        auto text = json::parse(in.substr(i, close + 1 - i));
        if (text && text->is_string()) {
            const std::string& plain = text->get_ref<const std::string&>();
            std::string masked = redactConnectionSecrets(plain);
            if (masked != plain) {
                out.append(in.substr(pos, i - pos));
                out += json::write(json::Value(masked));
                pos = close + 1;
            }
        }
        i = close;
    }
    out.append(in.substr(pos));
    return out;
}

void textLeaves(const json::Value& v, std::vector<std::string>& out) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v) textLeaves(e, out);
    }
}

// The secrets a JSON document carries: the text values of session members
// ("password", "otp", tokens) and of the kind table's secret members, in any
// shape, and the values of items marked secret.
void collectSent(const json::Value& v, std::vector<std::string>& out) {
    if (kinds::isSecretItem(v)) {
        if (const json::Value* value = json::member(v, "value"); value && value->is_string()) {
            out.push_back(value->get<std::string>());
        }
    }
    if (v.is_object()) {
        auto names = kinds::secretMemberNames();
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool secret = std::find(std::begin(kSessionKeys), std::end(kSessionKeys), it.key()) != std::end(kSessionKeys) ||
                          std::any_of(names.begin(), names.end(), [&](const auto& m) { return m.path == it.key(); });
            if (secret && it.value().is_string()) out.push_back(it.value().get<std::string>());
            if (secret && !it.value().is_string()) textLeaves(it.value(), out);
        }
    }
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v) collectSent(e, out);
    }
}

}  // namespace

std::string redactConnectionSecrets(std::string_view text) {
    return maskKeyValuePasswords(maskURLPasswords(text));
}

std::string redactConnectionSecrets(std::string_view text, const std::vector<std::string>& known) {
    return redactConnectionSecrets(maskKnown(std::string(text), known));
}

std::vector<std::string> sentSecrets(std::string_view body) {
    std::vector<std::string> out;
    auto parsed = json::parse(body);
    if (parsed) collectSent(*parsed, out);
    return out;
}

std::string redactSensitive(std::string_view text, const std::vector<std::string>& known) {
    std::string s(text);
    for (std::string_view key : kSessionKeys) s = maskMember(s, key, false);
    // The secret members of resources (a credential's passwords, connection
    // string and secure fields), whole when they may hold a secret in any shape.
    for (const auto& m : kinds::secretMemberNames()) {
        bool masked = std::find(std::begin(kSessionKeys), std::end(kSessionKeys), m.path) != std::end(kSessionKeys);
        if (!m.anyShape && masked) continue;
        s = maskMember(s, m.path, m.anyShape);
    }
    s = maskKnown(maskSecretVariables(std::move(s)), known);
    // Inside a JSON answer, each text is read as a message; other answers
    // (an HTML page) are one.
    if (json::parse(s)) return maskInsideTexts(s);
    return redactConnectionSecrets(s);
}

}  // namespace kivo::api
