// Execution histories of flows: seeded entries, generated ones (a history of
// any length made from positions, so that a large seed costs little memory),
// executions added by runs, and GET /flow/<id>/logs with its pages and
// server-side filters (success, start_date, end_date).
#include <algorithm>

#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "routes.hpp"

namespace talix {

namespace {

// 2025-06-01T00:00:00Z: generated entries go back one hour each from here.
constexpr std::int64_t kGeneratedBaseMs = 1748736000000;

// Takes milliseconds since the Unix epoch, the unit of startedMs, so that entry times are kept as
// integers for sorting and filtering and become text only in documents.
std::string rfc3339(std::int64_t ms) {
    kivo::timefmt::SysTime t{std::chrono::milliseconds(ms)};
    return kivo::timefmt::formatSeconds(t, 0);
}

// Uses the same unit and epoch as parseMs, so executions added by runs compare directly with
// seeded ones.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Gives nullopt for text that does not parse and leaves the choice to the caller: seeding falls
// back to 0, while the logs route answers 400.
std::optional<std::int64_t> parseMs(const std::string& text) {
    auto ts = kivo::timefmt::parse(text);
    if (!ts) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(ts->instant.time_since_epoch()).count();
}

// Derives every field from the entry's position, id and start, so the same entry gives the same
// document on each request without being stored. Position 3, for example, is a failed "Total" run
// that started three hours before the base time, with duration 33000, rowsIn 1003, rowsOut 0 and
// memory 259.
Value generatedDoc(std::int64_t flowID, const LogEntry& e) {
    std::int64_t i = e.generated;
    bool ok = e.success == 1;
    std::int64_t duration = 30000 + (i % 7) * 1000;
    std::int64_t rows = 1000 + i % 1000;
    return Value{{"executionId", e.executionId},
                 {"flowId", flowID},
                 {"success", ok},
                 {"status", ok ? "finished" : "error"},
                 {"context", i % 2 == 0 ? "Incremental" : "Total"},
                 {"startedWhen", rfc3339(e.startedMs)},
                 {"finishedWhen", rfc3339(e.startedMs + duration)},
                 {"duration", duration},
                 {"rowsIn", rows},
                 {"rowsOut", ok ? rows : 0},
                 {"memory", 256 + i % 64},
                 {"jobId", "job-" + std::to_string(e.executionId)},
                 {"message", ok ? "Execução concluída" : "Erro: conexão recusada pelo banco de origem"}};
}

}  // namespace

// Accepts either a plain list of entries or an object with "generate" (a count) and "entries" (a
// list), and both may be given together. New entries are appended to what h already holds, then
// the whole history is sorted.
kivo::Status seedFlowHistory(FlowHistory& h, std::int64_t flowID, const Value& spec) {
    const Value* list = &spec;
    std::int64_t generate = 0;
    if (spec.is_object()) {
        if (const Value* g = kivo::json::member(spec, "generate"); g && g->is_number_integer()) {
            generate = g->get<std::int64_t>();
        }
        // The pointer becomes null when the object has no "entries", which the check below treats
        // as an empty list, so a spec with only "generate" is valid.
        list = kivo::json::member(spec, "entries");
    }
    if (list && list->is_array()) {
        for (const auto& doc : *list) {
            // A bad entry stops the seeding at once, with the entries before it already in h and
            // the sort not yet done, so a caller should not use h after a failure.
            if (!doc.is_object()) return kivo::fail(kivo::errorf("an entry is not an object"));
            LogEntry e;
            e.doc = doc;
            if (const Value* id = kivo::json::member(doc, "executionId"); id && id->is_number_integer()) {
                e.executionId = id->get<std::int64_t>();
            }
            // A missing or unreadable start counts as 0, which places the entry at the old end of
            // the history.
            e.startedMs = parseMs(kivo::json::stringMember(doc, "startedWhen")).value_or(0);
            // Without a boolean "success" the entry keeps the default value of LogEntry.
            if (const Value* ok = kivo::json::member(doc, "success"); ok && ok->is_boolean()) e.success = ok->get<bool>();
            h.entries.push_back(std::move(e));
        }
    }
    // Position 0 is the newest entry and gets the highest id, so ids fall as times go back: with
    // generate at 5 they run from 1000005 down to 1000001. No document is set, which is what makes
    // logEntryDoc build one on demand.
    for (std::int64_t i = 0; i < generate; ++i) {
        LogEntry e;
        e.generated = i;
        e.executionId = 1000000 + generate - i;
        e.startedMs = kGeneratedBaseMs - i * 3600000;
        // One run in ten fails, at positions 3, 13, 23 and so on.
        e.success = i % 10 == 3 ? 0 : 1;
        h.entries.push_back(std::move(e));
    }
    h.generatedTotal = generate;
    (void)flowID;
    // Newest first is the order that paging and flowStatus rely on. The sort is stable, so entries
    // with equal times keep their order, with listed ones ahead of generated ones.
    std::stable_sort(h.entries.begin(), h.entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.startedMs > b.startedMs; });
    return {};
}

