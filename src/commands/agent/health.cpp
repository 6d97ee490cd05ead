// kivo agent health: an agent's health pulse over the last day (uptime,
// memory, jobs, an availability timeline and a memory sparkline), or its
// full metric series for other ranges.
#include <algorithm>
#include <cmath>
#include <memory>

#include "cli/client.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "commands/agent/agent.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Shows either the 24-hour pulse of an agent or its full metric series, each from its own
// endpoint. The command callback picks the endpoint from the options, then prints the pulse as a
// text report or as a rebuilt JSON record, while the series is written as JSON in every format.
// Report and record read the answer through the same small accessors, so a missing or mistyped
// member turns into null, zero or a dash instead of an error. The sparkline points are also
// extracted once for both, which keeps the two views in agreement.
const char* const kHealthLongHelp =
    "Show the agent's health pulse over the last 24 hours: uptime, current\n"
    "memory, active jobs and queue, an availability timeline of 48 cells of\n"
    "30 minutes each (OK, degraded, offline) and a memory sparkline. The\n"
    "server computes the pulse from its own records, so it works while the\n"
    "agent is offline.\n"
    "\n"
    "--full, or a --range other than 24h, fetches the full metric series\n"
    "instead (JSON, whatever the format); --mac narrows it to one replica.\n"
    "\n"
    "Text on a terminal, JSON when piped; the JSON carries the per-bucket\n"
    "timeline with times in epoch seconds.\n"
    "\n"
    "Examples:\n"
    "  kivo agent health agent:61\n"
    "  kivo agent health agent:61 --range 7d\n"
    "  kivo agent health agent:61 --full --mac 00:1a:2b:3c:4d:5e";

// The defaults select the pulse. The mac value is read just for the metrics request.
struct HealthOptions {
    std::string range = "24h";
    bool full = false;
    std::string mac;
};

// A static null lets at return a reference even when there is no member to refer to.
const json::Value& nullValue() {
    static const json::Value v;
    return v;
}

// Accepting a non-object makes lookups chainable: at(cur, "online") works even when cur is itself
// the shared null. The result points into obj or at that null, so obj must outlive it.
const json::Value& at(const json::Value& obj, const char* key) {
    const json::Value* v = obj.is_object() ? json::member(obj, key) : nullptr;
    return v ? *v : nullValue();
}

