#pragma once
// Output for people and programs: the two JSON envelopes, format and
// terminal tests, glyphs with ASCII fallbacks, and the text rendering of a
// write result (reference blocks, field diff, warnings, error block).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "fielddiff/fielddiff.hpp"

namespace kivo::cli {

struct resourceOutputRef {
    std::string kind;
    std::int64_t id = 0;
    std::string path;  // WORKING path; omitted when empty

    std::string text() const;  // "flow:9" or "flow:9  (flows/x--9.yaml)"
    json::Record toJSON() const;
    bool operator==(const resourceOutputRef&) const = default;
};

resourceOutputRef resourceRefOf(std::string kind, std::int64_t id);

json::Record outputErrorJSON(const OutputError& e);

struct imperativeOutput {
    std::string command;
    std::string status;
    int exitCode = 0;
    std::optional<resourceOutputRef> resource;
    std::vector<resourceOutputRef> affected;
    std::vector<resourceOutputRef> removed;
    std::vector<resourceOutputRef> created;
    std::vector<resourceOutputRef> modified;
    std::optional<fielddiff::Result> fieldDiff;
    std::vector<json::Value> warnings;
    std::optional<OutputError> error;
    json::Value details = json::Value::object();

    json::Record toJSON() const;
};

// Format and terminal tests.
bool asJSON();
bool asYAML();
std::string effectiveFormat(const std::string& onTerminal, const std::string& otherwise);
bool isCharDevice(std::FILE* f);
bool cannotPrompt();
bool useGlyphs();
std::string glyph(const std::string& unicode, const std::string& ascii);

// Writers.
void writeJSON(std::FILE* out, const json::Record& v);
void writeJSON(std::FILE* out, const json::Value& v);

// The output references of the engine's list of touched {kind, id, path}.
template <class TouchedList>
std::vector<resourceOutputRef> outputRefsOf(const TouchedList& touched) {
    std::vector<resourceOutputRef> out;
    for (const auto& t : touched) out.push_back({t.kind, t.id, t.path});
    return out;
}

// Text rendering; the render* forms give the text instead of printing it.
std::string renderHumanImperative(const imperativeOutput& o, std::string& errText);
std::string printRefBlock(const std::string& title, std::vector<resourceOutputRef> refs);
std::string writeFieldDiff(const fielddiff::Result& r);
std::string fmtVal(const std::optional<json::Value>& v);
std::string formatWarning(const json::Value& w);

}  // namespace kivo::cli
