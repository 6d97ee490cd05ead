// App operations of the service: publish (REPLACE merge of a clone into
// its original, or a new app on the desk), clone, change-table (with its dry
// run), widgets, open, query, dashboard preview and the rendered exports.
#include <algorithm>
#include <functional>
#include <set>

#include "app_support.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

using apps::boolMember;
using apps::intMember;
using apps::intOf;
using kivo::json::member;
using kivo::json::stringMember;

// Success envelope for the reads, the dry run, previews and exports. Operations that change an app
// answer with mutation() instead.
Value ok(Value data) { return Value{{"status", "ok"}, {"data", std::move(data)}}; }

// Members of an app the server owns: a REPLACE keeps the original's.
const std::set<std::string>& serverOwned() {
    // Built once, on first use. The REPLACE merge in publishApp skips these keys, so the clone's
    // version, creator and cloned_from never reach the original.
    static const std::set<std::string> owned{"deskId", "_state", "version", "criado_em", "criado_por",
                                             "publicado_em", "publicado_por", "cloned_from", "atualizado_por"};
    return owned;
}

// A name set for the tenant is returned as it stands, with no slug or extension added. The key
// holds just the app id, so one entry covers both dashboard and widget exports of that app.
std::string exportName(const Tenant& t, const std::string& key, const std::string& fallback) {
    auto it = t.exportNames.find(key);
    return it != t.exportNames.end() ? it->second : fallback;
}

// POST /app/<id>/publish {"deskId", "new"} with If-Match.
void publishApp(Tenant& t, std::int64_t id, std::int64_t userID, const httplib::Request& req,
                httplib::Response& res) {
    // The dereference relies on appRoute having found the app before calling any handler.
    if (!checkIfMatch(req, res, t, "app", *t.resources.find("app", id))) return;
    // A body that can't be read becomes an empty object, so it ends in the desk_required answer
    // below.
    Value in = jsonBody(req).value_or(Value::object());
    std::int64_t desk = intMember(in, "deskId");
    bool asNew = boolMember(in, "new");
    if (desk <= 0) return sendError(res, 422, "desk_required", "deskId is required");
    if (!t.resources.contains("bi-desk", desk)) {
        if (t.resources.contains("dw-desk", desk)) {
            return sendError(res, 422, "not_a_bi_desk", "desk " + std::to_string(desk) + " is not an application desk");
        }
        return sendError(res, 422, "unknown_desk", "desk " + std::to_string(desk) + " not found");
    }
    auto app = t.resources.edit("app", id);
    Value& body = app->body;
    // A non-zero deskId marks an app as published. A draft made by cloneApp passes because its
    // deskId was erased.
    if (intMember(body, "deskId") != 0) {
        return sendError(res, 422, "already_published", "app " + std::to_string(id) + " is already published");
    }
    std::vector<std::string> unpublished;
    if (const Value* cfg = member(body, "config"); cfg && cfg->is_object()) {
        if (const Value* tables = member(*cfg, "tables"); tables && tables->is_object()) {
            for (const auto& [key, link] : tables->items()) {
                std::int64_t tid = intMember(link, "tableId");
                // An explicit tableId wins; without one the key itself is read as the id. Key "42"
                // with no tableId gives 42, and a key that isn't a number gives 0.
                if (tid == 0) tid = kivo::text::parseInt64(key).value_or(0);
                const Resource* table = t.resources.find("table", tid);
                // Only a table that exists and has no desk blocks the publish; an id that finds no
                // table is passed over.
                if (table && intMember(table->body, "deskId") == 0) {
                    unpublished.push_back(std::to_string(tid));
                }
            }
        }
    }
    // The tables are gathered first so that one answer names them all, and nothing in the app has
    // been changed when it is refused.
    if (!unpublished.empty()) {
        return sendError(res, 422, "UNPUBLISHED_TABLES",
                         "app uses unpublished tables: " + kivo::text::join(unpublished, ", "));
    }
    // Works on whichever body ends up published: the original's in a REPLACE, the app's own
    // otherwise. The version counts on from that body, so an original at version 4 becomes 5
    // whatever version its clone had.
    auto publishOne = [&](Value& b) {
        b["deskId"] = desk;
        b["_state"] = "published";
        b["version"] = intMember(b, "version") + 1;
        b["publicado_em"] = nowText();
        b["publicado_por"] = userID;
    };
    std::int64_t original = intMember(body, "cloned_from");
    // Stays null when the app isn't a clone, names itself, or its original has been deleted; the
    // publish then goes on as a new app.
    const Resource* originalApp = original > 0 && original != id ? t.resources.find("app", original) : nullptr;
    // The original must sit on the very desk asked for. A clone sent to another desk is published
    // as an app of its own and leaves the original alone.
    if (!asNew && originalApp && intMember(originalApp->body, "deskId") == desk) {
        // REPLACE: the original takes the clone's content; the clone goes away.
        auto targetEdit = t.resources.edit("app", original);
        Value& target = targetEdit->body;
        // The merge works on top-level keys: each one replaces the original's value whole, and a
        // key that only the original has stays.
        for (const auto& [key, value] : body.items()) {
            if (!serverOwned().contains(key)) target[key] = value;
        }
        // The copied dashboards still carry the clone's id in header.appId, so they are pointed
        // back at the app that now holds them.
        for (Value* d : apps::dashboards(target)) {
            if ((*d)["header"].is_object()) (*d)["header"]["appId"] = original;
        }
        publishOne(target);
        // The erase comes after the copy because body refers to the clone's own content. From here
        // on only the two ids are used.
        t.resources.erase("app", id);
        // The answer is about the original's id, not the one in the request; the clone's id comes
        // back in merged_from and in removed.
        Value m = mutation("published", "app", original, Value{{"mode", "replace"}, {"merged_from", id}});
        m["affected"].push_back(ref("app", original));
        m["removed"].push_back(ref("app", id));
        return sendJSON(res, 200, m);
    }
    // The app keeps its own id, and cloned_from stays in its body.
    publishOne(body);
    Value m = mutation("published", "app", id, Value{{"mode", "new"}});
    m["affected"].push_back(ref("app", id));
    sendJSON(res, 200, m);
}