// nullopt keeps "no number" apart from a real 0. Integers beyond 2^53 may lose precision as
// doubles.
std::optional<double> numberOf(const json::Value& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// An unknown value stays null in the JSON, so a reader can tell it from a measured 0.
json::Record numberOrNull(const json::Value& v) {
    if (auto d = numberOf(v)) return *d;
    return nullptr;
}

std::vector<std::pair<double, double>> sparkPoints(const json::Value& pulse) {
    std::vector<std::pair<double, double>> points;
    const json::Value& spark = at(pulse, "memSparkline");
    if (!spark.is_array()) return points;
    for (const auto& p : spark) {
        // Entries with fewer than two elements are skipped, while a non-number inside a pair
        // counts as 0: [[10,5],[20],[30,null]] gives (10,5) and (30,0).
        if (!p.is_array() || p.size() < 2) continue;
        points.emplace_back(numberOf(p[0]).value_or(0), numberOf(p[1]).value_or(0));
    }
    return points;
}

// The pulse in its declared member order; empty lists are null.
json::Record pulseRecord(const json::Value& pulse) {
    json::Record buckets = nullptr;
    if (const json::Value& b = at(pulse, "buckets"); b.is_array() && !b.empty()) {
        buckets = json::Record::array();
        for (const auto& e : b) {
            const json::Value& ts = at(e, "ts");
            json::Record item;
            // The timestamp does not go through numberOf, which would force it into a double; a
            // missing one becomes 0.
            item["ts"] = ts.is_number() ? json::toRecord(ts) : json::Record(0);
            item["state"] = json::stringMember(e, "state");
            buckets.push_back(item);
        }
    }
    const json::Value& cur = at(pulse, "current");
    json::Record current;
    // The type is tested first, so an absent or non-boolean member reads as offline.
    current["online"] = at(cur, "online").is_boolean() && at(cur, "online").get<bool>();
    for (const char* k : {"usedMemoryBytes", "memoryLimitBytes", "activeJobs", "queuedJobs"}) {
        current[k] = numberOrNull(at(cur, k));
    }
    json::Record spark = nullptr;
    auto points = sparkPoints(pulse);
    // The record is built from the filtered points, so entries sparkPoints skipped do not appear
    // here either.
    if (!points.empty()) {
        spark = json::Record::array();
        for (const auto& [t, v] : points) spark.push_back(json::Record::array({t, v}));
    }
    // The order of these assignments is the member order of the printed object.
    json::Record out;
    out["buckets"] = buckets;
    out["uptimePct"] = numberOf(at(pulse, "uptimePct")).value_or(0);
    out["current"] = current;
    out["memSparkline"] = spark;
    return out;
}

// A JSON document on standard output. Outside JSON output it may reach a
// terminal, so what the JSON writer leaves as it is (C1 controls, bidi
// marks) is escaped too, line by line, in a form that is still JSON.
void putJSON(const Output& out, const std::string& doc, bool asText) {
    if (!asText) {
        out.text(doc + "\n");
        return;
    }
    // JSON strings hold their line breaks escaped, so splitting at newlines cuts between lines of
    // layout and never inside a string. The newline printed is part of the format, outside the
    // escaped argument.
    for (const auto& line : text::split(doc, '\n')) out.print("{}\n", line);
}

Status runAgentHealth(Invocation& inv, const HealthOptions& o) {
    auto ref = inv.ref(inv.arg(0), "agent", "health");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    const Output& out = inv.out();
    std::string format = effectiveFormat("text", "json");
    // Any format other than json and ndjson is treated as text.
    bool asText = format != "json" && format != "ndjson";
    json::Value answer;
    // An empty range counts as the default and stays on the pulse. --range 7d goes to the metrics,
    // and so does --full with the range left at 24h.
    if (!o.full && (o.range.empty() || o.range == "24h")) {
        auto r = (*client)->Send(
            {}, {.method = "GET", .path = fmt::format("/agent/{}/health", ref->ID), .dest = &answer});
        if (!r) return fail(classifyAPIErr(r.error(), "agent health " + ref->String()));
        // This refers into answer, which must stay unchanged while pulse is in use. Without a data
        // member it is null, and the output falls back to dashes, nulls and zeros.
        const json::Value& pulse = at(answer, "data");
        if (asText) {
            out.text(renderHealthReport(ref->ID, pulse, useGlyphs()));
        } else {
            // The record is rebuilt, not passed through, so a new server member shows up in the
            // JSON only once pulseRecord copies it.
            out.text(json::write(pulseRecord(pulse), json::pretty()) + "\n");
        }
        return {};
    }
    api::Query q;
    if (!o.range.empty()) q["range"] = {o.range};
    if (!o.mac.empty()) q["mac"] = {o.mac};
    auto r = (*client)->Send(
        {}, {.method = "GET", .path = fmt::format("/agent/{}/metrics", ref->ID), .query = q, .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), "agent metrics " + ref->String()));
    putJSON(out, json::write(at(answer, "data"), json::pretty()), asText);
    return {};
}

}  // namespace

// Draws one cell per state. Whatever is neither "up" nor "degraded", an unknown or empty state
// included, is drawn as offline.
std::string renderTimeline(const std::vector<std::string>& states, bool glyphs) {
    std::string out;
    for (const auto& s : states) {
        if (s == "up") {
            out += glyphs ? "\x1b[32m█\x1b[0m" : "|";
        } else if (s == "degraded") {
            out += glyphs ? "\x1b[33m▓\x1b[0m" : ":";
        } else {
            out += glyphs ? "\x1b[90m░\x1b[0m" : ".";
        }
    }
    return out;
}

