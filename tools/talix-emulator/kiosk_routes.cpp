// Deck and presentation operations of the service, and the public kiosk
// pages (/p/<sqid>) their publication serves. A kiosk is a presentation:
// publishing a deck creates (or reuses) a presentation holding only it.
#include <algorithm>

#include "app_support.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

using apps::boolMember;
using apps::intMember;
using kivo::json::member;
using kivo::json::stringMember;

// Wraps data in the envelope shared by the answers here that change nothing; publishing and
// unpublishing answer with a mutation instead.
Value ok(Value data) { return Value{{"status", "ok"}, {"data", std::move(data)}}; }

// Used by deckPublish when neither the request nor the deck gives a number above 0.
constexpr std::int64_t kDefaultSecondsPerSlide = 5;

// A short public id for a presentation, stable once given.
std::string newSqid(std::int64_t presentationID) {
    static const char* digits = "23456789abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
    // The id is scaled and shifted, then written in base 55, lowest digit first. Id 1 gives
    // 112648, whose remainders 8, 13 and 37 make "kafG". Different ids give different texts, and
    // changing either constant would change the ids given from then on.
    std::uint64_t n = static_cast<std::uint64_t>(presentationID) * 7919ULL + 104729ULL;
    std::string out;
    while (n > 0) {
        out += digits[n % 55];
        n /= 55;
    }
    return "k" + out;
}

// The public link of a presentation body ("" before its first publication).
std::string kioskURL(const httplib::Request& req, const Value& body) {
    std::string sqid = stringMember(body, "sqid");
    if (sqid.empty()) return "";
    // The link repeats the host the client itself called, so it works under whatever name and port
    // reached the server.
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = "127.0.0.1";
    return "http://" + host + "/p/" + sqid;
}

// Unpublishing only clears the flag: the time and user of the last publication stay in the body.
// The userID is not read then, which is why callers pass 0.
void markPublished(Value& body, bool published, std::int64_t userID) {
    body["publicado"] = published;
    if (published) {
        body["publicado_em"] = nowText();
        body["publicado_por"] = userID;
    }
}

// The kiosk presentation of a deck, created on first use.
std::int64_t deckKiosk(Tenant& t, std::int64_t deckID) {
    auto deckEdit = t.resources.edit("deck", deckID);
    Value& deck = deckEdit->body;
    std::int64_t pid = intMember(deck, "kiosk_presentation_id");
    // The stored id is reused only while its presentation still exists; if that was deleted, a new
    // one is made and the deck is pointed at it.
    if (pid > 0 && t.resources.contains("presentation", pid)) return pid;
    pid = nextID(t);
    Value body{{"nome", stringMember(deck, "nome") + " (telão)"},
               {"mode", "automatic"},
               {"base_width", 1920},
               {"dark_mode", false},
               {"items", Value::array({Value{{"type", "deck"}, {"deckId", deckID}, {"order", 0}, {"duration", 0}}})},
               {"kiosk_deck_id", deckID},
               {"publicado", false}};
    t.resources.put("presentation", pid, Resource{newHeader(t, "presentation", pid), std::move(body)});
    // This link is what later calls, deckUnpublish and DeckURL use to find the kiosk; without it
    // each publication would make another presentation.
    deck["kiosk_presentation_id"] = pid;
    return pid;
}

void deckPublish(Tenant& t, std::int64_t id, std::int64_t userID, const httplib::Request& req,
                 httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    // Must come first: it makes sure the presentation edited below exists. Its own handle on the
    // deck is gone by the time this function takes one.
    std::int64_t pid = deckKiosk(t, id);
    auto deckEdit = t.resources.edit("deck", id);
    auto kioskEdit = t.resources.edit("presentation", pid);
    Value& deck = deckEdit->body;
    Value& kiosk = kioskEdit->body;
    std::int64_t seconds = intMember(deck, "secondsPerSlide");
    // A value in the request wins over the one stored in the deck, even when it is 0, which then
    // leads to the default.
    if (in.is_object() && in.contains("secondsPerSlide")) seconds = intMember(in, "secondsPerSlide");
    if (seconds <= 0) seconds = kDefaultSecondsPerSlide;
    // After the default, only the upper bound can still change the value: 0 has become 5, and 9000
    // becomes 3600.
    seconds = std::clamp<std::int64_t>(seconds, 1, 3600);
    // An existing sqid is kept, so a link handed out earlier works again after unpublishing and
    // publishing anew. It must be set before kioskURL below, which returns "" without it.
    if (stringMember(kiosk, "sqid").empty()) kiosk["sqid"] = newSqid(pid);
    markPublished(kiosk, true, userID);
    kiosk["secondsPerSlide"] = seconds;
    markPublished(deck, true, userID);
    // Deck and kiosk get the same pace, and the deck's copy serves as the starting value of the
    // next publication.
    deck["secondsPerSlide"] = seconds;
    Value m = mutation("published", "deck", id, Value{{"url", kioskURL(req, kiosk)}, {"secondsPerSlide", seconds}});
    m["affected"].push_back(ref("deck", id));
    m["affected"].push_back(ref("presentation", pid));
    sendJSON(res, 200, m);
}

