/*
 * Reads and edits the variables listed under "items" in a body, and obtains that body from the
 * server or from the WORKING file. The edit functions change only the JSON passed to them; writing
 * to the workspace happens in fetchAndPersistVariables. The offline path loads STATE before the
 * file, because the entry supplies both the file's path and the secrets to hide in errors about
 * it.
 */
#include "sync/variables.hpp"

#include "api/classify.hpp"
#include "core/exit.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "sync/serverdoc.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace {

// The default text form of a value: text as is, null as empty, other values
// as compact JSON.
std::string valueText(const json::Value& v) {
    // Strings skip json::write, which would add quotes. The text "5" and the number 5 thus both
    // give 5, and null cannot be told from an empty string.
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return json::write(v);
}

}  // namespace

VariableEntries variablesMapFromBody(const json::Value& body) {
    VariableEntries out;
    const json::Value* items = json::member(body, "items");
    if (!items || !items->is_array()) return out;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        std::string key = json::stringMember(item, "key");
        if (key.empty()) continue;
        const json::Value* value = json::member(item, "value");
        // A later item with the same key replaces the earlier one together with its secret flag.
        // An item without a value is kept with an empty text.
        out[key] = VariableValue{value ? valueText(*value) : "", kinds::isSecretItem(item)};
    }
    return out;
}

std::vector<std::string> secretValues(const json::Value& body) { return kinds::secretValues("variables", body); }

void setVariableItem(json::Value& body, const std::string& key, const std::string& value) {
    // A body or "items" of another type is replaced by an empty container, dropping what it held.
    // This also covers a missing "items", which the lookup inserts as null.
    if (!body.is_object()) body = json::Value::object();
    json::Value& items = body["items"];
    if (!items.is_array()) items = json::Value::array();
    for (auto& item : items) {
        if (item.is_object() && json::stringMember(item, "key") == key && json::member(item, "key")->is_string()) {
            // Only the value changes, so an existing secret stays marked as one. The new value is
            // stored as a string, even where a number stood before.
            item["value"] = value;
            return;
        }
    }
    items.push_back({{"key", key}, {"value", value}, {"is_secret", false}});
}

size_t removeVariableItems(json::Value& body, const std::string& key) {
    // Tests for the member first because operator[] would insert it, and a body without "items"
    // must stay unchanged.
    json::Value* items = body.is_object() && body.contains("items") ? &body["items"] : nullptr;
    if (!items || !items->is_array()) return 0;
    // Removes every match and keeps the order of the rest: removing A from A, B, A leaves B and
    // returns 2. Items that are not objects or have no string key are kept.
    json::Value kept = json::Value::array();
    size_t removed = 0;
    for (auto& item : *items) {
        const json::Value* k = item.is_object() ? json::member(item, "key") : nullptr;
        if (k && k->is_string() && k->get<std::string>() == key) {
            ++removed;
            continue;
        }
        kept.push_back(std::move(item));
    }
    *items = std::move(kept);
    return removed;
}

std::map<std::string, std::string> maskedVariables(const VariableEntries& vars) {
    std::map<std::string, std::string> out;
    // Secrets are masked even when empty, so the result does not reveal which are unset.
    for (const auto& [k, v] : vars) out[k] = v.secret ? kMaskedValue : v.value;
    return out;
}

Result<VariablesDoc> readServerVariables(api::Context ctx, const api::Client& client, std::int64_t tenantID) {
    json::Value answer;
    auto r = client.Send(ctx, {.method = "GET", .path = kinds::detailPath("variables", 1), .dest = &answer});
    if (!r) return fail(api::classifyAPIErr(r.error(), "variables list"));
    const json::Value* data = json::member(answer, "data");
    return decodeVariablesDoc(data ? *data : json::Value(), tenantID);
}

Result<VariablesView> variablesFromWorkspace(const workspace::Workspace& ws) {
    auto entry = ws.LoadState("variables", 1);
    if (!entry) {
        // Only a missing entry gets the hint and its exit status; other STATE failures keep their
        // own error.
        if (entry.error().is(workspace::ErrStateNotFound)) {
            return fail(newExitf(ExitNoWorkspace, "no STATE entry for variables; run `kivo fetch variables` first"));
        }
        return fail(entry.error());
    }
    // A message about the file may quote it: the secrets STATE knows are kept out.
    std::vector<std::string> known = secretValues(entry->payload.body);
    auto bytes = readWorkingFile(ws.Root, entry->linkPath);
    if (!bytes) return fail(maskSecretsIn(wrap(bytes.error(), fmt::format("read WORKING {}", entry->linkPath)), known));
    auto doc = dualdoc::ParseBytes(*bytes);
    if (!doc) return fail(maskSecretsIn(wrap(doc.error(), fmt::format("read WORKING {}", entry->linkPath)), known));
    json::Value body = normalizeMaps(doc->Body);
    VariablesView view{variablesMapFromBody(body), secretValues(body)};
    // STATE's secrets join the file's, so a secret edited locally is covered in both its old and
    // its new value.
    view.secrets.insert(view.secrets.end(), known.begin(), known.end());
    return view;
}

Result<workspace::StateEntry> fetchAndPersistVariables(api::Context ctx, const api::Client& client,
                                                       const workspace::Workspace& ws, std::int64_t tenantID,
                                                       EditedWorking mode) {
    auto idx = ws.LoadIndex();
    if (!idx) return fail(idx.error());
    auto doc = fetchVariablesDoc(ctx, client, tenantID);
    if (!doc) return fail(doc.error());
    auto entry = persistVariablesDoc(ws, *idx, doc->header, doc->body, false, mode);
    if (!entry) return fail(entry.error());
    // The index is saved last, so a failed fetch or persist returns before the stored index is
    // written.
    if (auto st = ws.SaveIndex(*idx); !st) return fail(st.error());
    return entry;
}

Error maskSecretsIn(const Error& err, const std::vector<std::string>& secrets) {
    std::string text = err.text();
    bool changed = false;
    for (const auto& s : secrets) {
        // An empty secret would match at every position and the loop would never end.
        if (s.empty()) continue;
        // The search resumes past the three asterisks just written. With the secret "*", "a*b"
        // becomes "a***b" and continues at b instead of matching its own mask.
        for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 3)) {
            text.replace(p, s.size(), "***");
            changed = true;
        }
    }
    if (!changed) return err;
    // Built from the masked text and the exit code alone, so the original error, which still holds
    // the secret, is not carried along. An error without a match is returned as it came.
    return newExit(exitCodeOf(err), Error(text));
}

}  // namespace kivo::sync