// POST /app/<id>/clone {"nome"}: a draft copy with new dashboard ids and widget guids.
void cloneApp(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    // Valid JSON need not be an object, so the type is checked before nome is read; anything else
    // counts as no name given.
    std::string name = normalizeName(in.is_object() ? stringMember(in, "nome") : "");
    const Resource& src = *t.resources.find("app", id);
    // The default name goes through the clash check too. Cloning "Vendas" twice without a name
    // gives "Vendas (cópia)" and then a 409, as long as the first copy keeps that name.
    if (name.empty()) name = stringMember(src.body, "nome") + " (cópia)";
    if (nameTaken(t, "app", name)) return sendError(res, 409, "NAME_CONFLICT", "an app named " + name + " exists");
    // The id is taken only after the name is accepted, so a refused clone uses none up.
    std::int64_t cloneID = nextID(t);
    Value body = src.body;
    // Dropping deskId is what makes the copy a draft for publishApp, which reads a missing deskId
    // as 0.
    for (const char* k : {"deskId", "publicado_em", "publicado_por"}) body.erase(k);
    body["nome"] = name;
    body["_state"] = "draft";
    body["version"] = 1;
    // This link is what later lets publishApp merge the copy back. It names the direct source, so
    // a clone of a clone points at the first clone.
    body["cloned_from"] = id;
    body["criado_em"] = nowText();
    // Dashboard ids follow the clone's id in order: clone 500 gets dashboards 501, 502 and so on.
    std::int64_t nextDashboard = cloneID + 1;
    for (Value* d : apps::dashboards(body)) {
        Value& header = (*d)["header"];
        // A missing or malformed header is replaced by an empty object so that both ids can be
        // written into it.
        if (!header.is_object()) header = Value::object();
        header["id"] = nextDashboard++;
        header["appId"] = cloneID;
        if ((*d)["body"].is_object() && (*d)["body"].contains("widgets") && (*d)["body"]["widgets"].is_array()) {
            for (auto& w : (*d)["body"]["widgets"]) {
                if (w.is_object() && w.contains("guid") && w["guid"].is_string()) {
                    // The suffix keeps guids apart between copies: "abc" becomes "abc-c500" in
                    // clone 500, and "abc-c500-c510" in a clone 510 made from that one. A widget
                    // without a text guid is left as it is.
                    w["guid"] = w["guid"].get<std::string>() + "-c" + std::to_string(cloneID);
                }
            }
        }
    }
    const Resource& clone = t.resources.put("app", cloneID, Resource{newHeader(t, "app", cloneID), std::move(body)});
    sendJSON(res, 201, mutation("created", "app", cloneID, document(clone)));
}