void deckUnpublish(Tenant& t, std::int64_t id, httplib::Response& res) {
    auto deckEdit = t.resources.edit("deck", id);
    Value& deck = deckEdit->body;
    markPublished(deck, false, 0);
    Value m = mutation("unpublished", "deck", id, Value());
    m["affected"].push_back(ref("deck", id));
    std::int64_t pid = intMember(deck, "kiosk_presentation_id");
    // A deck may have no kiosk yet, or one that was deleted; then only the deck itself is listed
    // as affected.
    if (pid > 0 && t.resources.contains("presentation", pid)) {
        // The kiosk keeps its sqid, but publishedKiosk wants the flag as well, so the public page
        // answers 404 from here on.
        markPublished(t.resources.edit("presentation", pid)->body, false, 0);
        m["affected"].push_back(ref("presentation", pid));
    }
    sendJSON(res, 200, m);
}

void DeckURL(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    // The result of find is used without a test because kioskRoute has already made sure that the
    // deck exists.
    const Value& deck = t.resources.find("deck", id)->body;
    std::int64_t pid = intMember(deck, "kiosk_presentation_id");
    std::string url;
    const Resource* kiosk = pid > 0 ? t.resources.find("presentation", pid) : nullptr;
    // The link is given even while the deck is unpublished, as long as the kiosk has a sqid;
    // publicado tells whether it is live. Without a kiosk the url is "".
    if (kiosk) url = kioskURL(req, kiosk->body);
    Value data{{"deck_id", id}, {"url", url}, {"publicado", boolMember(deck, "publicado")}, {"secondsPerSlide", nullptr}};
    // Stays null until the deck holds a number above 0.
    if (intMember(deck, "secondsPerSlide") > 0) data["secondsPerSlide"] = intMember(deck, "secondsPerSlide");
    sendJSON(res, 200, ok(data));
}

void deckExport(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    Value in = jsonBody(req).value_or(Value::object());
    const Value& deck = t.resources.find("deck", id)->body;
    std::string format = stringMember(in, "format"), range = stringMember(in, "range");
    // Format and range have no defaults: a request that leaves one out is refused with 422.
    if (format != "pdf" && format != "png") return sendError(res, 422, "unsupported_format", "unsupported format " + format);
    if (range != "all" && range != "current") return sendError(res, 422, "invalid_range", "invalid range " + range);
    const Value* slides = member(deck, "slides");
    // A deck without a slides array counts as having none, so a request for "current" then fails
    // whatever the slide.
    std::int64_t count = slides && slides->is_array() ? static_cast<std::int64_t>(slides->size()) : 0;
    std::int64_t slide = intMember(in, "slide");
    // Slides are numbered from 0: a deck of three accepts 0, 1 and 2.
    if (range == "current" && (slide < 0 || slide >= count)) {
        return sendError(res, 422, "invalid_slide", "slide " + std::to_string(slide) + " out of range");
    }
    if (in.contains("count") && (intMember(in, "count") < 1 || intMember(in, "count") > 3)) {
        return sendError(res, 422, "invalid_count", "count must be 1-3");
    }
    std::string name = apps::fileSlug(stringMember(deck, "nome"));
    if (range == "current") name += "-slide-" + std::to_string(slide);
    auto it = t.exportNames.find("deck:" + std::to_string(id));
    // A name set for "deck:<id>" replaces the built one whole, extension and slide suffix
    // included.
    std::string filename = it != t.exportNames.end() ? it->second : name + "." + format;
    // The content does not depend on the slides: the PDF is made from the deck's name alone, and
    // the PNG is the same for every deck.
    std::string file = format == "pdf" ? apps::pdfFile(stringMember(deck, "nome")) : apps::pngFile();
    sendJSON(res, 200,
             ok(Value{{"deck_id", id}, {"format", format}, {"filename", filename}, {"base64", kivo::base64::encode(file)}}));
}

