#pragma once
// Resource kinds and references: one table of what every kind is (its names,
// folder, how init and fetch read it, which members the server owns or keep
// secrets, what it supports), the kind lists as views of that table, and the
// texts users type (kind:id, kind aliases, WORKING paths).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::kinds {

struct resourceRef {
    std::string Kind;
    std::int64_t ID = 0;
    std::string String() const;  // "flow:48241", or "variables" for the singleton
    bool operator==(const resourceRef&) const = default;
};

// The one WORKING file of the tenant's variables.
inline constexpr const char* kVariablesPath = "variables/tenant.yaml";

// How a push treats a resource whose server copy is published (its body's
// deskId is set).
enum class PublishedEdits {
    CloneFirst,     // refused: the edits go to a clone, published in its place
    InPlaceFields,  // a few fields change in place, the others need a clone
    Direct,         // written like an unpublished one
};

// A member holding a secret: the server never sends it back, so a push does
// not compare it, and traces mask it.
struct SecretMember {
    std::string_view path;  // under the body, dotted ("config.password")
    bool anyShape = false;  // held in any shape (text, object, list), not only as text
};

// One row of the kind table. A fact a kind does not have is empty, zero or
// false.
struct KindInfo {
    std::string_view name;    // as in header.kind and references ("flow")
    std::string_view plural;  // in messages ("only valid for flows")
    std::string_view folder;  // the WORKING folder; empty when none holds its files
    std::span<const std::string_view> aliases;  // other names users type ("flows")
    int fetchOrder = 0;  // listed by init and fetch when > 0, in increasing order
    std::string_view singletonPath;  // the WORKING file of a one-per-tenant kind (id 1)
    std::string_view detailPath;     // its document's endpoint when not "/<kind>/<id>"
    bool schema = false;             // a schema is embedded for it
    bool alwaysDetailed = false;     // list rows are summaries: each is read by its own request
    // The body members whose text names the WORKING file (the first one not
    // blank); with none, the file is named after the kind.
    std::span<const std::string_view> slugMembers;
    // Body members only the server sets, beyond commonServerOwned().
    std::span<const std::string_view> serverOwned;
    // A body list whose items' bodies carry the common server-owned members too.
    std::string_view ownedItems;
    std::span<const SecretMember> secrets;
    // A boolean member that marks an item of the body as secret (its "value").
    std::string_view secretFlag;
    std::string_view publishDesk;  // the desk kind it is published to
    PublishedEdits publishedEdits = PublishedEdits::CloneFirst;
    bool recreateOnPush = false;  // a push may ask the server to re-create it (--force-recreate)
    bool creatable = false;       // `kivo new <kind>` creates it

    bool listed() const { return fetchOrder > 0; }
    bool mirrored() const { return !folder.empty(); }
    bool singleton() const { return !singletonPath.empty(); }
};

// Every row, in the order kinds are named to users.
std::span<const KindInfo> all();
// The row of a kind name (no aliases), or nullptr.
const KindInfo* find(std::string_view kind);
// The row of a kind name, or a row with no facts for a kind the table does
// not hold (named kind, nothing listed, owned, secret or supported).
const KindInfo& info(std::string_view kind);

// The kinds for which a schema is embedded, sorted.
const std::vector<std::string>& schemaKinds();
// A kind of the table (the schema kinds and "widget").
bool isKnownKind(const std::string& kind);
// The listed kinds in the order init and fetch visit them (the variables
// singleton comes after them).
const std::vector<std::string>& syncKinds();
// What init and fetch bring into STATE, in their order: the listed kinds,
// then the singletons.
const std::vector<std::string>& fetchedKinds();
// The kinds whose WORKING files live in kind folders (status' untracked
// scan), in table order.
const std::vector<std::string>& mirroredKinds();
// "flow, table, app, ...": the listed kinds in table order, as the messages
// about a missing or unknown kind name them.
const std::string& validKindsText();

// The kind name of what a user typed (trimmed, any letter case, aliases).
std::string normalizeKind(std::string_view typed);
// The kinds published to a desk kind, in table order ("flow", "table" for
// "dw-desk").
std::vector<std::string> publishedTo(std::string_view desk);
// The plural of a kind in messages; "<kind>s" outside the table.
std::string plural(std::string_view kind);
std::string kindFolder(std::string_view kind);
// The endpoint of one resource's document: "/<kind>/<id>" unless the row
// names another.
std::string detailPath(std::string_view kind, std::int64_t id);

// The body members every kind leaves to the server (publication state,
// version, audit fields), in order.
std::span<const std::string_view> commonServerOwned();
// The server-owned members of a kind as field-diff path patterns
// ("body.version", "body.dashboards[].body.version", ...).
std::vector<std::string> serverOwnedPaths(std::string_view kind);
// The secret members of a kind as field paths ("body.config.password").
std::vector<std::string> secretPaths(std::string_view kind);
// The member names that hold secrets in any kind, each once with its shape
// (path holds the last name of the member path: "odbcconnection").
std::vector<SecretMember> secretMemberNames();
// Whether a body item is marked secret by a row's secret flag
// ({"key", "value", "is_secret": true}).
bool isSecretItem(const json::Value& item);
// What the secrets of a kind's body hold, as texts: each secret member that
// is set (a text as it is, a number in its JSON form, every such leaf of an
// object or a list) and the value of each item marked secret. Empty texts
// are left out: a body without a secret gives none.
std::vector<std::string> secretValues(std::string_view kind, const json::Value& body);

Result<resourceRef> parseResourceArg(std::string_view arg);
Result<resourceRef> parsePathLike(std::string_view arg);
Result<std::int64_t> parseFromFlowArg(std::string_view value);

// "<folder>/<slug>--<id>.yaml", or a singleton's own file ("variables/tenant.yaml").
std::string workingPath(std::string_view kind, std::string_view slug, std::int64_t id);

}  // namespace kivo::kinds
