/*
 * Escapes text for the terminal and writes a command's output to its two streams. escapedLines and
 * escapedCode share escapedExcept and differ only in the characters they let through. For
 * outcomes, imperative chooses by json_ between one JSON document and rendered text, and dryRun
 * fills in an outcome and hands it to imperative.
 */
#include "cli/funnel.hpp"

#include "core/text.hpp"

namespace kivo::cli {

json::Value escapedTexts(const json::Value& v) {
    if (v.is_string()) return text::escapeControls(v.get_ref<const std::string&>());
    if (v.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& e : v) out.push_back(escapedTexts(e));
        return out;
    }
    if (v.is_object()) {
        json::Value out = json::Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[text::escapeControls(it.key())] = escapedTexts(it.value());
        return out;
    }
    return v;
}

namespace {

// s escaped for the terminal except for the characters in kept.
std::string escapedExcept(std::string_view s, std::string_view kept) {
    if (text::printableExcept(s, kept)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (;;) {
        // Each turn escapes the piece up to the next kept character, then copies that character as
        // it is. With line feeds kept, "a\nb" adds a, the line feed, then b, where no kept
        // character remains and the loop returns.
        size_t at = s.find_first_of(kept);
        out += text::escapeControls(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        out += s[at];
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::string escapedLines(std::string_view s) { return escapedExcept(s, "\n"); }

void Output::lines(std::string_view s) const {
    if (text::printableExcept(s, "\n")) return write(out_, s);
    write(out_, escapedLines(s));
}

std::string escapedCode(std::string_view s) { return escapedExcept(s, "\n\t"); }

void Output::write(std::FILE* f, std::string_view s) {
    if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

void Output::flush() const {
    std::fflush(out_);
    std::fflush(err_);
}

void Output::writeJSON(const json::Value& v) const { cli::writeJSON(out_, v); }
void Output::writeJSON(const json::Record& v) const { cli::writeJSON(out_, v); }

void Output::envelope(const std::string& command, const std::optional<resourceOutputRef>& resource,
                      const std::optional<json::Record>& data) const {
    json::Record env;
    env["schemaVersion"] = 1;
    env["command"] = command;
    if (resource) env["resource"] = resource->toJSON();
    if (data) env["data"] = *data;
    writeJSON(env);
}

void Output::imperative(const imperativeOutput& o) const {
    if (json_) {
        writeJSON(o.toJSON());
        return;
    }
    std::string err;
    std::string out = renderHumanImperative(o, err);
    write(out_, out);
    if (!err.empty()) {
        // Standard output is flushed first, so that on a terminal the outcome's text comes before
        // its error block.
        std::fflush(out_);
        write(err_, err);
    }
}

void Output::dryRun(const std::string& command, const resourceOutputRef& resource, const json::Value& details) const {
    imperativeOutput o{.command = command, .status = "dry-run", .exitCode = 0, .resource = resource};
    // Details that are not an object, null included, are left out of the outcome.
    if (details.is_object()) o.details = details;
    imperative(o);
}

}  // namespace kivo::cli
