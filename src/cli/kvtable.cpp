/*
 * Turns JSON values into indented text lines for people. renderKVTable walks any object
 * recursively in the object's own order, while renderAppFull prints chosen members of an app in a
 * fixed order; both use fmtScalar and clonedFromNote, so scalars and clone lineage read the same
 * in each. The functions return the text and print nothing. Apart from the current time, used for
 * the age of an agent's last contact, the output depends on the arguments alone.
 */
#include "cli/kvtable.hpp"

#include <cmath>
#include <ctime>

#include "core/number.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"

namespace kivo::cli {

namespace {

std::string textMember(const json::Value& obj, const char* key) { return json::stringMember(obj, key); }

// A missing member and one that is no list both count as 0.
size_t listLength(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_array() ? v->size() : 0;
}

// Whole seconds only, the rest is cut off: 1700000000999 gives "2023-11-14 22:13:20Z".
std::string utcSeconds(std::int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

// Gives one headline and, when there is a status object, up to two lines indented further below
// it. The identity is the first non-empty one of stableId and macAddress, else "(unknown)".
std::string renderAgentInstance(const std::string& indent, const json::Value& inst) {
    std::string identity = textMember(inst, "stableId");
    if (identity.empty()) identity = textMember(inst, "macAddress");
    if (identity.empty()) identity = "(unknown)";
    std::string line = "- " + identity;
    if (std::string ip = textMember(inst, "ip"); !ip.empty()) line += " @ " + ip;
    if (const json::Value* seen = json::member(inst, "lastSeen"); seen && seen->is_number()) {
        // A time no 64-bit count of milliseconds holds is shown as given.
        auto ms = number::wholeInt64(*seen);
        if (!ms) {
            if (seen->get<double>() > 0) line += "  lastSeen " + json::write(*seen);
        } else if (*ms > 0) {
            // Zero or a negative time adds nothing to the line, as if the agent had never been
            // seen.
            auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(timefmt::now().time_since_epoch());
            line += fmt::format("  lastSeen {} ({} ago)", utcSeconds(*ms),
                                humanShortDuration(nowMs - std::chrono::milliseconds(*ms)));
        }
    }
    std::string out = fmt::format("  {}{}\n", indent, line);
    if (const json::Value* st = json::member(inst, "status"); st && st->is_object()) {
        std::string os = textMember(*st, "OperatingSystem");
        std::string version = textMember(*st, "Version");
        // Left out only when both are empty; if one is known, the other is shown blank.
        if (!os.empty() || !version.empty()) out += fmt::format("  {}    os={}  version={}\n", indent, os, version);
        // Printed for every status object, with 0 for a list that is missing.
        out += fmt::format("  {}    executing={}  queued={}  triggers={}  checking={}\n", indent,
                           listLength(*st, "Executing"), listLength(*st, "CurrentQueue"),
                           listLength(*st, "ExecutingTriggers"), listLength(*st, "CheckingExecutions"));
    }
    return out;
}

// A member's whole number in decimal (as given when no int64 holds it); 0
// when missing.
std::string intOf(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v ? number::wholeText(*v) : "0";
}

// A member as text: missing or null empty, text as it is, others as JSON.
std::string textOf(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    if (!v || v->is_null()) return "";
    if (v->is_string()) return v->get<std::string>();
    return json::write(*v);
}

// Absent, null and non-list members all give nullptr, so callers need a single test before they
// loop.
const json::Value* listMember(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

}  // namespace

std::string fmtScalar(const json::Value& v) {
    if (v.is_null()) return "(null)";
    if (v.is_string()) return v.get<std::string>();
    return json::write(v);
}

// Keeps three cases apart: no member at all means the server did not say, a JSON null means the
// app is no clone, and a value such as 42 gives "42 (this app is a clone of app 42)".
std::string clonedFromNote(const json::Value* v) {
    if (!v) return "not reported by server (older backend, clone lineage unknown)";
    if (v->is_null()) return "null (this app is not a clone)";
    std::string n = number::wholeText(*v);
    return fmt::format("{} (this app is a clone of app {})", n, n);
}

// Milliseconds, seconds and minutes are cut to whole numbers, hours are given to one decimal:
// 59999 gives "59s", 3599999 gives "59m" and 5400000 gives "1.5h". There is no larger unit, so two
// days read "48.0h".
std::string humanShortDuration(std::chrono::milliseconds d) {
    auto ms = std::llabs(d.count());
    if (ms < 1000) return fmt::format("{}ms", ms);
    if (ms < 60'000) return fmt::format("{}s", ms / 1000);
    // Tested before the minutes, which take whatever is left between one minute and one hour.
    if (ms >= 3'600'000) return fmt::format("{:.1f}h", static_cast<double>(ms) / 3'600'000.0);
    return fmt::format("{}m", ms / 60'000);
}

// Anything but an object gives an empty text. The branches go from special to general, so their
// order matters.
std::string renderKVTable(const std::string& indent, const json::Value& obj) {
    std::string out;
    if (!obj.is_object()) return out;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& v = it.value();
        if (v.is_object()) {
            out += fmt::format("  {}{}:\n", indent, key);
            // Two more blanks per level; the callee adds the two leading blanks of each line
            // itself.
            out += renderKVTable(indent + "  ", v);
        } else if (v.is_array() && !v.empty() && key == "instances") {
            out += fmt::format("  {}{}:\n", indent, key);
            for (const auto& inst : v) {
                // Elements that are no objects are skipped without a line.
                if (inst.is_object()) out += renderAgentInstance(indent + "  ", inst);
            }
        } else if (v.is_array()) {
            out += v.empty() ? fmt::format("  {}{}: []\n", indent, key)
                             : fmt::format("  {}{}: {} item(s)\n", indent, key, v.size());
        } else if (key == "cloned_from") {
            out += fmt::format("  {}{} {}\n", indent, text::padRight(key, 20), clonedFromNote(&v));
        } else {
            out += fmt::format("  {}{} {}\n", indent, text::padRight(key, 20), fmtScalar(v));
        }
    }
    return out;
}

// Sections follow one another in a fixed order. The clone note and the tables heading are always
// printed; expressions and relationships appear only when they have entries, and dashboards
// whenever the list exists, even an empty one.
std::string renderAppFull(const json::Value& body) {
    std::string out;
    for (const char* key : {"nome", "_state", "descricao", "icon", "color", "deskId"}) {
        const json::Value* v = json::member(body, key);
        if (!v || v->is_null()) continue;
        std::string shown = fmtScalar(*v);
        // An empty text is treated like a missing member; false and 0 are still shown, since their
        // JSON text is not empty.
        if (shown.empty()) continue;
        out += fmt::format("  {} {}\n", text::padRight(key, 12), shown);
    }
    // Passes nullptr on when the member is absent, so here an older server's silence is spelled
    // out.
    out += fmt::format("  {} {}\n", text::padRight("cloned_from", 12), clonedFromNote(json::member(body, "cloned_from")));

    const json::Value* tables = listMember(body, "tables");
    // The count is the length of the whole list, including elements the loop below skips because
    // they are no objects.
    out += fmt::format("\n  tables ({}):\n", tables ? tables->size() : 0);
    if (tables) {
        for (const auto& t : *tables) {
            if (!t.is_object()) continue;
            std::string name = textMember(t, "nome");
            // Falls back to "name" when "nome" is missing or empty.
            if (name.empty()) name = textMember(t, "name");
            std::string alias = textMember(t, "nome_visualizacao");
            // An alias equal to the name adds nothing and takes the short form. With nome "T_12"
            // and nome_visualizacao "Sales", the line leads with Sales, says to write [Sales] in
            // expressions, and gives T_12 as the physical table.
            if (!alias.empty() && alias != name) {
                out += fmt::format(
                    "    - {} [alias — reference as [{}] in expressions; physical DW table: {}] (table_id {}, tipo {})\n",
                    alias, alias, name, intOf(t, "tableId"), textOf(t, "tipo"));
            } else {
                out += fmt::format("    - {} (table_id {}, tipo {})\n", name, intOf(t, "tableId"), textOf(t, "tipo"));
            }
            if (const json::Value* cols = listMember(t, "columns")) {
                for (const auto& c : *cols) {
                    if (!c.is_object()) continue;
                    // The id, label and data type are padded to 10, 28 and 10 so that the columns
                    // of a table line up; the source comes last and needs no padding.
                    out += fmt::format("        {:<10} {} {} {}\n", intOf(c, "id"), text::padRight(textOf(c, "label"), 28),
                                       text::padRight(textOf(c, "data_type"), 10), textOf(c, "dataSource"));
                }
            }
        }
    }
    if (const json::Value* exprs = listMember(body, "expressions"); exprs && !exprs->empty()) {
        out += fmt::format("\n  expressions ({}):\n", exprs->size());
        for (const auto& e : *exprs) {
            if (!e.is_object()) continue;
            out += fmt::format("        {} {} {}\n", text::padRight(textOf(e, "label"), 28),
                               text::padRight(textOf(e, "data_type"), 10), textOf(e, "dataSource"));
        }
    }
    if (const json::Value* rels = listMember(body, "relationships"); rels && !rels->empty()) {
        out += fmt::format("\n  relationships ({}):\n", rels->size());
        for (const auto& r : *rels) {
            if (!r.is_object()) continue;
            // Ids come from intOf and the rest from textOf, so a missing id shows as 0 and a
            // missing column as nothing: "table 3.id -> table 7. ()".
            out += fmt::format("        table {}.{} -> table {}.{} ({})\n", intOf(r, "from_table_id"),
                               textOf(r, "from_column"), intOf(r, "to_table_id"), textOf(r, "to_column"),
                               textOf(r, "relationshipType"));
        }
    }
    if (const json::Value* dashboards = listMember(body, "dashboards")) {
        out += fmt::format("\n  dashboards ({}):\n", dashboards->size());
        for (const auto& d : *dashboards) {
            if (!d.is_object()) continue;
            const json::Value* db = json::member(d, "body");
            // The name and widgets are read from the nested body when it is an object. Otherwise
            // the name comes from the entry itself and the widget count is given as 0.
            if (db && db->is_object()) {
                const json::Value* widgets = listMember(*db, "widgets");
                out += fmt::format("        - {} ({} widget(s))\n", textMember(*db, "nome"), widgets ? widgets->size() : 0);
            } else {
                out += fmt::format("        - {} (0 widget(s))\n", textMember(d, "nome"));
            }
        }
    }
    return out;
}

}  // namespace kivo::cli
