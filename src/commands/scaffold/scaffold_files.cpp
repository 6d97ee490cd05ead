// The embedded template files: lookup by kind and variant, the variants of a
// kind, and the tagline of a file.
#include <algorithm>

#include "commands/scaffold/scaffold.hpp"
#include "core/embedded.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Finds embedded YAML templates by file name and derives a one-line description from their leading
// comments. The name is the only index: readScaffoldFile builds it from kind and variant, and
// variantsFor takes it apart again. File contents are handed out as views, while variant entries
// own their strings. For a description, each leading comment line goes through taglineOf and
// firstClause until one yields text. Nothing is cached, so every lookup walks the embedded list
// again.
constexpr size_t kMaxLine = 64 * 1024;

std::optional<std::string_view> embeddedFile(std::string_view name) {
    for (const auto& f : embedded::scaffolds()) {
        if (f.path == name) return f.bytes;
    }
    return std::nullopt;
}

std::string cutPrefix(std::string s, std::string_view prefix) {
    if (s.starts_with(prefix)) s.erase(0, prefix.size());
    return s;
}

// The tagline candidate of one comment line's text (after "#" and trimming),
// or empty when the line is to be skipped.
std::string taglineOf(std::string s) {
    if (s.starts_with("===") && s.ends_with("===")) return {};
    if (s.starts_with("Paste under") || s.starts_with("Output is already") || s.starts_with("—")) return {};
    // "Kivo " must go first so that the longer prefixes stand at the start. "Kivo Flow Template —
    // Full ETL (kivo scaffold flow python)" loses both prefixes, then the trailing command hint,
    // and leaves "Full ETL".
    s = cutPrefix(std::move(s), "Kivo ");
    for (std::string_view p : {"Flow Template — ", "Widget Template — ", "Application Template — ",
                               "Schedule Template", "Expression Pattern — "}) {
        s = cutPrefix(std::move(s), p);
    }
    auto at = s.rfind(" (kivo scaffold ");
    if (at != std::string::npos && at > 0) s.resize(at);
    if (s.ends_with(".")) s.pop_back();
    // Empty sends the caller on to the next comment line.
    if (s.empty()) return {};
    return firstClause(s, 60);
}

}  // namespace

std::string firstClause(std::string_view text, size_t limit) {
    auto stop = text.find(". ");
    if (stop != std::string_view::npos && stop > 0 && stop < limit) return std::string(text.substr(0, stop));
    if (text.size() <= limit) return std::string(text);
    std::string_view head = text.substr(0, limit);
    auto cut = head.find_last_of(" ,;");
    if (cut == std::string_view::npos || cut == 0) return std::string(head);
    // Trailing separators are dropped so the ellipsis follows a word. With limit 9, "alpha, beta
    // gamma" has the head "alpha, be", is cut at the blank to "alpha," and becomes "alpha…".
    // Limits count bytes.
    std::string_view kept = head.substr(0, cut);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == ',' || kept.back() == ';')) kept.remove_suffix(1);
    return std::string(kept) + "…";
}

std::string readScaffoldDescription(std::string_view fileBytes) {
    size_t pos = 0;
    while (pos < fileBytes.size()) {
        size_t nl = fileBytes.find('\n', pos);
        std::string_view line = fileBytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Moves on before the line is examined, so each continue below makes progress.
        pos = nl == std::string_view::npos ? fileBytes.size() : nl + 1;
        // A line too long to read ends the search, as a failed read would.
        if (line.size() > kMaxLine) return {};
        std::string t = text::trimSpace(line);
        if (t.empty()) continue;
        // The first line of real YAML ends the search, so comments deeper in the body never become
        // the tagline.
        if (!t.starts_with("#")) return {};
        t = text::trimSpace(std::string_view(t).substr(1));
        if (t.empty()) continue;
        std::string tagline = taglineOf(std::move(t));
        if (!tagline.empty()) return tagline;
    }
    return {};
}

std::optional<std::string_view> readScaffoldFile(std::string_view kind, std::string_view variant) {
    std::string name = variant.empty() ? fmt::format("{}.yaml", kind) : fmt::format("{}.{}.yaml", kind, variant);
    // An exact match wins over one that differs in case. The second pass lets "widget.Kpi.yaml"
    // find "widget.kpi.yaml".
    if (auto f = embeddedFile(name)) return f;
    if (variant.empty()) return std::nullopt;
    std::string want = text::toLowerASCII(name);
    for (const auto& f : embedded::scaffolds()) {
        if (text::toLowerASCII(f.path) == want) return f.bytes;
    }
    return std::nullopt;
}

std::vector<scaffoldEntry> variantsFor(std::string_view kind) {
    std::vector<scaffoldEntry> out;
    std::string prefix = std::string(kind) + ".";
    std::string base = std::string(kind) + ".yaml";
    for (const auto& f : embedded::scaffolds()) {
        std::string_view name = f.path;
        if (name == base || !name.starts_with(prefix) || !name.ends_with(".yaml")) continue;
        // Requires a non-empty variant and protects the subtraction below. In "flow.yaml" the
        // prefix "flow." and the suffix ".yaml" share the dot, so 9 - 5 - 5 would wrap around.
        // "flow.python.yaml" gives 16 - 5 - 5 = 6, "python".
        if (name.size() <= prefix.size() + 5) continue;
        std::string_view variant = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        out.push_back({.kind = std::string(kind),
                       .variant = std::string(variant),
                       .description = readScaffoldDescription(f.bytes),
                       .filename = std::string(name)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.variant < b.variant; });
    return out;
}

}  // namespace kivo::cli