// Visits every text of a value, letting f rewrite it.
void eachText(Value& v, const std::function<void(std::string&)>& f) {
    // Recurses through arrays and objects down to their texts. Object keys are not visited, which
    // is why changeTable renames the key in config.tables by itself.
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        std::string before = s;
        f(s);
        // The value is written back only if f changed it, so a visitor that just counts leaves the
        // tree alone.
        if (s != before) v = s;
    } else if (v.is_array() || v.is_object()) {
        for (auto& child : v) eachText(child, f);
    }
}

// POST /app/<id>/change-table {"from_table_id", "to_table_id", "dry_run", "force"}.
void changeTable(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    bool dryRun = boolMember(in, "dry_run");
    // A dry run returns before the rewrite, so it needs no If-Match.
    if (!dryRun && !checkIfMatch(req, res, t, "app", *t.resources.find("app", id))) return;
    std::int64_t from = intMember(in, "from_table_id"), to = intMember(in, "to_table_id");
    if (from <= 0 || to <= 0) return sendError(res, 400, "invalid_body", "from_table_id and to_table_id are required");
    const Resource* toTable = t.resources.find("table", to);
    if (!toTable) return sendError(res, 404, "not_found", "table " + std::to_string(to) + " not found");
    // The old table may be gone already. It is needed only for column labels, so unlike the new
    // table it isn't required to exist.
    const Resource* fromTable = t.resources.find("table", from);
    auto app = t.resources.edit("app", id);
    Value& body = app->body;
    // The colon belongs to the prefix so that ids can't match in part: "12:" fits "12:total" but
    // not "120:total".
    std::string fromKey = std::to_string(from), prefix = fromKey + ":";
    // Use is judged by the key in config.tables, not by a link's tableId. Each contains comes
    // before the matching lookup, so no missing member is reached into.
    bool referenced = body.contains("config") && body["config"].is_object() && body["config"].contains("tables") &&
                      body["config"]["tables"].is_object() && body["config"]["tables"].contains(fromKey);
    if (!referenced) {
        return sendError(res, 422, "table_not_used", "app " + std::to_string(id) + " does not use table " + fromKey);
    }
    const Value* toCols = member(toTable->body, "columns");
    const Value* fromCols = fromTable ? member(fromTable->body, "columns") : nullptr;
    // Columns are an object keyed by column name. Absent or malformed columns count as having
    // none, so every used column would then dangle.
    auto has = [](const Value* cols, const std::string& c) { return cols && cols->is_object() && cols->contains(c); };
    std::int64_t rewire = 0;
    std::vector<std::string> dangling;
    // The count runs on a copy, since eachText takes a value it may change. The app itself stays
    // untouched until the refusals below are passed.
    Value probe = body;
    eachText(probe, [&](std::string& s) {
        // Any text in the whole app body that begins with the prefix counts as a column use,
        // wherever it stands.
        if (s.rfind(prefix, 0) != 0) return;
        std::string col = s.substr(prefix.size());
        // Rewired counts uses, while dangling lists each column once in order of first sight. With
        // "12:total" and "12:old" used twice each and only total in the new table, rewire is 2 and
        // dangling holds just "old".
        if (has(toCols, col)) {
            ++rewire;
        } else if (std::find(dangling.begin(), dangling.end(), col) == dangling.end()) {
            dangling.push_back(col);
        }
    });
    Value dangle = Value::array();
    for (const auto& col : dangling) {
        std::string label = col;
        // The old table's label is used when that table still knows the column; otherwise the
        // column name stands in for it.
        if (has(fromCols, col)) label = stringMember((*fromCols)[col], "label");
        dangle.push_back(Value{{"column_name", col}, {"label", label}});
    }
    // This comes before the dangling check, so a dry run reports missing columns in a 200 answer
    // where the real call would give a 409.
    if (dryRun) return sendJSON(res, 200, ok(Value{{"would_rewire", rewire}, {"would_dangle", dangle}}));
    if (!dangling.empty() && !boolMember(in, "force")) {
        return sendError(res, 409, "DANGLING_COLUMNS",
                         "used columns missing in table " + std::to_string(to) + ": " + kivo::text::join(dangling, ", ") +
                             " (pass force to apply anyway)");
    }
    std::string toPrefix = std::to_string(to) + ":";
    // Every prefixed text moves, including the dangling ones let through by force: "12:old"
    // becomes "15:old" even if table 15 lacks that column. The rewired count in the answer leaves
    // those out.
    eachText(body, [&](std::string& s) {
        if (s.rfind(prefix, 0) == 0) s = toPrefix + s.substr(prefix.size());
    });
    Value& tablesCfg = body["config"]["tables"];
    // A copy, because the entry is erased before it is stored under the new key. Its other members
    // carry over, and an entry already under the new key is replaced.
    Value link = tablesCfg[fromKey];
    link["tableId"] = to;
    tablesCfg.erase(fromKey);
    tablesCfg[std::to_string(to)] = link;
    // Relationships name tables in id members rather than in prefixed texts, so the text pass
    // above doesn't reach them. Either side, or both, may name the old table.
    if (body["config"].contains("relationships") && body["config"]["relationships"].is_array()) {
        for (auto& r : body["config"]["relationships"]) {
            for (const char* k : {"from_table_id", "to_table_id"}) {
                if (intMember(r, k) == from) r[k] = to;
            }
        }
    }
    body["version"] = intMember(body, "version") + 1;
    Value m = mutation("modified", "app", id, Value{{"rewired", rewire}, {"dangled", dangle}});
    m["affected"].push_back(ref("app", id));
    sendJSON(res, 200, m);
}