std::string renderSparkline(const std::vector<std::pair<double, double>>& points) {
    if (points.empty()) return {};
    double lo = points.front().second, hi = points.front().second;
    for (const auto& p : points) {
        lo = std::min(lo, p.second);
        hi = std::max(hi, p.second);
    }
    // Where the span overflows (1e308 - -1e308), halves of the values keep
    // every difference finite; the quotient is the same.
    bool halve = !std::isfinite(hi - lo);
    // With values -1e308 and 1e308 the base becomes -5e307 and the span 1e308, so the highest
    // point still scales to 7.
    double base = halve ? lo / 2 : lo, span = halve ? hi / 2 - lo / 2 : hi - lo;
    std::string out;
    for (const auto& p : points) {
        int level = 0;
        // A flat series has a span of 0; skipping the division leaves each point at the lowest
        // block.
        if (hi != lo) {
            // Maps lo to 0 and hi to 7. For 10, 15 and 20 the middle value gives 5 / 10 * 7 = 3.5,
            // which is cut to level 3.
            double scaled = ((halve ? p.second / 2 : p.second) - base) / span * 7;
            // The limits are tested before the cast, so a result rounded past either end, or one
            // that is not a number, still gives a level from 0 to 7.
            level = scaled >= 7 ? 7 : (scaled > 0 ? static_cast<int>(scaled) : 0);
        }
        // U+2581 is the lowest of eight consecutive block characters, and level 7 reaches the full
        // block U+2588.
        text::appendRune(out, 0x2581 + static_cast<std::uint32_t>(level));
    }
    return out;
}

std::string humanMemBytes(double bytes) {
    if (bytes < 1024) return fmt::format("{:.0f} B", bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double v = bytes / 1024;
    size_t u = 0;
    // 1048576 bytes enters as 1024 KB and leaves as "1.0 MB". The index test stops at the last
    // unit, so 2048 PB is printed as "2048.0 PB".
    while (v >= 1024 && u + 1 < std::size(units)) {
        v /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, units[u]);
}

std::string renderHealthReport(std::int64_t agentID, const json::Value& pulse, bool glyphs) {
    const json::Value& cur = at(pulse, "current");
    bool online = at(cur, "online").is_boolean() && at(cur, "online").get<bool>();
    // The renderer runs only when there is a number: an absent job count prints a dash, a count of
    // 0 prints "0".
    auto orDash = [](std::optional<double> v, auto render) { return v ? render(*v) : std::string("—"); };
    auto jobs = [](double v) { return fmt::format("{:.0f}", v); };
    std::vector<std::string> states;
    if (const json::Value& b = at(pulse, "buckets"); b.is_array()) {
        for (const auto& e : b) states.push_back(json::stringMember(e, "state"));
    }
    std::string out = fmt::format("agent:{} — {}\n", agentID, online ? "online" : "offline");
    out += fmt::format("  Uptime (24h)  {:.1f}%\n", numberOf(at(pulse, "uptimePct")).value_or(0));
    out += fmt::format("  Memória       {}\n", orDash(numberOf(at(cur, "usedMemoryBytes")), humanMemBytes));
    out += fmt::format("  Jobs ativos   {}\n", orDash(numberOf(at(cur, "activeJobs")), jobs));
    out += fmt::format("  Fila          {}\n", orDash(numberOf(at(cur, "queuedJobs")), jobs));
    // The cells follow the order of the buckets as received; nothing sorts them here, so the
    // labels rely on the server sending the oldest first.
    out += fmt::format("  24h atrás {} agora\n", renderTimeline(states, glyphs));
    // The legend is drawn by renderTimeline itself, so its symbols and colours follow those of the
    // timeline.
    out += fmt::format("            OK={} Degradado={} Offline={}\n", renderTimeline({"up"}, glyphs),
                       renderTimeline({"degraded"}, glyphs), renderTimeline({"offline"}, glyphs));
    std::string spark = renderSparkline(sparkPoints(pulse));
    // With no usable points the line is left out entirely.
    if (!spark.empty()) out += fmt::format("  Memória 24h   {}\n", spark);
    return out;
}

// The parsed values live in a shared object whose pointer the callback captures, so they outlast
// this function.
void registerAgentHealthCommand(Command& agent) {
    auto o = std::make_shared<HealthOptions>();
    Command& c =
        addCommand(agent,
                   {.use = "health <agent:id>",
                    .shortHelp = "Show the agent's 24h health pulse (uptime, memory, jobs, queue, timeline)",
                    .longHelp = kHealthLongHelp,
                    .minArgs = 1,
                    .maxArgs = 1},
                   [o](Invocation& inv) { return runAgentHealth(inv, *o); });
    // Capturing the default makes the help show the 24h already stored in the options.
    c.app->addOption("--range", o->range, "time range: 1h|6h|24h|7d|30d")->captureDefaultStr();
    c.app->addFlag("--full", o->full, "fetch the full time series instead of the 24h pulse");
    c.app->addOption("--mac", o->mac, "with --full: filter to one replica MAC");
}

}  // namespace kivo::cli
