// The guards consulted before a write: published resources, the fields of a
// published app that may change in place, the body keys that drifted and the
// framing of an app's dashboards. All are pure functions of their inputs.
#include <algorithm>
#include <cmath>
#include <set>

#include "canonical/canonical.hpp"
#include "core/text.hpp"
#include "sync/push.hpp"
#include "core/number.hpp"

namespace kivo::sync {

namespace {

// Lives for the whole program so that memberOrNull can hand out a reference to it when there is
// nothing to find.
const json::Value kNull = nullptr;

// An absent member, an explicit null and a parent that is no object all read as null here. The
// result refers into m, so m must outlive it.
const json::Value& memberOrNull(const json::Value& m, const std::string& key) {
    if (!m.is_object()) return kNull;
    auto it = m.find(key);
    return it == m.end() ? kNull : *it;
}

// Tells an absent member from one that holds null, which memberOrNull cannot.
bool hasKey(const json::Value& m, const std::string& key) { return m.is_object() && m.contains(key); }

// Equal by canonical hash, or by their text when a hash cannot be made.
bool valuesEqual(const json::Value& a, const json::Value& b) {
    auto ha = canonical::Hash(a);
    auto hb = canonical::Hash(b);
    if (ha && hb) return *ha == *hb;
    return json::write(a) == json::write(b);
}

}  // namespace

// classifyPublishedAppPush matches these names exactly against the top-level body keys; a
// differing key not listed here counts as needing a clone. The gate message prints them in this
// order.
const std::vector<std::string>& publishedAppInPlaceFields() {
    static const std::vector<std::string> fields = {"nome", "descricao", "icon", "color", "facts", "filtros"};
    return fields;
}

// A missing or null deskId, a zero, a blank string and "0" with spaces around it all mean not
// published, as does a value of another type such as a boolean.
bool isPublishedDomain(const json::Value& body) {
    const json::Value& d = memberOrNull(body, "deskId");
    if (d.is_number_integer()) return d.get<std::int64_t>() != 0;
    if (d.is_number_float()) return d.get<double>() != 0.0;
    if (d.is_string()) {
        std::string s = text::trimSpace(d.get<std::string>());
        return !s.empty() && s != "0";
    }
    return false;
}

std::string deskIDOf(const json::Value& body) {
    const json::Value& d = memberOrNull(body, "deskId");
    if (d.is_number_integer()) return number::wholeText(d);
    if (d.is_number_float()) {
        double v = std::trunc(d.get<double>());
        // Converting a double outside the int64 range is undefined, so the bound sits just under
        // 2^63 (about 9.22e18). A fraction is dropped first: 12.7 gives "12".
        if (std::isfinite(v) && std::fabs(v) < 9.2e18) return std::to_string(static_cast<std::int64_t>(v));
        return "<nil>";
    }
    if (d.is_string()) return text::trimSpace(d.get<std::string>());
    return "<nil>";
}

bool bodyFieldEqual(const json::Value& a, const json::Value& b, const std::string& key) {
    // Absent on both sides is equal without hashing. Absent on one side and null on the other is
    // equal too, since both read as null below.
    if (!hasKey(a, key) && !hasKey(b, key)) return true;
    return valuesEqual(memberOrNull(a, key), memberOrNull(b, key));
}

// The two lists record where WORKING differs from the server, while cloneFieldEdited compares with
// STATE. pushOne refuses the push only when needClone is filled and the flag is set.
PublishedAppClassification classifyPublishedAppPush(const json::Value& working, const json::Value& server,
                                                    const json::Value& state) {
    PublishedAppClassification c;
    if (!working.is_object()) return c;
    const auto& inPlaceFields = publishedAppInPlaceFields();
    for (auto it = working.begin(); it != working.end(); ++it) {
        const std::string& key = it.key();
        // These keys never count as a difference: a deskId of 0 in WORKING against 7 on the server
        // is listed nowhere.
        if (key == "_state" || key == "deskId" || key == "id") continue;
        if (bodyFieldEqual(working, server, key)) continue;
        if (std::find(inPlaceFields.begin(), inPlaceFields.end(), key) != inPlaceFields.end()) {
            c.inPlace.push_back(key);
            continue;
        }
        c.needClone.push_back(key);
        // Separates a local edit from a change made on the server. With "tables" the same in
        // WORKING and STATE but different on the server, the key is listed yet the flag stays
        // false, so this gate does not stop the push.
        if (!bodyFieldEqual(working, state, key)) c.cloneFieldEdited = true;
    }
    std::sort(c.needClone.begin(), c.needClone.end());
    std::sort(c.inPlace.begin(), c.inPlace.end());
    return c;
}

// Gives "`a`", "`a` and `b`" or "`a`, `b` and `c`", and an empty string for no items.
std::string backquoteList(const std::vector<std::string>& items) {
    std::vector<std::string> q;
    for (const auto& i : items) q.push_back("`" + i + "`");
    if (q.empty()) return {};
    if (q.size() == 1) return q[0];
    if (q.size() == 2) return q[0] + " and " + q[1];
    std::vector<std::string> head(q.begin(), q.end() - 1);
    return text::join(head, ", ") + " and " + q.back();
}

// needClone must not be empty, or the first sentence would name no field; pushOne checks that
// before the call.
std::string publishedAppGateMessage(const std::string& kind, std::int64_t id, const std::string& deskID,
                                    const std::vector<std::string>& needClone,
                                    const std::vector<std::string>& inPlace) {
    std::string ref = fmt::format("{}:{}", kind, id);
    std::string msg =
        fmt::format("{} is published (deskId={}): {} requires clone→publish.", ref, deskID, backquoteList(needClone));
    if (!inPlace.empty()) msg += fmt::format(" {} would have been accepted in place.", backquoteList(inPlace));
    msg += "\n  in-place on a published app: " + text::join(publishedAppInPlaceFields(), ", ");
    msg += fmt::format(
        "\n  structural change:          kivo app clone {}   # edit the clone, then `kivo app publish "
        "app:<clone-id> --desk {}`",
        ref, deskID);
    return msg;
}

// Compares top-level keys only, so a nested change shows as the key that contains it. The set
// yields each key once, in sorted order. An empty result makes driftMessage leave out its "Server
// changed" sentence.
std::string summarizeDriftKeys(const json::Value& state, const json::Value& server) {
    if (!state.is_object() || !server.is_object()) return {};
    std::set<std::string> keys;
    for (auto it = state.begin(); it != state.end(); ++it) keys.insert(it.key());
    for (auto it = server.begin(); it != server.end(); ++it) keys.insert(it.key());
    std::vector<std::string> differing;
    for (const auto& k : keys) {
        if (!valuesEqual(memberOrNull(state, k), memberOrNull(server, k))) differing.push_back(k);
    }
    // Up to four keys are all named; six give the first four and "(+2 more)".
    if (differing.size() <= 4) return text::join(differing, ", ");
    std::vector<std::string> first(differing.begin(), differing.begin() + 4);
    return fmt::format("{} (+{} more)", text::join(first, ", "), differing.size() - 4);
}

std::vector<std::string> serverOwnedPaths(const std::string& kind) { return kinds::serverOwnedPaths(kind); }

namespace {

// The value at a dotted member path, null when absent.
const json::Value& atPath(const json::Value& doc, const std::string& path) {
    // Once a step finds nothing, v points at the shared null and the remaining steps stay there,
    // so a path may break off at any depth.
    const json::Value* v = &doc;
    for (const auto& name : text::split(path, '.')) v = &memberOrNull(*v, name);
    return *v;
}

// Whether a WORKING file sets a secret member (a credential's password, say)
// other than STATE's: the server never returns secrets, so it cannot show
// whether one was saved.
bool secretEdited(const std::string& kind, const json::Value& working, const json::Value& state) {
    for (const auto& p : kinds::secretPaths(kind)) {
        if (!valuesEqual(atPath(working, p), atPath(state, p))) return true;
    }
    return false;
}

}  // namespace

// A true result makes pushOne adopt the server's copy without writing, so a wrong one would lose
// local edits. For that reason each test below can only rule it out.
bool serverHoldsWorking(const std::string& kind, const json::Value& working, const json::Value& server,
                        const json::Value& state) {
    if (secretEdited(kind, working, state)) return false;
    // Members the server sets itself may differ after a save that did succeed, so they are set
    // aside when comparing with the server.
    std::vector<std::string> aside = pushExcludedPaths(kind);
    for (auto& p : serverOwnedPaths(kind)) aside.push_back(std::move(p));
    // With WORKING as its own "before", every difference from the server is an entry.
    if (!fielddiff::Compute(working, server, working, aside).IsEmpty()) return false;
    // Against an unchanged server every edited field is an entry: an edit of
    // a secret alone (never returned) shows nothing, so nothing proves it saved.
    return !fielddiff::Compute(working, state, state, pushExcludedPaths(kind)).IsEmpty();
}

std::optional<std::string> noEditSaved(const fielddiff::Result& diff) {
    // One accepted or normalized field is enough to count as a save. Only when this returns paths
    // does adoptSaved fail the push, before it touches STATE or WORKING.
    if (!diff.HasIgnored() || !diff.accepted.empty() || !diff.normalized.empty()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& e : diff.ignored) paths.push_back(e.path);
    return text::join(paths, ", ");
}

// Builds new entries and leaves the input as it is. The field diff skips
// "body.dashboards[].header", so the headers rewritten here are not reported as edits.
json::Value normalizeDashboardHeaders(const json::Value& dashboards, const json::Value& appHeader) {
    if (!dashboards.is_array()) return dashboards;
    json::Value out = json::Value::array();
    for (const auto& d : dashboards) {
        // An entry without a body is passed on unchanged, its header included.
        if (!d.is_object() || !d.contains("body")) {
            out.push_back(d);
            continue;
        }
        json::Value copy = d;
        json::Value header = d.contains("header") && d["header"].is_object() ? d["header"] : json::Value::object();
        header["kind"] = "app-dashboard";
        header["kivo"] = "v2";
        // The app's own id and tenant replace whatever the dashboard carried; if the app header
        // lacks one, the dashboard's value stays.
        if (hasKey(appHeader, "id")) header["appId"] = appHeader["id"];
        if (hasKey(appHeader, "tenantId")) header["tenantId"] = appHeader["tenantId"];
        // Only a missing id becomes 0; an existing one is kept.
        if (!header.contains("id")) header["id"] = 0;
        copy["header"] = std::move(header);
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace kivo::sync
