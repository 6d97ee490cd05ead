// kivo info agent: every agent of the tenant with a one-line health summary.
#include <algorithm>

#include "cli/kvtable.hpp"
#include "cli/output.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "sync/listrows.hpp"

namespace kivo::cli {

namespace {

// Builds one summary line per agent and prints the lines as a JSON list or a text table.
// runInfoAgentAggregate lists the agents, then calls summarise for each in turn, which requests
// that agent's info and adds up the figures of its instances in an agentLine. A failed listing
// ends the command, but a failed info request only marks its own line as unknown. That mark has to
// be respected when reading a line, because its counters are then still at their zero defaults.
struct agentLine {
    std::int64_t id = 0;
    std::string name;
    bool online = false;
    std::int64_t instances = 0;
    std::int64_t executing = 0;
    std::int64_t queued = 0;
    std::int64_t triggers = 0;
    // Milliseconds since the Unix epoch; 0 means that no time was obtained.
    std::int64_t lastSeenMs = 0;
    bool unknown = false;

    // The last two keys are optional: last_seen_ms is left out when it is 0, and unknown appears
    // only when true.
    json::Record toJSON() const {
        json::Record r;
        r["id"] = id;
        r["name"] = name;
        r["online"] = online;
        r["instances"] = instances;
        r["executing"] = executing;
        r["queued"] = queued;
        r["triggers"] = triggers;
        if (lastSeenMs != 0) r["last_seen_ms"] = lastSeenMs;
        if (unknown) r["unknown"] = true;
        return r;
    }
};

// The status holds lists of work rather than counts, so the length is the figure wanted; a missing
// or non-array value counts as 0.
std::int64_t listLen(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_array() ? static_cast<std::int64_t>(v->size()) : 0;
}

agentLine summarise(const api::Client& client, const sync::listRow& row) {
    agentLine line{.id = row.id, .name = row.nome};
    json::Value answer;
    auto r = client.Send({}, {.method = "GET", .path = fmt::format("/agent/{}/info", row.id), .dest = &answer});
    const json::Value* data = r ? json::member(answer, "data") : nullptr;
    if (!data || !data->is_object()) {
        line.unknown = true;
        return line;
    }
    const json::Value* b = json::member(*data, "body");
    const json::Value& body = b && b->is_object() ? *b : *data;
    if (const json::Value* on = json::member(body, "online"); on && on->is_boolean()) line.online = on->get<bool>();
    if (std::string nome = json::stringMember(body, "nome"); !nome.empty()) line.name = nome;
    const json::Value* instances = json::member(body, "instances");
    if (instances && instances->is_array()) {
        line.instances = static_cast<std::int64_t>(instances->size());
        for (const auto& inst : *instances) {
            if (!inst.is_object()) continue;
            // A time no 64-bit count of milliseconds holds is passed over.
            if (const json::Value* seen = json::member(inst, "lastSeen")) {
                line.lastSeenMs = std::max(line.lastSeenMs, number::wholeInt64(*seen).value_or(0));
            }
            const json::Value* st = json::member(inst, "status");
            if (!st || !st->is_object()) continue;
            line.executing += listLen(*st, "Executing");
            line.queued += listLen(*st, "CurrentQueue");
            line.triggers += listLen(*st, "ExecutingTriggers");
        }
    }
    return line;
}

std::string lastSeenText(const agentLine& a) {
    // Without a time, an agent that gave no usable answer is kept apart from one that answered but
    // reported no sighting.
    if (a.lastSeenMs <= 0) return a.unknown ? "(sem resposta)" : "(never)";
    std::time_t secs = static_cast<std::time_t>(a.lastSeenMs / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[16];
    // Shows the UTC time of day without a date, so 45296000 ms prints as 12:34:56Z; the age beside
    // it, taken from the full millisecond value, shows how old it is.
    std::strftime(buf, sizeof buf, "%H:%M:%SZ", &tm);
    auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(timefmt::now().time_since_epoch());
    return fmt::format("{} ({} ago)", buf, humanShortDuration(nowMs - std::chrono::milliseconds(a.lastSeenMs)));
}

// The summary for people; agent names, the server's text, are escaped.
std::string renderAgentSummary(const std::vector<agentLine>& agents) {
    if (agents.empty()) return "No agents in this tenant.\n";
    std::string out = fmt::format("agents ({}):\n", agents.size());
    out += fmt::format("  {:<7} {:<30} {:<7} {:<6} {:<7} {:<6} {}\n", "id", "name", "online", "inst", "running",
                       "queue", "lastSeen");
    for (const auto& a : agents) {
        // Escaped before the length test, so the limit applies to the text that is really printed.
        std::string name = text::escapeControls(a.name);
        if (name.size() > 30) name = name.substr(0, 29) + "…";
        // unknown is tested first, since online is still false on such a line and would otherwise
        // read as "no".
        std::string online = a.unknown ? "?" : (a.online ? "yes" : "no");
        out += fmt::format("  {:<7} {} {:<7} {:<6} {:<7} {:<6} {}\n", a.id, text::padRight(name, 30), online,
                           a.instances, a.executing, a.queued, lastSeenText(a));
    }
    return out;
}

}  // namespace

Status runInfoAgentAggregate(Invocation& inv) {
    auto client = inv.client();
    if (!client) return fail(client.error());
    auto rows = sync::listFromServer({}, **client, "agent", "", 0);
    if (!rows) return fail(rows.error());
    std::vector<agentLine> agents;
    // One request at a time, so the run time grows with the number of agents and the lines keep
    // the listing's order.
    for (const auto& row : *rows) agents.push_back(summarise(**client, row));
    if (inv.out().json()) {
        json::Record list = json::Record::array();
        for (const auto& a : agents) list.push_back(a.toJSON());
        // Id 0 is passed because the envelope covers no single agent. With no agents the data is a
        // default-constructed record instead of the empty array, so consumers must accept both
        // forms.
        inv.out().envelope("info", resourceRefOf("agent", 0), agents.empty() ? json::Record() : list);
        return {};
    }
    inv.out().text(renderAgentSummary(agents));
    return {};
}

}  // namespace kivo::cli