// One talix-widget element resolved against its app's rows.
Value previewElement(Tenant& t, std::int64_t deckID, size_t slideIndex, const Value& e) {
    std::int64_t appID = intMember(e, "appId");
    std::string guid = stringMember(e, "widgetGuid");
    Value out{{"slideIndex", slideIndex}, {"appId", appID}, {"widgetGuid", guid}, {"ok", false}};
    // Returns out as filled so far, with ok still false, so a failed element keeps its slide, app
    // and widget ids beside the error.
    auto fail = [&](const std::string& error) {
        out["error"] = error;
        return out;
    };
    if (!t.resources.contains("app", appID)) return fail("app " + std::to_string(appID) + " not found");
    // Errors set under "<deckID>/<guid>" come ahead of the real lookup, but only for an app that
    // exists.
    if (auto it = t.deckPreviewErrors.find(std::to_string(deckID) + "/" + guid); it != t.deckPreviewErrors.end()) {
        return fail(it->second);
    }
    // Indexing adds an empty entry for an app that has no rows yet, hence the is_array test below.
    const Value& rows = t.appRows[appID];
    if (guid.empty()) {  // a custom element reads the app's rows as they are
        out["ok"] = true;
        if (rows.is_array() && !rows.empty()) out["rowCount"] = rows.size();
        return out;
    }
    // The widget found below points into this body, so the handle stays in scope until the query
    // has run.
    auto app = t.resources.edit("app", appID);
    Value& appBody = app->body;
    const Value* widget = nullptr;
    for (Value* d : apps::dashboards(appBody)) {
        if (const Value* ws = apps::widgetsOf(*d)) {
            for (const auto& w : *ws) {
                // The search goes on after a match, so the last widget with this guid is the one
                // used.
                if (stringMember(w, "guid") == guid) widget = &w;
            }
        }
    }
    if (!widget) return fail("widget " + guid + " not found in app " + std::to_string(appID));
    std::int64_t tableID = 0;
    auto fields = apps::widgetFields(appBody, *widget, tableID);
    if (fields.empty()) return fail("widget " + guid + " has no data binding");
    auto q = apps::runQuery(rows, appID, fields, Value(), Value(), 500, false);
    if (!q.error.empty()) return fail(q.error);
    out["ok"] = true;
    // A query without rows is still a success: ok is true, and rowCount and rows are left out.
    if (!q.rows.empty()) {
        out["rowCount"] = q.rows.size();
        out["rows"] = q.rows;
    }
    return out;
}

void deckPreview(Tenant& t, std::int64_t id, httplib::Response& res) {
    const Value& deck = t.resources.find("deck", id)->body;
    Value elements = Value::array();
    if (const Value* slides = member(deck, "slides"); slides && slides->is_array()) {
        // The index is the position in the deck, so slides skipped for lack of elements still
        // count.
        for (size_t i = 0; i < slides->size(); ++i) {
            const Value* els = member((*slides)[i], "elements");
            if (!els || !els->is_array()) continue;
            for (const auto& e : *els) {
                // Elements of other types are left out of element_count too. One that fails is
                // still listed with its error, and the answer as a whole remains 200.
                if (stringMember(e, "type") == "talix-widget") elements.push_back(previewElement(t, id, i, e));
            }
        }
    }
    std::int64_t count = static_cast<std::int64_t>(elements.size());
    sendJSON(res, 200, ok(Value{{"deck_id", id}, {"element_count", count}, {"elements", elements}}));
}

void presentationPublish(Tenant& t, std::int64_t id, bool publish, std::int64_t userID, const httplib::Request& req,
                         httplib::Response& res) {
    auto kiosk = t.resources.edit("presentation", id);
    Value& body = kiosk->body;
    // Given only at the first publication and kept through unpublishing, so the public link does
    // not change.
    if (publish && stringMember(body, "sqid").empty()) body["sqid"] = newSqid(id);
    markPublished(body, publish, userID);
    Value m = mutation(publish ? "published" : "unpublished", "presentation", id,
                       publish ? Value{{"url", kioskURL(req, body)}} : Value());
    m["affected"].push_back(ref("presentation", id));
    sendJSON(res, 200, m);
}

