/*
 * Splits, resolves and decodes the URIs that name schemas. resolveUri parses both inputs into
 * Parts, picks each component from the reference or the base, removes dot segments from the path
 * where the reference supplies one, and writes the result back as text. The work is purely
 * textual: nothing is looked up and no input is reported as malformed. Callers split off the
 * fragment before decoding it, so that an escaped "#" does not act as a delimiter.
 */
#include "lint/uri.hpp"

#include <cctype>
#include <optional>

namespace kivo::lint::schema {

namespace {

// An optional tells an absent component from an empty one: "a#" has an empty fragment and "a" has
// none, and compose writes the delimiter back only for the first.
struct Parts {
    std::optional<std::string> scheme, authority, query, fragment;
    std::string path;
};

Parts parse(std::string_view s) {
    Parts p;
    // The fragment is cut first and the query second, so a "?", ":" or "/" inside them is not
    // mistaken for a delimiter of the earlier components.
    if (auto h = s.find('#'); h != std::string_view::npos) {
        p.fragment = std::string(s.substr(h + 1));
        s = s.substr(0, h);
    }
    if (auto q = s.find('?'); q != std::string_view::npos) {
        p.query = std::string(s.substr(q + 1));
        s = s.substr(0, q);
    }
    // A scheme is letters, digits, "+", "-", "." before the first ":", starting with a letter.
    if (auto c = s.find(':'); c != std::string_view::npos && c > 0) {
        bool ok = std::isalpha(static_cast<unsigned char>(s[0])) != 0;
        for (size_t i = 1; i < c && ok; ++i) {
            char ch = s[i];
            ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.';
        }
        if (ok && s.substr(0, c).find('/') == std::string_view::npos) {
            p.scheme = std::string(s.substr(0, c));
            s = s.substr(c + 1);
        }
    }
    if (s.substr(0, 2) == "//") {
        s = s.substr(2);
        auto slash = s.find('/');
        // "//host/a" gives authority "host" and path "/a"; "//host" leaves the path empty, a case
        // merge handles.
        p.authority = std::string(s.substr(0, slash));
        s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    }
    p.path = std::string(s);
    return p;
}

// Moves segments from input to out and lets ".." take back the last one. For "/a/b/../c", out
// grows to "/a/b", then "/../c" shortens it to "/a" and leaves "/c", giving "/a/c".
std::string removeDotSegments(std::string_view in) {
    std::string input(in), out;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.replace(0, 3, "/");
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // The leading slash of the next segment is kept: "/../c" becomes "/c", and a final
            // "/.." becomes "/" so the result still ends in a slash.
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            auto cut = out.rfind('/');
            // With no segment left to remove, out simply becomes empty, so surplus ".." segments
            // cannot climb above the root.
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // A segment moves together with its leading slash, so the search for the next slash
            // has to start after it.
            size_t start = input[0] == '/' ? 1 : 0;
            auto next = input.find('/', start);
            out += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return out;
}

// Replaces everything after the last slash of the base path: "/s/flow.json" with "shared.json"
// gives "/s/shared.json". A base with an authority but no path needs the slash added, or the name
// would run into the host.
std::string merge(const Parts& base, const std::string& refPath) {
    if (base.authority && base.path.empty()) return "/" + refPath;
    auto slash = base.path.rfind('/');
    if (slash == std::string::npos) return refPath;
    return base.path.substr(0, slash + 1) + refPath;
}

std::string compose(const Parts& p) {
    std::string out;
    if (p.scheme) out += *p.scheme + ":";
    if (p.authority) out += "//" + *p.authority;
    out += p.path;
    if (p.query) out += "?" + *p.query;
    if (p.fragment) out += "#" + *p.fragment;
    return out;
}

}  // namespace

std::string resolveUri(std::string_view base, std::string_view ref) {
    Parts r = parse(ref);
    Parts b = parse(base);
    Parts t;
    // A reference with its own scheme is already absolute, so nothing is taken from the base.
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            // A reference that is only a fragment, such as "#/$defs/x", keeps the path and query
            // of the base and so stays in the same document.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path[0] == '/') {
                    t.path = removeDotSegments(r.path);
                } else {
                    t.path = removeDotSegments(merge(b, r.path));
                }
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
        // The fragment comes from the reference alone; one on the base is dropped.
        t.fragment = r.fragment;
    }
    return compose(t);
}

std::pair<std::string, std::string> splitFragment(std::string_view uri) {
    auto h = uri.find('#');
    if (h == std::string_view::npos) return {std::string(uri), ""};
    return {std::string(uri.substr(0, h)), std::string(uri.substr(h + 1))};
}

std::string percentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the "%", so a "%2" at the end is copied unchanged,
        // as is "%zz"; "%2Fa" becomes "/a".
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace kivo::lint::schema
