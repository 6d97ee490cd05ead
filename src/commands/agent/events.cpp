// kivo agent events: an agent's problem schedule-events (missed, late,
// failed or crashed runs), filtered locally and shown as a table, JSON,
// NDJSON or TSV.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "cli/client.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "commands/agent/agent.hpp"
#include "core/exit.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "sync/execlogs.hpp"
#include "sync/flowtext.hpp"

namespace kivo::cli {

namespace {

// Fetches the events of one agent with a single GET, keeps those the options ask for and prints
// them in one of four formats. The command callback splits the status list into its options,
// decodes each element of the answer's data array, filters the result and writes what is left.
// JSON, NDJSON and TSV are built from the raw value kept in each event, while the table uses the
// decoded fields. Registration shares its option objects with the callback, so argument parsing
// has to fill them before the callback runs.
std::string upperASCII(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// No window is sent when --window is blank, so the 48 hours promised here rest on the server's
// default.
const char* const kEventsLongHelp =
    "List problem schedule-events for an agent: runs that were missed, late,\n"
    "failed (error) or crashed.\n"
    "\n"
    "By default only open events (still needing attention) of the last 48 hours\n"
    "are shown. Widen the view with:\n"
    "  --window        the server-side window: hours, or Nh/Nd/Nw\n"
    "  --recovered     also self-healed (recovered) events\n"
    "  --acknowledged  also acknowledged events\n"
    "  --all           every event the server returned\n"
    "Narrow it with --status (comma list) and --since/--until (ISO-8601 or\n"
    "24h/7d/2w, on the expected time).\n"
    "\n"
    "Output is a table on a terminal and one JSON object per line when piped\n"
    "(--format json|ndjson|tsv|table decides explicitly).\n"
    "\n"
    "Examples:\n"
    "  kivo agent events agent:61\n"
    "  kivo agent events agent:61 --window 7d --all --status missed,crashed";

// True needs a real JSON boolean: a missing member, 1 or "true" all count as false.
bool boolOf(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

// A failed parse and a parsed but unset time both become nullopt, so callers have a single test
// for "no usable time".
std::optional<timefmt::SysTime> rfc3339(const std::string& s) {
    auto t = timefmt::parse(s);
    if (!t || !t->set) return std::nullopt;
    return t->instant;
}

// These names serve as the header line and as the keys looked up in the raw event, so renaming one
// also changes which member is read. tenantName has no decoded field and comes from the raw event
// alone.
const std::vector<std::string>& tsvColumns() {
    static const std::vector<std::string> cols = {"status",       "name",        "expected", "actualStarted",
                                                  "driftMin",     "acknowledged", "recoveredAt", "forced",
                                                  "tenantName",   "errorMessage"};
    return cols;
}

// The options arrive by value: statuses are added to this copy, and the object shared with the
// registration stays as parsed.
Status runAgentEvents(Invocation& inv, agentEventsOpts o, const std::string& statusList) {
    auto ref = inv.ref(inv.arg(0), "agent", "events");
    if (!ref) return fail(ref.error());
    for (const auto& part : text::split(statusList, ',')) {
        // Trimming after the split lets "missed, crashed" give MISSED and CRASHED. Empty items are
        // dropped, so a list of nothing but commas leaves Status empty, which means no status
        // filter.
        std::string s = text::trimSpace(upperASCII(part));
        if (!s.empty()) o.Status.push_back(s);
    }
    auto client = inv.client();
    if (!client) return fail(client.error());
    api::Query q;
    if (!text::isBlank(o.Window)) q["window"] = {text::trimSpace(o.Window)};
    json::Value answer;
    auto r = (*client)->Send(
        {}, {.method = "GET", .path = fmt::format("/agent/{}/events", ref->ID), .query = q, .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), "agent events " + ref->String()));
    std::vector<agentEvent> events;
    // An answer whose data is missing or not an array counts as zero events and still goes through
    // the normal output, not the error path.
    if (const json::Value* data = json::member(answer, "data"); data && data->is_array()) {
        for (const auto& e : *data) events.push_back(decodeAgentEvent(e));
    }
    // The clock is read once, so relative --since and --until values are measured from the same
    // instant.
    auto shown = filterAgentEvents(events, o, timefmt::now());

    const Output& out = inv.out();
    std::string format = effectiveFormat("table", "ndjson");
    if (format == "json") {
        json::Value list;  // null when empty
        // The first push turns the null value into an array; with no events the document carries a
        // null list.
        for (const auto& e : shown) list.push_back(e.raw);
        out.text(json::write(json::Value{{"lista", list}}, json::pretty()) + "\n");
    } else if (format == "ndjson") {
        for (const auto& e : shown) out.text(json::write(e.raw) + "\n");
    } else if (format == "tsv") {
        out.text(text::join(tsvColumns(), "\t") + "\n");
        for (const auto& e : shown) {
            std::vector<std::string> cells;
            for (const auto& col : tsvColumns()) {
                // Cells are escaped one at a time before the join, which keeps the separating tabs
                // out of the escaping.
                cells.push_back(text::escapeControls(sync::tsvCell(json::member(e.raw, col))));
            }
            out.text(text::join(cells, "\t") + "\n");
        }
    } else {
        out.text(renderEventsTable(ref->ID, shown, useGlyphs()));
    }
    // The stream's error indicator stays set after a failed write, so one check here covers every
    // branch above.
    if (std::ferror(out.out())) return fail(errorf("write output: {}", std::strerror(errno)));
    return {};
}

}  // namespace

agentEvent decodeAgentEvent(const json::Value& v) {
    agentEvent e;
    e.raw = v;
    // Anything but an object yields an event with just raw filled in. It is neither open,
    // recovered nor acknowledged, so --all is needed to see it.
    if (!v.is_object()) return e;
    e.status = json::stringMember(v, "status");
    e.name = json::stringMember(v, "name");
    e.expected = json::stringMember(v, "expected");
    e.actualStarted = json::stringMember(v, "actualStarted");
    // The number keeps its JSON type, which lets fmtDriftMin treat integers and fractions
    // differently; a string such as "5" leaves the field null and prints as a dash.
    if (const json::Value* d = json::member(v, "driftMin"); d && d->is_number()) e.driftMin = *d;
    e.errorMessage = json::stringMember(v, "errorMessage");
    e.acknowledged = boolOf(v, "acknowledged");
    e.forced = boolOf(v, "forced");
    e.recoveredAt = json::stringMember(v, "recoveredAt");
    e.open = boolOf(v, "open");
    return e;
}

std::vector<agentEvent> filterAgentEvents(const std::vector<agentEvent>& events, const agentEventsOpts& o,
                                          timefmt::SysTime now) {
    // A bound whose option is blank stays empty and restricts nothing.
    std::optional<timefmt::SysTime> since, until;
    if (!text::isBlank(o.Since)) {
        if (auto t = sync::parseSinceArg(text::trimSpace(o.Since), now)) since = *t;
    }
    if (!text::isBlank(o.Until)) {
        if (auto t = sync::parseSinceArg(text::trimSpace(o.Until), now)) until = *t;
    }
    std::vector<agentEvent> out;
    for (const auto& e : events) {
        // Open events pass whatever the switches say. A closed event that is both recovered and
        // acknowledged needs just one of the two switches.
        bool visible = e.open || o.All || (o.Recovered && !e.recoveredAt.empty()) || (o.Acknowledged && e.acknowledged);
        if (!visible) continue;
        if (!o.Status.empty()) {
            bool match = false;
            // One matching status is enough, and case is ignored because the server's spelling was
            // not upper-cased on decoding.
            for (const auto& s : o.Status) match = match || text::equalFoldASCII(s, e.status);
            if (!match) continue;
        }
        if (since || until) {
            // Both bounds are inclusive: an event exactly at since or until is kept. One whose
            // expected time does not parse skips the comparison and stays in the list.
            if (auto t = rfc3339(e.expected)) {
                if (since && *t < *since) continue;
                if (until && *t > *until) continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

std::string fmtShortTS(const std::string& s) {
    auto t = rfc3339(s);
    if (!t) return "—";
    std::time_t secs = static_cast<std::time_t>(timefmt::unixSeconds(*t));
    std::tm local{};
    // localtime_r fails when the year does not fit its result; that prints the same dash as text
    // that is no time.
    if (::localtime_r(&secs, &local) == nullptr) return "—";
    // tm_mon counts from 0, so December is 11 and needs the 1 added.
    return fmt::format("{:02}/{:02} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
}

std::string fmtDriftMin(const json::Value& minutes) {
    if (!minutes.is_number()) return "—";
    std::uint64_t m = 0;
    // Unsigned values are taken directly because they may exceed the int64 maximum that the next
    // branch is limited to.
    if (minutes.is_number_unsigned()) {
        m = minutes.get<std::uint64_t>();
    } else if (auto whole = number::wholeInt64(minutes)) {
        // The sign is dropped into an unsigned value, which has room for the size of the lowest
        // int64.
        m = number::magnitude(*whole);
    } else {
        return json::formatNumber(std::fabs(minutes.get<double>())) + "m";
    }
    // From here on m is whole minutes: 45 gives "45m", 120 gives "2h" and 135 gives "2h 15m".
    if (m < 60) return fmt::format("{}m", m);
    if (m % 60 == 0) return fmt::format("{}h", m / 60);
    return fmt::format("{}h {}m", m / 60, m % 60);
}

// The comparison ignores case, but a status outside the four known ones keeps its own spelling and
// the grey set as default.
std::string colorStatus(const std::string& status, bool glyphs) {
    std::string upper = upperASCII(status);
    std::string label = status;
    std::string color = "\x1b[90m";
    if (upper == "MISSED") {
        label = "Não executado";
        color = "\x1b[31m";
    } else if (upper == "CRASHED") {
        label = "Falha fatal";
        color = "\x1b[31m";
    } else if (upper == "ERROR") {
        label = "Erro";
        color = "\x1b[33m";
    } else if (upper == "LATE") {
        label = "Atrasado";
        color = "\x1b[38;5;214m";
    }
    // A status the server made up is shown as received, escaped.
    std::string padded = text::padRight(text::escapeControls(label), 14);
    // The colour codes go around text that is already padded, so they do not count toward its
    // width and the columns stay aligned.
    return glyphs ? color + padded + "\x1b[0m" : padded;
}

std::string renderEventsTable(std::int64_t agentID, const std::vector<agentEvent>& events, bool glyphs) {
    // The count is that of the events passed in, after filtering; with none, this line is the
    // whole output.
    std::string out = fmt::format("agent:{} — {} evento(s)\n", agentID, events.size());
    for (const auto& e : events) {
        std::string marks;
        if (!e.recoveredAt.empty()) marks += " [recuperado]";
        if (e.acknowledged) marks += " [reconhecido]";
        if (e.forced) marks += " [forçado]";
        // Padding is applied last, so it measures the name as printed, after cutting and escaping.
        out += fmt::format("  {}  {}  {} → {}  drift={}{}\n", colorStatus(e.status, glyphs),
                           text::padRight(text::escapeControls(sync::truncateOneLine(e.name, 28)), 28),
                           fmtShortTS(e.expected), fmtShortTS(e.actualStarted), fmtDriftMin(e.driftMin), marks);
        if (!text::isBlank(e.errorMessage)) {
            out += fmt::format("      {}\n", text::escapeControls(sync::truncateOneLine(e.errorMessage, 100)));
        }
    }
    return out;
}

// The options bind to the strings and flags inside these shared objects, and the callback's
// captured pointers keep them alive after this function returns.
void registerAgentEventsCommand(Command& agent) {
    auto o = std::make_shared<agentEventsOpts>();
    auto status = std::make_shared<std::string>();
    Command& c = addCommand(agent,
                            {.use = "events <agent:id>",
                             .shortHelp = "List problem schedule-events for an agent (missed/late/error/crashed)",
                             .longHelp = kEventsLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o, status](Invocation& inv) { return runAgentEvents(inv, *o, *status); });
    c.app->addOption("--window", o->Window, "time window: hours int or Nh/Nd/Nw (default 48h)");
    c.app->addOption("--since", o->Since,
                      "only events with expected time newer than this (ISO-8601 or 24h/7d/2w)");
    c.app->addOption("--until", o->Until, "only events with expected time older than this");
    // The list is bound to a separate string because it is still unsplit text; runAgentEvents
    // turns it into the Status vector.
    c.app->addOption("--status", *status, "comma list of statuses: MISSED,LATE,ERROR,CRASHED");
    c.app->addFlag("--recovered", o->Recovered, "also include self-healed (recovered) events");
    c.app->addFlag("--acknowledged", o->Acknowledged, "also include acknowledged events");
    c.app->addFlag("--all", o->All, "include acknowledged AND recovered events");
}

}  // namespace kivo::cli