// Builds the editor address from tenant, kind and id, ending in /t/3/deck/edit/12 for deck 12 of
// tenant 3. It is handed to openURLFor, whose result is what the caller gets.
std::string editorURL(const Tenant& t, const std::string& kind, std::int64_t id) {
    return openURLFor(t, kind, id,
                      "https://bi.talix.example/t/" + std::to_string(t.id) + "/" + kind + "/edit/" + std::to_string(id));
}

// The presentation a public id names, when published.
const Value* publishedKiosk(Store& store, const std::string& sqid) {
    // The public path names no tenant, so all of them are searched. The pointer returned leads
    // into the store and holds only while the caller keeps the store locked.
    for (const auto& [tid, t] : store.tenants) {
        for (const auto& [id, r] : t.resources.of("presentation")) {
            if (stringMember(r.body, "sqid") == sqid && boolMember(r.body, "publicado")) return &r.body;
        }
    }
    return nullptr;
}

}  // namespace

// Returns false with res untouched when the path or verb is not handled here, and true once an
// answer is set.
bool kioskRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                const httplib::Request& req, httplib::Response& res, std::int64_t userID) {
    if (parts.size() != 3 || (parts[0] != "deck" && parts[0] != "presentation")) return false;
    const std::string& kind = parts[0];
    const std::string& verb = parts[2];
    bool isDeck = kind == "deck";
    bool known = (method == "GET" && verb == "url") ||
                 (method == "POST" && (verb == "publish" || verb == "unpublish" || verb == "open" ||
                                       (isDeck && (verb == "export" || verb == "preview"))));
    if (!known) return false;
    auto id = kivo::text::parseInt64(parts[1]);
    // The deck and presentation functions rely on this test: they use the resource without
    // checking again.
    if (!id || !t.resources.contains(kind, *id)) {
        sendError(res, 404, "not_found", kind + " " + parts[1] + " not found");
        return true;
    }
    if (verb == "open") {
        // The key follows the kind: deck_id or presentation_id.
        sendJSON(res, 200, ok(Value{{kind + "_id", *id}, {"url", editorURL(t, kind, *id)}}));
    } else if (isDeck) {
        if (verb == "publish") deckPublish(t, *id, userID, req, res);
        if (verb == "unpublish") deckUnpublish(t, *id, res);
        if (verb == "url") DeckURL(t, *id, req, res);
        if (verb == "export") deckExport(t, *id, req, res);
        if (verb == "preview") deckPreview(t, *id, res);
    } else if (verb == "url") {
        const Value& body = t.resources.find(kind, *id)->body;
        sendJSON(res, 200, ok(Value{{"presentation_id", *id}, {"url", kioskURL(req, body)},
                                    {"publicado", boolMember(body, "publicado")}}));
    } else {
        // Only publish and unpublish can reach this branch, so one comparison tells them apart.
        presentationPublish(t, *id, verb == "publish", userID, req, res);
    }
    return true;
}

// The handler keeps a reference to store, which must therefore outlive the server.
void registerKioskRoutes(httplib::Server& svr, Store& store) {
    // /p/<sqid> redirects to the player page; both answer 404 unless published.
    svr.Get(R"(/p/([^/]+)(/view)?)", [&store](const httplib::Request& req, httplib::Response& res) {
        std::string sqid = req.matches[1];
        bool view = req.matches[2].length() > 0;
        // Held to the end of the handler, because kiosk points into the store.
        std::lock_guard lock(store.mu);
        // Recorded before the lookup, so requests answered with 404 are in the log too. No login
        // is involved, hence tenant 0 and authorized false.
        store.requests.push_back(Value{{"method", req.method}, {"path", req.path}, {"query", ""}, {"if_match", ""},
                                       {"tenant", 0}, {"authorized", false}, {"body", nullptr}});
        const Value* kiosk = publishedKiosk(store, sqid);
        if (!kiosk) {
            res.status = 404;
            res.set_content("kiosk not found\n", "text/plain; charset=utf-8");
            return;
        }
        if (!view) {
            res.status = 302;
            res.set_header("Location", "/p/" + sqid + "/view");
            return;
        }
        std::string title = stringMember(*kiosk, "nome");
        res.set_content("<!doctype html><title>kiosk</title><p>" + apps::fileSlug(title) + "</p>\n", "text/html; charset=utf-8");
        // Asked for only once the player page is served; the 404 and the redirect return earlier.
        if (auto fault = store.takeFault(req.method, req.path); fault && fault->slowBodyMs > 0) {
            slowBody(res, fault->slowBodyMs);
        }
    });
}

}  // namespace talix