// A stored document wins over a generated one. That lets cancelExecution replace the document of
// an entry and have later reads show the change.
Value logEntryDoc(std::int64_t flowID, const LogEntry& e) {
    if (e.doc) return *e.doc;
    return generatedDoc(flowID, e);
}

// Records a run that starts now. A success of 1 means finished, 0 means failed and a negative
// value means still running; forceBatch passes -1. The reference returned points into the flow's
// entry vector, so it must be used before another entry is added to that flow.
LogEntry& addExecution(Tenant& t, std::int64_t flowID, const std::string& context, int success,
                       const std::string& message) {
    LogEntry e;
    e.executionId = t.nextExecution++;
    e.startedMs = nowMs();
    e.success = success;
    Value doc{{"executionId", e.executionId},
              {"flowId", flowID},
              {"context", context},
              {"startedWhen", rfc3339(e.startedMs)},
              {"jobId", "job-" + std::to_string(e.executionId)},
              {"message", message}};
    // A finished run gets its start time as its end time too. A running one has neither "success"
    // nor "finishedWhen" until it is cancelled.
    if (success >= 0) {
        doc["success"] = success == 1;
        doc["status"] = success == 1 ? "finished" : "error";
        doc["finishedWhen"] = rfc3339(e.startedMs);
    } else {
        doc["status"] = "running";
    }
    e.doc = std::move(doc);
    // Indexing creates an empty history for a flow that had none, so a first run needs no setup.
    auto& entries = t.histories[flowID].entries;
    // Inserting at the front keeps the newest-first order without another sort.
    entries.insert(entries.begin(), std::move(e));
    return entries.front();
}

void flowLogsRoute(Tenant& t, std::int64_t flowID, const httplib::Request& req, httplib::Response& res) {
    // A missing or non-numeric parameter falls back to its default, and out-of-range values are
    // pulled into range instead of refused: per_page=9000 becomes 500 and page=0 becomes 1.
    auto page = kivo::text::parseInt64(req.get_param_value("page")).value_or(1);
    auto perPage = kivo::text::parseInt64(req.get_param_value("per_page")).value_or(500);
    if (page < 1) page = 1;
    perPage = std::clamp<std::int64_t>(perPage, 1, 500);
    std::string success = req.get_param_value("success");
    std::optional<std::int64_t> start, end;
    // Both bounds are optional. An empty value means no bound, but a value that does not parse
    // ends the request with 400 naming the parameter.
    for (auto [key, dest] : {std::pair{"start_date", &start}, std::pair{"end_date", &end}}) {
        std::string v = req.get_param_value(key);
        if (v.empty()) continue;
        *dest = parseMs(v);
        if (!*dest) return sendError(res, 400, "invalid_date", std::string(key) + " is not an RFC 3339 time");
    }
    // Both date bounds are inclusive. A running entry has success -1, so it passes neither
    // success=true nor success=false; a "success" parameter with other text filters nothing.
    auto keep = [&](const LogEntry& e) {
        if (success == "true" && e.success != 1) return false;
        if (success == "false" && e.success != 0) return false;
        if (start && e.startedMs < *start) return false;
        if (end && e.startedMs > *end) return false;
        return true;
    };
    Value list = Value::array();
    // Index of the first match on the page, counted from zero after filtering: page 2 with 500 per
    // page covers matches 500 to 999.
    std::int64_t total = 0, first = (page - 1) * perPage;
    auto it = t.histories.find(flowID);
    if (it != t.histories.end()) {
        for (const auto& e : it->second.entries) {
            if (!keep(e)) continue;
            // The loop goes on past the page because total must count every match, but documents
            // are built only for the entries on the page.
            if (total >= first && total < first + perPage) list.push_back(logEntryDoc(flowID, e));
            ++total;
        }
    }
    // Rounds up, so 1001 matches at 500 per page give 3 pages and no matches give 0.
    std::int64_t pages = (total + perPage - 1) / perPage;
    sendJSON(res, 200,
             Value{{"status", "ok"},
                   {"data", Value{{"lista", list},
                                  {"pagination", Value{{"page", page},
                                                       {"per_page", perPage},
                                                       {"total", total},
                                                       {"totalPages", pages}}}}}});
}

}  // namespace talix