// GET /app/<id>/widgets.
void appWidgets(Tenant& t, std::int64_t id, httplib::Response& res) {
    Value list = Value::array();
    auto app = t.resources.edit("app", id);
    for (Value* d : apps::dashboards(app->body)) {
        const Value* widgets = apps::widgetsOf(*d);
        // A dashboard without a widget list adds no entries; the others still appear.
        if (!widgets) continue;
        std::int64_t dashID = intMember((*d)["header"], "id");
        std::string dashName = stringMember((*d)["body"], "nome");
        for (const auto& w : *widgets) {
            list.push_back(Value{{"id", intMember(w, "id")},
                                 {"guid", stringMember(w, "guid")},
                                 {"nome", stringMember(w, "nome")},
                                 {"type", stringMember(w, "type")},
                                 {"dashboard_id", dashID},
                                 {"dashboard_nome", dashName}});
        }
    }
    sendJSON(res, 200, ok(Value{{"app_id", id}, {"widgets", list}}));
}

// A missing or non-array value gives an empty list, and elements that aren't text are dropped
// without an error.
std::vector<std::string> stringList(const Value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

// POST /app/<id>/query.
void appQuery(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    // Reading members with value() below needs an object. An unreadable body has already become an
    // empty one and passes; an array or a number gets the 400.
    if (!in.is_object()) return sendError(res, 400, "invalid_body", "expected a JSON object");
    auto q = apps::runQuery(t.appRows[id], id, stringList(member(in, "fields")), in.value("filters", Value()),
                            in.value("orderBy", Value()), intMember(in, "limit"), boolMember(in, "sql_only"));
    // A failed query is told by its error text alone; an empty error means the other fields can be
    // used.
    if (!q.error.empty()) return sendError(res, 422, "invalid_query", q.error);
    std::int64_t count = static_cast<std::int64_t>(q.rows.size());
    sendJSON(res, 200, ok(Value{{"sql", q.sql}, {"rows", q.rows}, {"count", count}}));
}

// One widget of a preview: its data computed from the app's rows.
Value previewWidget(Tenant& t, std::int64_t appID, const Value& appBody, const Value& w, const Value& extraFilters,
                    std::int64_t limit, bool sqlOnly, bool debug) {
    std::string type = stringMember(w, "type");
    Value out{{"widget_id", intMember(w, "id")}, {"type", type}, {"nome", stringMember(w, "nome")}};
    if (auto title = stringMember(w, "title"); !title.empty()) out["title"] = title;
    // These types are turned away before their bindings are looked at. Skipped is a status of this
    // one entry, so the other widgets of the dashboard are still previewed.
    if (type == "Svelte" || type == "ParametricSvelte" || type == "Diagram") {
        out["status"] = "skipped";
        out["reason"] = type + " widgets are not previewable; use kivo app export";
        return out;
    }
    // Filled in by widgetFields along with the fields. If it stays 0, the entry gets no
    // dataSource.
    std::int64_t tableID = 0;
    auto fields = apps::widgetFields(appBody, w, tableID);
    if (fields.empty()) {
        out["status"] = "skipped";
        out["reason"] = "widget has no data binding";
        return out;
    }
    if (tableID > 0) out["dataSource"] = "table:" + std::to_string(tableID);
    auto q = apps::runQuery(t.appRows[appID], appID, fields, extraFilters, Value(), limit, sqlOnly);
    // The error stays in this widget's entry and the preview as a whole still answers 200, unlike
    // appQuery, which turns it into a 422.
    if (!q.error.empty()) {
        out["status"] = "error";
        out["reason"] = q.error;
        return out;
    }
    out["status"] = "ok";
    if (sqlOnly || debug) out["sql"] = q.sql;
    // An empty result leaves out both row_count and rows, so a reader must take their absence in
    // an ok entry as no rows or as SQL only.
    if (!sqlOnly && !q.rows.empty()) {
        out["row_count"] = q.rows.size();
        out["rows"] = q.rows;
    }
    return out;
}

// POST /app/<id>/dashboard-preview.
void dashboardPreview(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    // Anything but an object is treated as no options, which previews every widget of the first
    // dashboard.
    if (!in.is_object()) in = Value::object();
    auto app = t.resources.edit("app", id);
    Value& body = app->body;
    auto dashes = apps::dashboards(body);
    if (dashes.empty()) return sendError(res, 404, "not_found", "app " + std::to_string(id) + " has no dashboards");
    std::int64_t wantDash = intMember(in, "dashboard_id");
    Value* dash = dashes.front();
    // Without a positive dashboard_id the first dashboard stands.
    if (wantDash > 0) {
        auto it = std::find_if(dashes.begin(), dashes.end(), [&](Value* d) { return intMember((*d)["header"], "id") == wantDash; });
        if (it == dashes.end()) return sendError(res, 404, "not_found", "dashboard " + std::to_string(wantDash) + " not found");
        dash = *it;
    }
    std::int64_t wantWidget = intMember(in, "widget_id");
    Value widgets = Value::array();
    if (const Value* ws = apps::widgetsOf(*dash)) {
        for (const auto& w : *ws) {
            if (wantWidget > 0 && intMember(w, "id") != wantWidget) continue;
            // The extra filter is read from "filter" here, while appQuery reads "filters".
            widgets.push_back(previewWidget(t, id, body, w, in.value("filter", Value()), intMember(in, "limit"),
                                            boolMember(in, "sql_only"), boolMember(in, "debug")));
        }
    }
    // Only a widget asked for by id can be not found. A dashboard with no widgets answers 200 with
    // a widget_count of 0.
    if (wantWidget > 0 && widgets.empty()) {
        return sendError(res, 404, "not_found", "widget " + std::to_string(wantWidget) + " not found");
    }
    std::int64_t count = static_cast<std::int64_t>(widgets.size());
    sendJSON(res, 200, ok(Value{{"app_id", id},
                                {"dashboard_id", intMember((*dash)["header"], "id")},
                                {"dashboard_nome", stringMember((*dash)["body"], "nome")},
                                {"widget_count", count},
                                {"widgets", widgets}}));
}

// POST /app/<id>/export and /app/<id>/export-widget.
void appExport(Tenant& t, std::int64_t id, bool widget, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    auto app = t.resources.edit("app", id);
    Value& body = app->body;
    std::string format = stringMember(in, "format");
    // Single widgets export as png only, whole dashboards as png, pdf or svg. A missing format
    // reads as empty text and is refused here, so the code below can rely on a known one.
    if (widget ? format != "png" : (format != "png" && format != "pdf" && format != "svg")) {
        return sendError(res, 422, "unsupported_format", "unsupported format " + format);
    }
    auto dashes = apps::dashboards(body);
    std::int64_t wantDash = intMember(in, "dashboard_id");
    Value* dash = nullptr;
    for (Value* d : dashes) {
        // With no dashboard_id the first dashboard matches. An app without dashboards leaves dash
        // null and gets the 404.
        if (wantDash == 0 || intMember((*d)["header"], "id") == wantDash) {
            dash = d;
            break;
        }
    }
    if (!dash) return sendError(res, 404, "not_found", "dashboard " + std::to_string(wantDash) + " not found");
    std::int64_t dashID = intMember((*dash)["header"], "id");
    std::string title = stringMember(body, "nome") + " — " + stringMember((*dash)["body"], "nome");
    std::string slug = apps::fileSlug(stringMember(body, "nome"));
    Value data{{"app_id", id}, {"format", format}};
    std::string key = "app:" + std::to_string(id);
    if (widget) {
        std::int64_t wantWidget = intMember(in, "widget_id");
        const Value* found = nullptr;
        if (const Value* ws = apps::widgetsOf(*dash)) {
            for (const auto& w : *ws) {
                if (intMember(w, "id") == wantWidget) found = &w;
            }
        }
        // The match only decides between a 404 and an answer: pngFile takes no argument, so the
        // picture doesn't depend on the widget.
        if (!found) return sendError(res, 404, "not_found", "widget " + std::to_string(wantWidget) + " not found");
        data["widget_id"] = wantWidget;
        // With the slug "vendas", widget 7 gives "vendas-widget-7.png" unless the tenant has its
        // own name for the app's exports.
        data["filename"] = exportName(t, key, slug + "-widget-" + std::to_string(wantWidget) + ".png");
        data["base64"] = kivo::base64::encode(apps::pngFile());
        return sendJSON(res, 200, ok(data));
    }
    // The format was checked above, so the last branch can only be svg. The title goes into the
    // pdf and the svg but not into the png.
    std::string file = format == "png" ? apps::pngFile() : format == "pdf" ? apps::pdfFile(title) : apps::svgFile(title);
    data["filename"] = exportName(t, key, slug + "-" + std::to_string(dashID) + "." + format);
    data["base64"] = kivo::base64::encode(file);
    sendJSON(res, 200, ok(data));
}

}  // namespace

