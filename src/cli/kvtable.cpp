#include "cli/kvtable.hpp"

#include <cmath>
#include <ctime>

#include "core/text.hpp"
#include "core/timefmt.hpp"

namespace kivo::cli {

namespace {

std::string textMember(const json::Value& obj, const char* key) { return json::stringMember(obj, key); }

size_t listLength(const json::Value& obj, const char* key) {
    const json::Value* v = json::member(obj, key);
    return v && v->is_array() ? v->size() : 0;
}

std::string utcSeconds(std::int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

std::string renderAgentInstance(const std::string& indent, const json::Value& inst) {
    std::string identity = textMember(inst, "stableId");
    if (identity.empty()) identity = textMember(inst, "macAddress");
    if (identity.empty()) identity = "(unknown)";
    std::string line = "- " + identity;
    if (std::string ip = textMember(inst, "ip"); !ip.empty()) line += " @ " + ip;
    if (const json::Value* seen = json::member(inst, "lastSeen"); seen && seen->is_number()) {
        double ms = seen->get<double>();
        if (ms > 0) {
            auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(timefmt::now().time_since_epoch());
            auto ago = nowMs - std::chrono::milliseconds(static_cast<std::int64_t>(ms));
            line += fmt::format("  lastSeen {} ({} ago)", utcSeconds(static_cast<std::int64_t>(ms)),
                                humanShortDuration(ago));
        }
    }
    std::string out = fmt::format("  {}{}\n", indent, line);
    if (const json::Value* st = json::member(inst, "status"); st && st->is_object()) {
        std::string os = textMember(*st, "OperatingSystem");
        std::string version = textMember(*st, "Version");
        if (!os.empty() || !version.empty()) out += fmt::format("  {}    os={}  version={}\n", indent, os, version);
        out += fmt::format("  {}    executing={}  queued={}  triggers={}  checking={}\n", indent,
                           listLength(*st, "Executing"), listLength(*st, "CurrentQueue"),
                           listLength(*st, "ExecutingTriggers"), listLength(*st, "CheckingExecutions"));
    }
    return out;
}

}  // namespace

std::string fmtScalar(const json::Value& v) {
    if (v.is_null()) return "(null)";
    if (v.is_string()) return v.get<std::string>();
    return json::write(v);
}

std::string clonedFromNote(const json::Value* v) {
    if (!v) return "not reported by server (older backend, clone lineage unknown)";
    if (v->is_null()) return "null (this app is not a clone)";
    std::int64_t n = 0;
    if (v->is_number_integer()) {
        n = v->get<std::int64_t>();
    } else if (v->is_number_float()) {
        n = static_cast<std::int64_t>(v->get<double>());
    }
    return fmt::format("{} (this app is a clone of app {})", n, n);
}

std::string humanShortDuration(std::chrono::milliseconds d) {
    auto ms = std::llabs(d.count());
    if (ms < 1000) return fmt::format("{}ms", ms);
    if (ms < 60'000) return fmt::format("{}s", ms / 1000);
    if (ms >= 3'600'000) return fmt::format("{:.1f}h", static_cast<double>(ms) / 3'600'000.0);
    return fmt::format("{}m", ms / 60'000);
}

std::string renderKVTable(const std::string& indent, const json::Value& obj) {
    std::string out;
    if (!obj.is_object()) return out;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& v = it.value();
        if (v.is_object()) {
            out += fmt::format("  {}{}:\n", indent, key);
            out += renderKVTable(indent + "  ", v);
        } else if (v.is_array() && !v.empty() && key == "instances") {
            out += fmt::format("  {}{}:\n", indent, key);
            for (const auto& inst : v) {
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

}  // namespace kivo::cli
