#pragma once
// The agent command group: linking, restarting and migrating agents, and the
// two investigation views (problem events and the health pulse), with the
// pure renderers those views are drawn with.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

// Subcommands, registered in this order under `agent`.
void registerAgentLinkCommand(Command& agent);
void registerAgentRestartCommand(Command& agent);
void registerAgentMigrateCommand(Command& agent);
void registerAgentEventsCommand(Command& agent);
void registerAgentHealthCommand(Command& agent);

// A comma-separated list of positive ids, order and duplicates kept; empty
// text gives an empty list. Error: "invalid id %q (need positive integer)".
Result<std::vector<std::int64_t>> parseIDList(const std::string& text);

// One problem event of an agent, as the server sends it.
struct agentEvent {
    json::Value raw;  // the event as received (written back unchanged)
    std::string status;
    std::string name;
    std::string expected;
    std::string actualStarted;
    json::Value driftMin;  // minutes as the server sent them; null when absent or not a number
    std::string errorMessage;
    bool acknowledged = false;
    bool forced = false;
    std::string recoveredAt;
    bool open = false;
};

agentEvent decodeAgentEvent(const json::Value& v);

struct agentEventsOpts {
    std::string Window;
    std::string Since;
    std::string Until;
    std::vector<std::string> Status;  // upper-cased, blanks dropped
    bool Recovered = false;
    bool Acknowledged = false;
    bool All = false;
};

// The events the options keep, in the server's order.
std::vector<agentEvent> filterAgentEvents(const std::vector<agentEvent>& events, const agentEventsOpts& o,
                                          timefmt::SysTime now);

// Renderers of the events table; the server's names, statuses and messages
// are escaped for the terminal.
std::string fmtShortTS(const std::string& rfc3339);  // "31/12 23:05" in local time, else "—"
// The drift's size in minutes, hours or both; a drift no 64-bit integer
// holds is shown as given, in minutes.
std::string fmtDriftMin(const json::Value& minutes);
std::string colorStatus(const std::string& status, bool glyphs);
std::string renderEventsTable(std::int64_t agentID, const std::vector<agentEvent>& events, bool glyphs);

// Renderers of the health pulse.
std::string renderTimeline(const std::vector<std::string>& states, bool glyphs);
std::string renderSparkline(const std::vector<std::pair<double, double>>& points);
std::string humanMemBytes(double bytes);
// The text report of a pulse answer's data.
std::string renderHealthReport(std::int64_t agentID, const json::Value& pulse, bool glyphs);

}  // namespace kivo::cli