// Entries are keyed by kind and id, as in "app:12", and one set for the tenant wins over the
// caller's fallback.
std::string openURLFor(const Tenant& t, const std::string& kind, std::int64_t id, const std::string& fallback) {
    auto it = t.openURLs.find(kind + ":" + std::to_string(id));
    return it != t.openURLs.end() ? it->second : fallback;
}

bool appRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
              const httplib::Request& req, httplib::Response& res, std::int64_t userID) {
    // False means the request isn't for this router and nothing was written to res; true means it
    // has been dealt with, errors included.
    if (parts.size() != 3 || parts[0] != "app") return false;
    static const std::set<std::string> posts{"publish", "clone", "change-table", "open", "query",
                                             "dashboard-preview", "export", "export-widget"};
    static const std::set<std::string> gets{"widgets"};
    const std::string& verb = parts[2];
    // The verb must fit the method, so a GET on publish is not answered here but handed back to
    // the caller as unmatched.
    if (!(method == "POST" && posts.contains(verb)) && !(method == "GET" && gets.contains(verb))) return false;
    auto id = kivo::text::parseInt64(parts[1]);
    // The handlers count on this check when they use the found app without testing it. An unknown
    // id is answered here and returns true, so no other router is tried.
    if (!id || !t.resources.contains("app", *id)) {
        sendError(res, 404, "not_found", "app " + parts[1] + " not found");
        return true;
    }
    // The verb equals at most one of these names, so a single handler runs.
    if (verb == "publish") publishApp(t, *id, userID, req, res);
    if (verb == "clone") cloneApp(t, *id, req, res);
    if (verb == "change-table") changeTable(t, *id, req, res);
    if (verb == "widgets") appWidgets(t, *id, res);
    if (verb == "query") appQuery(t, *id, req, res);
    if (verb == "dashboard-preview") dashboardPreview(t, *id, req, res);
    if (verb == "export" || verb == "export-widget") appExport(t, *id, verb == "export-widget", req, res);
    if (verb == "open") {
        // The default address is built from the tenant id and the app id, and gives way to an
        // entry in openURLs.
        std::string url = openURLFor(t, "app", *id,
                                     "https://bi.talix.example/t/" + std::to_string(t.id) + "/app/" + std::to_string(*id));
        sendJSON(res, 200, ok(Value{{"app_id", *id}, {"url", url}}));
    }
    return true;
}

}  // namespace talix

namespace talix {

bool appsRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res, std::int64_t userID) {
    // The order matters: kioskRoute is tried only when appRoute returns false, so a request
    // already answered is not handled twice.
    return appRoute(t, method, parts, req, res, userID) || kioskRoute(t, method, parts, req, res, userID);
}

}  // namespace talix
