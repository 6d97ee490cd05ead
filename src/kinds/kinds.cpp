/*
 * Holds the constant table of resource kinds and answers questions about kinds by scanning it, so
 * a new kind or a changed fact is mostly a matter of its row. Typed text is first turned into a
 * table name by normalizeKind, and most lookups after that expect this exact name.
 * parseResourceArg handles kind:id and singleton names and hands texts with a slash to
 * parsePathLike, which undoes what workingPath builds; parseFromFlowArg sits on top of both. The
 * fixed kind lists are built on first use and then shared by reference. The secret functions join
 * the member paths in a row with the items a body flags itself.
 */
#include "kinds/kinds.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kivo::kinds {

namespace {

// The rows keep only spans over these arrays, so the arrays need static storage. An alias must be
// in lower case, because normalizeKind lowers the typed text before it compares.
constexpr std::string_view kFlowAliases[] = {"flows"};
constexpr std::string_view kTableAliases[] = {"tables"};
constexpr std::string_view kAppAliases[] = {"apps"};
constexpr std::string_view kCredentialAliases[] = {"credentials"};
constexpr std::string_view kScheduleAliases[] = {"schedules"};
constexpr std::string_view kAgentAliases[] = {"agents"};
constexpr std::string_view kDwDeskAliases[] = {"dw-desks"};
constexpr std::string_view kBiDeskAliases[] = {"bi-desks"};
constexpr std::string_view kDeckAliases[] = {"decks"};
constexpr std::string_view kPresentationAliases[] = {"presentations"};
constexpr std::string_view kDashboardAliases[] = {"dashboard"};

// Most kinds name their file after "nome"; an app also after "name" or "title".
constexpr std::string_view kNome[] = {"nome"};
constexpr std::string_view kAppSlug[] = {"nome", "name", "title"};

// Bare member names: serverOwnedPaths puts the prefix in front, once for the body and once more
// for the items of an ownedItems list.
constexpr std::string_view kCommonOwned[] = {"_state",       "deskId",        "version",        "cloned_from",
                                             "originalTableId", "criado_em",  "criado_por",    "publicado_em",
                                             "publicado_por",   "atualizado_em", "atualizado_por"};
// A credential's key is made by the server.
constexpr std::string_view kCredentialOwned[] = {"key"};

// A credential's passwords; its connection string and secure fields hold
// passwords in any shape.
constexpr SecretMember kCredentialSecrets[] = {
    {"password", false}, {"config.password", false}, {"config.odbcconnection", true}, {"config.secureFields", true}};

// One row per kind, in the order kinds are named to users (the valid-kinds
// text); fetchOrder gives the order init and fetch list them in.
constexpr KindInfo kTable[] = {
    {.name = "flow", .plural = "flows", .folder = "flows", .aliases = kFlowAliases, .fetchOrder = 1,
     .schema = true, .slugMembers = kNome, .publishDesk = "dw-desk", .creatable = true},
    {.name = "table", .plural = "tables", .folder = "tables", .aliases = kTableAliases, .fetchOrder = 2,
     .schema = true, .slugMembers = kNome, .publishDesk = "dw-desk", .publishedEdits = PublishedEdits::Direct,
     .recreateOnPush = true, .creatable = true},
    {.name = "app", .plural = "apps", .folder = "apps", .aliases = kAppAliases, .fetchOrder = 3, .schema = true,
     .slugMembers = kAppSlug, .ownedItems = "dashboards", .publishDesk = "bi-desk",
     .publishedEdits = PublishedEdits::InPlaceFields, .creatable = true},
    {.name = "credential", .plural = "credentials", .folder = "credentials", .aliases = kCredentialAliases,
     .fetchOrder = 4, .schema = true, .slugMembers = kNome, .serverOwned = kCredentialOwned,
     .secrets = kCredentialSecrets, .creatable = true},
    {.name = "schedule", .plural = "schedules", .folder = "schedules", .aliases = kScheduleAliases, .fetchOrder = 7,
     .schema = true, .slugMembers = kNome, .creatable = true},
    {.name = "agent", .plural = "agents", .folder = "agents", .aliases = kAgentAliases, .fetchOrder = 8,
     .schema = true, .slugMembers = kNome},
    {.name = "dw-desk", .plural = "dw-desks", .folder = "dw-desks", .aliases = kDwDeskAliases, .fetchOrder = 5,
     .schema = true, .slugMembers = kNome, .creatable = true},
    {.name = "bi-desk", .plural = "bi-desks", .folder = "bi-desks", .aliases = kBiDeskAliases, .fetchOrder = 6,
     .schema = true, .slugMembers = kNome, .creatable = true},
    {.name = "deck", .plural = "decks", .folder = "decks", .aliases = kDeckAliases, .fetchOrder = 9, .schema = true,
     .alwaysDetailed = true, .slugMembers = kNome, .creatable = true},
    {.name = "presentation", .plural = "presentations", .folder = "presentations", .aliases = kPresentationAliases,
     .fetchOrder = 10, .schema = true, .alwaysDetailed = true, .slugMembers = kNome, .creatable = true},
    {.name = "variables", .plural = "variables", .folder = "variables", .singletonPath = kVariablesPath,
     .detailPath = "/variables", .schema = true, .secretFlag = "is_secret"},
    // Kinds with a schema (or references) of their own, kept inside other
    // resources: no folder, never listed.
    {.name = "app-dashboard", .plural = "app-dashboards", .aliases = kDashboardAliases, .schema = true},
    {.name = "desk", .plural = "desks", .schema = true},
    {.name = "widget", .plural = "widgets"},
};

// A positive signed 64-bit decimal id, or nullopt.
std::optional<std::int64_t> positiveID(std::string_view s) {
    auto v = text::parseInt64(s);
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

// The names of the rows that pass keep, in table order.
std::vector<std::string> namesWhere(bool (*keep)(const KindInfo&)) {
    // keep is a plain function pointer, so a lambda passed here cannot capture anything.
    std::vector<std::string> out;
    for (const auto& k : kTable) {
        if (keep(k)) out.emplace_back(k.name);
    }
    return out;
}

// A singleton's row when the text names it, or nullptr.
const KindInfo* singletonNamed(std::string_view kind) {
    // Matches the exact table name only; a caller holding typed text has to run normalizeKind
    // first.
    const KindInfo* k = find(kind);
    return k && k->singleton() ? k : nullptr;
}

}  // namespace

std::span<const KindInfo> all() { return kTable; }

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid for
// the whole run and may be kept.
const KindInfo* find(std::string_view kind) {
    for (const auto& k : kTable) {
        if (k.name == kind) return &k;
    }
    return nullptr;
}

// For callers that only loop over a row's lists or test its flags: the empty row makes those loops
// do nothing, without a null check. Its publishedEdits is the default, CloneFirst. The row is
// static so that the reference outlives the call.
const KindInfo& info(std::string_view kind) {
    if (const KindInfo* k = find(kind)) return *k;
    static const KindInfo none{};
    return none;
}

bool isKnownKind(const std::string& k) { return find(k) != nullptr; }

// A singleton leaves its id out, and parseResourceArg reads the bare name back as id 1, so both
// forms survive being written and parsed again.
std::string resourceRef::String() const {
    if (singletonNamed(Kind)) return Kind;
    return fmt::format("{}:{}", Kind, ID);
}

// The list is built on the first call, which the language makes safe between threads, and the
// reference stays valid afterwards.
const std::vector<std::string>& schemaKinds() {
    static const std::vector<std::string> kinds = [] {
        auto out = namesWhere([](const KindInfo& k) { return k.schema; });
        std::sort(out.begin(), out.end());
        return out;
    }();
    return kinds;
}

const std::vector<std::string>& syncKinds() {
    static const std::vector<std::string> kinds = [] {
        std::vector<const KindInfo*> listed;
        for (const auto& k : kTable) {
            if (k.listed()) listed.push_back(&k);
        }
        // Table order differs from fetch order: schedule (7) and agent (8) stand before dw-desk
        // (5) and bi-desk (6) in the table but come after them here. Rows with equal numbers would
        // keep their table order.
        std::stable_sort(listed.begin(), listed.end(),
                         [](const KindInfo* a, const KindInfo* b) { return a->fetchOrder < b->fetchOrder; });
        std::vector<std::string> out;
        for (const KindInfo* k : listed) out.emplace_back(k->name);
        return out;
    }();
    return kinds;
}

const std::vector<std::string>& fetchedKinds() {
    static const std::vector<std::string> kinds = [] {
        // A copy, so that adding the singletons does not change the list syncKinds shares. The
        // singleton row has fetchOrder 0 and is therefore not in that copy already.
        std::vector<std::string> out = syncKinds();
        for (auto& name : namesWhere([](const KindInfo& k) { return k.singleton(); })) out.push_back(std::move(name));
        return out;
    }();
    return kinds;
}

const std::vector<std::string>& mirroredKinds() {
    // Includes the variables singleton, which has a folder although it is not a listed kind.
    static const std::vector<std::string> kinds = namesWhere([](const KindInfo& k) { return k.mirrored(); });
    return kinds;
}

const std::string& validKindsText() {
    static const std::string joined = text::join(namesWhere([](const KindInfo& k) { return k.listed(); }), ", ");
    return joined;
}

// An unknown text comes back trimmed and in lower case, not as an error, so callers check the
// result with isKnownKind or find. Examples: " Flows " gives "flow", and "dashboard" gives
// "app-dashboard".
std::string normalizeKind(std::string_view typed) {
    std::string k = text::toLowerASCII(text::trimSpace(typed));
    if (find(k)) return k;
    for (const auto& row : kTable) {
        if (std::find(row.aliases.begin(), row.aliases.end(), k) != row.aliases.end()) return std::string(row.name);
    }
    return k;
}

std::vector<std::string> publishedTo(std::string_view desk) {
    std::vector<std::string> out;
    // Rows that are not published have an empty publishDesk, so an empty desk would match all of
    // them.
    if (desk.empty()) return out;
    for (const auto& k : kTable) {
        if (k.publishDesk == desk) out.emplace_back(k.name);
    }
    return out;
}

std::string plural(std::string_view kind) {
    if (const KindInfo* k = find(kind)) return std::string(k->plural);
    return std::string(kind) + "s";
}

// A table kind without a folder also takes the fallback: "widget" gives "widgets". A result is
// therefore no proof that the kind has WORKING files.
std::string kindFolder(std::string_view kind) {
    if (const KindInfo* k = find(kind); k && k->mirrored()) return std::string(k->folder);
    return std::string(kind) + "s";
}

// The id is ignored when the row names its own endpoint: variables gives "/variables" for any id.
// Otherwise the singular kind name is used, as in "/flow/12".
std::string detailPath(std::string_view kind, std::int64_t id) {
    if (const KindInfo* k = find(kind); k && !k->detailPath.empty()) return std::string(k->detailPath);
    return fmt::format("/{}/{}", kind, id);
}

std::span<const std::string_view> commonServerOwned() { return kCommonOwned; }

// An unknown kind still gets the common paths. An app gets them twice, 11 for its body and 11 for
// its dashboards.
std::vector<std::string> serverOwnedPaths(std::string_view kind) {
    const KindInfo& k = info(kind);
    std::vector<std::string> paths;
    for (auto name : kCommonOwned) paths.push_back(fmt::format("body.{}", name));
    if (!k.ownedItems.empty()) {
        // The "[]" is the field diff's pattern for any index, so one path covers the member in
        // every item of the list.
        for (auto name : kCommonOwned) paths.push_back(fmt::format("body.{}[].body.{}", k.ownedItems, name));
    }
    for (auto name : k.serverOwned) paths.push_back(fmt::format("body.{}", name));
    return paths;
}

// Covers only secrets at a fixed path. For variables the list is empty, since there the items
// themselves carry the mark; secretValues handles both.
std::vector<std::string> secretPaths(std::string_view kind) {
    std::vector<std::string> paths;
    for (const auto& s : info(kind).secrets) paths.push_back(fmt::format("body.{}", s.path));
    return paths;
}

std::vector<SecretMember> secretMemberNames() {
    std::vector<SecretMember> out;
    for (const auto& k : kTable) {
        for (const auto& s : k.secrets) {
            // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
            // name. "config.password" gives "password", which the plain "password" member has
            // already added.
            std::string_view name = s.path.substr(s.path.rfind('.') + 1);
            bool seen = std::any_of(out.begin(), out.end(), [&](const SecretMember& m) { return m.path == name; });
            // The first member with a name decides anyShape, so members that share a last name
            // should agree on it.
            if (!seen) out.push_back({name, s.anyShape});
        }
    }
    return out;
}

// Tests the flags of all rows, whatever kind the item came from. Only a JSON true counts; the text
// "true" or the number 1 does not.
bool isSecretItem(const json::Value& item) {
    if (!item.is_object()) return false;
    for (const auto& k : kTable) {
        if (k.secretFlag.empty()) continue;
        const json::Value* flag = json::member(item, k.secretFlag);
        if (flag && flag->is_boolean() && flag->get<bool>()) return true;
    }
    return false;
}

namespace {

// Booleans and nulls add nothing. Member names are not collected, only the values below them.
void secretLeaves(const json::Value& v, std::vector<std::string>& out) {
    if (v.is_string()) {
        if (!v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
    } else if (v.is_number()) {
        out.push_back(json::write(v));
    } else if (v.is_object() || v.is_array()) {
        for (const auto& e : v) secretLeaves(e, out);
    }
}

void flaggedValues(const json::Value& v, std::vector<std::string>& out) {
    if (isSecretItem(v)) {
        if (const json::Value* value = json::member(v, "value")) secretLeaves(*value, out);
    }
    // The walk goes on into a flagged item too, including its value, so a flagged item nested
    // there is found again and its text can appear twice in the result.
    if (v.is_object() || v.is_array()) {
        for (const auto& e : v) flaggedValues(e, out);
    }
}

}  // namespace

std::vector<std::string> secretValues(std::string_view kind, const json::Value& body) {
    std::vector<std::string> out;
    const KindInfo& k = info(kind);
    for (const auto& s : k.secrets) {
        const json::Value* v = &body;
        // Follows the dotted path one member at a time. For "config.password" (15 characters) the
        // first pass reads "config" and sets start to 7, the second reads "password" and sets
        // start to 16, which ends the loop. A missing member or a parent that is not an object
        // makes v null and ends it early.
        for (size_t start = 0; v && start <= s.path.size();) {
            size_t dot = s.path.find('.', start);
            if (dot == std::string_view::npos) dot = s.path.size();
            v = v->is_object() ? json::member(*v, std::string(s.path.substr(start, dot - start))) : nullptr;
            start = dot + 1;
        }
        // anyShape is not consulted: the leaves are taken in whatever shape the member has.
        if (v) secretLeaves(*v, out);
    }
    if (!k.secretFlag.empty()) flaggedValues(body, out);
    return out;
}

Result<resourceRef> parseResourceArg(std::string_view arg) {
    std::string s = text::trimSpace(arg);
    if (s.empty()) return fail(Error("empty resource argument"));
    // Comes before the search for a colon, because a singleton is named without an id.
    if (const KindInfo* k = singletonNamed(normalizeKind(s))) return resourceRef{std::string(k->name), 1};
    auto colon = s.find(':');
    // A colon at the start leaves no kind before it, so ":5" is treated like a text without a
    // colon.
    if (colon == std::string::npos || colon == 0) {
        if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return parsePathLike(arg);
        // A bare number is refused because ids belong to a kind; the message shows the typed
        // number with possible prefixes. The digits test keeps a signed text out of this hint.
        if (auto n = positiveID(s); n && s.find_first_not_of("0123456789") == std::string::npos) {
            return fail(errorf("missing kind prefix in {} — pass <kind>:<id>, e.g. flow:{}, app:{}, table:{} "
                               "(valid kinds: {})",
                               text::quote(s), *n, *n, *n, validKindsText()));
        }
        return fail(errorf("expected <kind>:<id> or path; got {}", text::quote(s)));
    }
    std::string kind = normalizeKind(s.substr(0, colon));
    // Whatever follows the colon is ignored for a singleton: "variables:7" gives id 1.
    if (const KindInfo* k = singletonNamed(kind)) return resourceRef{std::string(k->name), 1};
    auto id = text::parseInt64(std::string_view(s).substr(colon + 1));
    // The id is checked before the kind, so a text wrong in both is reported for its id.
    if (!id || *id <= 0) return fail(errorf("invalid id in {}", text::quote(s)));
    if (!isKnownKind(kind)) {
        return fail(errorf("unknown kind {} (valid: {})", text::quote(kind), validKindsText()));
    }
    return resourceRef{kind, *id};
}

// Expects a path that starts at the kind folder: "flows/sales--48241.yaml" gives flow 48241, while
// a leading slash or a parent folder fails as an unknown kind folder. Backslashes count as
// slashes.
Result<resourceRef> parsePathLike(std::string_view arg) {
    std::string s(arg);
    std::replace(s.begin(), s.end(), '\\', '/');
    s = text::trimSpace(s);
    // A singleton's file, with or without ".yaml", or its folder.
    for (const auto& k : kTable) {
        // Singletons go first because their file name holds no id and would fail the general rule
        // below.
        if (!k.singleton()) continue;
        std::string_view file = k.singletonPath;
        std::string_view stem = file.ends_with(".yaml") ? file.substr(0, file.size() - 5) : file;
        if (s == file || s == stem || s == k.folder) return resourceRef{std::string(k.name), 1};
    }
    auto slash = s.find('/');
    if (slash == std::string::npos) return fail(errorf("path {} missing kind segment", text::quote(arg)));
    std::string folder = s.substr(0, slash);
    // Goes through the aliases, so the folder "flows" and the kind name "flow" both work here.
    std::string kind = normalizeKind(folder);
    if (!isKnownKind(kind)) return fail(errorf("unknown kind folder {}", text::quote(folder)));
    std::string name = s.substr(slash + 1);
    if (name.ends_with(".yaml")) name.resize(name.size() - 5);
    // The last "--" counts, since a slug may contain one: "a--b--12" gives 12. Without any, the
    // whole name must be the id, as in "flow/12".
    if (auto dd = name.rfind("--"); dd != std::string::npos) name = name.substr(dd + 2);
    auto id = positiveID(name);
    if (!id) return fail(errorf("could not extract id from {}", text::quote(arg)));
    return resourceRef{kind, *id};
}

Result<std::int64_t> parseFromFlowArg(std::string_view value) {
    std::string s = text::trimSpace(value);
    if (s.empty()) return fail(Error("empty value"));
    // A plain number must be tried first, because parseResourceArg refuses one without a kind.
    // Here the kind is already known to be flow.
    if (auto n = text::parseInt64(s)) {
        if (*n <= 0) return fail(Error("id must be > 0"));
        return *n;
    }
    auto ref = parseResourceArg(s);
    if (!ref) return fail(ref.error());
    // Reached by references and paths of any kind, so an id of another kind must be stopped before
    // it is used as a flow id.
    if (ref->Kind != "flow") return fail(errorf("expected flow reference; got {}", ref->Kind));
    return ref->ID;
}

// Needs the table name of the kind, not an alias: "flow" with slug "sales" and id 12 gives
// "flows/sales--12.yaml", but "flows" would give the folder "flowss". A singleton ignores slug and
// id.
std::string workingPath(std::string_view kind, std::string_view slug, std::int64_t id) {
    if (const KindInfo* k = singletonNamed(kind)) return std::string(k->singletonPath);
    return fmt::format("{}/{}--{}.yaml", kindFolder(kind), slug, id);
}

}  // namespace kivo::kinds
