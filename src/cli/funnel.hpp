#pragma once
// The output funnel of a command: everything a command shows goes through
// one Output, which knows the streams (replaceable in tests) and the format.
// In text, every value put into a line is escaped for the terminal unless it
// is marked as kivo's own (ours): server names, messages and log lines can
// never drive the terminal. JSON is escaped by the JSON writer.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// Text that is kivo's own (a message, a rendered table of already escaped
// cells): shown as it stands.
struct Ours {
    std::string_view text;
};
inline Ours ours(std::string_view s) { return {s}; }

namespace detail {
inline std::string_view shown(Ours o) { return o.text; }
inline std::string shown(std::string_view s) { return text::escapeControls(s); }
inline std::string shown(const std::string& s) { return text::escapeControls(s); }
inline std::string shown(const char* s) { return text::escapeControls(s); }
template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Ours>)
const T& shown(const T& v) {
    return v;
}
template <class T>
using Shown = std::remove_cvref_t<decltype(shown(std::declval<const std::remove_cvref_t<T>&>()))>;
}  // namespace detail

// The value with every text and member name in it escaped for the terminal,
// for renderers that show a server's document as text.
json::Value escapedTexts(const json::Value& v);
// A text of several lines (a listing, an SQL statement) escaped line by line:
// line feeds stay, so that it keeps its shape.
std::string escapedLines(std::string_view s);
// Code people copy and run (an SQL statement): escaped like escapedLines,
// but tabs stay too, so that what is shown runs as it was sent.
std::string escapedCode(std::string_view s);

class Output {
public:
    Output(std::FILE* out, std::FILE* err, bool json) : out_(out), err_(err), json_(json) {}

    std::FILE* out() const { return out_; }
    std::FILE* err() const { return err_; }
    // The run writes JSON documents (--format json).
    bool json() const { return json_; }

    // A line (or part of one) on standard output; the format is ours, the
    // values are escaped unless wrapped in ours().
    template <class... A>
    void print(fmt::format_string<detail::Shown<A>...> f, const A&... a) const {
        write(out_, fmt::vformat(fmt::string_view(f), fmt::make_format_args(detail::shown(a)...)));
    }
    // The same on the error stream (progress, warnings, prompts' answers).
    template <class... A>
    void note(fmt::format_string<detail::Shown<A>...> f, const A&... a) const {
        write(err_, fmt::vformat(fmt::string_view(f), fmt::make_format_args(detail::shown(a)...)));
    }
    // Text kivo made itself, as it stands (a rendered table whose cells are
    // escaped, a help text, a generated script).
    void text(std::string_view ours) const { write(out_, ours); }
    void noteText(std::string_view ours) const { write(err_, ours); }
    // Bytes the user asked to see as they are (an exported file sent to a
    // pipe): written unescaped on purpose.
    void bytes(std::string_view data) const { write(out_, data); }
    // A text of several lines from outside (a listing), escaped as
    // escapedLines escapes it; written as it is when nothing in it needs to
    // be, without a copy.
    void lines(std::string_view s) const;

    // One JSON document on standard output, indented.
    void writeJSON(const json::Value& v) const;
    void writeJSON(const json::Record& v) const;
    // The envelope {schemaVersion, command, resource?, data?}.
    void envelope(const std::string& command, const std::optional<resourceOutputRef>& resource,
                  const std::optional<json::Record>& data) const;
    // A write's outcome: JSON, or the text blocks (the error block on the
    // error stream).
    void imperative(const imperativeOutput& o) const;
    void dryRun(const std::string& command, const resourceOutputRef& resource, const json::Value& details) const;
    // The success of an imperative write from the engine's result: any type
    // with command, resource {kind, id}, touched {removed, created, modified}
    // lists of {kind, id, path}, and details.
    template <class WriteResult>
    void imperativeSuccess(const WriteResult& r) const {
        imperativeOutput o{.command = r.command,
                           .status = "success",
                           .exitCode = 0,
                           .resource = resourceRefOf(r.resource.kind, r.resource.id),
                           .removed = outputRefsOf(r.touched.removed),
                           .created = outputRefsOf(r.touched.created),
                           .modified = outputRefsOf(r.touched.modified)};
        if (r.details.is_object()) o.details = r.details;
        for (const auto& w : r.touched.warnings) o.warnings.push_back(json::Value{{"message", w}});
        imperative(o);
    }

    void flush() const;

private:
    static void write(std::FILE* f, std::string_view s);
    std::FILE* out_;
    std::FILE* err_;
    bool json_;
};

}  // namespace kivo::cli
