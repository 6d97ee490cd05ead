// Cross-reference checks of flows and schedules against the workspace.
#include "commands/lint/lint_crossref.hpp"

#include <filesystem>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "lint/validator_messages.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;
using lint::Issue;
using lint::Severity;

// Checks flows against their target tables and schedules against the flows they name, using the
// files and saved state of the workspace. A document is first reduced to a few facts, by
// flowFactsFrom or readTableFacts, and free functions then judge those facts without any file
// access. The lintCrossRef methods supply the facts: load obtains the index once, workingBody
// finds a file through it, and memoized keeps each answer by id, so several threads can share one
// object. Whatever cannot be found or parsed yields no facts, and checks that depend on it stay
// silent.
std::string memberText(const json::Value& obj, std::string_view key) {
    const json::Value* v = json::member(obj, key);
    if (!v || v->is_null()) return "";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    // The unsigned test comes first because is_number_integer also holds for unsigned values, and
    // those above the signed maximum would come out wrong through int64.
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return lint::schema::msg::shortestNumber(v->get<double>());
    return json::write(*v);
}

// Accepts integers and floats with a whole value: 7 and 7.0 both give 7, while 7.5 gives nothing.
// Text is not converted, so "7" in quotes gives nothing either.
std::optional<std::int64_t> memberInt(const json::Value& obj, std::string_view key) {
    const json::Value* v = json::member(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // An unsigned value beyond the signed range is refused here, as the cast below would turn
        // it negative.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The range is tested before the cast, because converting a double that does not fit int64
        // is undefined behaviour. NaN fails the comparisons and is refused too.
        if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A missing or empty load_type counts as Total, so the rules compare against this and not the raw
// field.
std::string flowFacts::effectiveLoadType() const { return loadType.empty() ? "Total" : loadType; }

std::string flowFacts::label(std::int64_t flowId) const {
    if (!name.empty()) return fmt::format("{} (flow:{})", text::quote(name), flowId);
    return fmt::format("flow:{}", flowId);
}

// The last return completes the Portuguese messages, where the label follows "tabela de destino".
// It is also used when a path is known but the name is empty.
std::string tableFacts::label() const {
    if (!name.empty() && !path.empty()) return fmt::format("{} ({})", text::quote(name), path);
    if (!name.empty()) return text::quote(name);
    return "do flow";
}

// Both parts are needed: key_type unique without a single named key column does not count as a
// key.
bool tableFacts::hasUniqueKey() const { return keyType == "unique" && keyColumns >= 1; }

flowFacts flowFactsFrom(const json::Value& body) {
    flowFacts f;
    f.name = memberText(body, "nome");
    f.loadType = memberText(body, "load_type");
    f.windowColumn = memberText(body, "load_type_column");
    if (const json::Value* t = json::member(body, "table"); t && t->is_object()) {
        // Only a positive id counts as a target table; with 0 or a non-integer, hasTable keeps its
        // default and no table is looked up.
        if (auto id = memberInt(*t, "id"); id && *id > 0) {
            f.tableId = *id;
            f.hasTable = true;
        }
    }
    const json::Value* ks = json::member(body, "key_sweep");
    // Presence is about the member alone, so a null or empty key_sweep counts as present although
    // it is not configured.
    f.keySweepPresent = ks != nullptr;
    if (ks && ks->is_object()) {
        f.keySweepQuery = text::trimSpace(memberText(*ks, "sql"));
        if (auto c = memberInt(*ks, "credentialId")) {
            f.keySweepCredentialId = *c;
            f.keySweepCredentialIsInt = true;
        }
        // One half is enough to count as configured, which lets keySweepConfigIssues name the
        // missing half. With credentialId 5 and no sql this is true, and the issue is then
        // reported at /body/key_sweep/sql.
        f.keySweepConfigured = !f.keySweepQuery.empty() || (f.keySweepCredentialIsInt && f.keySweepCredentialId > 0);
    }
    return f;
}

// Shares its once-flag with load, so whichever comes first decides. When adopt comes first, later
// load calls find the index in place and read nothing; when it comes second, the index passed in
// is dropped.
void lintCrossRef::adopt(const workspace::Workspace* ws, workspace::Index index) {
    std::call_once(loadOnce_, [&] {
        ws_ = ws;
        index_ = std::move(index);
        loaded_ = true;
    });
}

bool lintCrossRef::load() {
    // The outcome is settled on the first call, failure included: without a workspace or a
    // readable index loaded_ stays unset, and later calls return that without trying again.
    // Threads that arrive during the first call wait for it to finish.
    std::call_once(loadOnce_, [this] {
        auto ws = inv_.workspace();
        if (!ws) return;
        auto idx = (*ws)->LoadIndex();
        if (!idx) return;
        ws_ = *ws;
        index_ = std::move(*idx);
        loaded_ = true;
    });
    return loaded_;
}

namespace {

std::optional<dualdoc::Document> parseDoc(std::string_view bytes) {
    auto doc = dualdoc::ParseBytes(bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// An unreadable file and an unparsable one give the same empty answer; the callers only need to
// know whether there is a document.
std::optional<dualdoc::Document> readDoc(const fs::path& path) {
    auto bytes = fsutil::readFile(path);
    if (!bytes) return std::nullopt;
    return parseDoc(*bytes);
}

std::string fileText(const std::string& path) {
    auto bytes = fsutil::readFile(path);
    return bytes ? std::move(*bytes) : std::string();
}

// Null, a list, a scalar and an empty object all count as empty, so callers can read members once
// this has returned false.
bool emptyBody(const json::Value& body) { return !body.is_object() || body.empty(); }

// The body of a document {"header", "body"}, or null when it has none.
const json::Value& bodyOf(const json::Value& document) {
    // Static because a reference is returned: a local null value would be gone by the time the
    // caller reads it.
    static const json::Value kNone;
    const json::Value* body = json::member(document, "body");
    return body ? *body : kNone;
}

const json::Value& headerOf(const json::Value& document) {
    static const json::Value kNone;
    const json::Value* header = json::member(document, "header");
    return header ? *header : kNone;
}

// The entry of id in a memo of lookups, computed outside the lock on first use.
template <class T, class Compute>
std::optional<T> memoized(std::mutex& mu, std::map<std::int64_t, std::optional<T>>& memo, std::int64_t id,
                          Compute compute) {
    {
        // The lock covers the lookup only, so a thread that reads a file in compute does not hold
        // up the others.
        std::lock_guard lock(mu);
        if (auto it = memo.find(id); it != memo.end()) return it->second;
    }
    std::optional<T> value = compute();
    std::lock_guard lock(mu);
    // Two threads may both miss and compute the same id; emplace keeps the first entry and both
    // return that one. An empty answer is stored as well, so a missing file is not looked for
    // again.
    return memo.emplace(id, std::move(value)).first->second;
}

std::optional<json::Value> documentIn(std::string_view bytes) {
    auto doc = parseDoc(bytes);
    if (!doc) return std::nullopt;
    return lint::documentOf(std::move(*doc));
}

}  // namespace

// Looks up the index by a key such as "flow:12" and reads the file found there. Nothing comes back
// for an id that is not in the index, a file that cannot be read or parsed, or an empty body.
std::optional<json::Value> lintCrossRef::workingBody(const std::string& kind, std::int64_t id, std::string* relPath) {
    if (!load()) return std::nullopt;
    auto it = index_.refToPath.find(fmt::format("{}:{}", kind, id));
    if (it == index_.refToPath.end()) return std::nullopt;
    auto doc = readDoc(fs::path(ws_->Root) / it->second);
    if (!doc || emptyBody(doc->Body)) return std::nullopt;
    // Set only on success, so the caller's string is unchanged when no body is returned.
    if (relPath) *relPath = it->second;
    return std::move(doc->Body);
}

// The memo for flows and the one for tables are guarded by the same mutex. That cannot deadlock,
// since memoized releases it before it computes.
std::optional<flowFacts> lintCrossRef::flowFactsOf(std::int64_t flowId) {
    return memoized(factsMu_, flows_, flowId, [&] { return readFlowFacts(flowId); });
}

std::optional<tableFacts> lintCrossRef::tableFactsOf(std::int64_t tableId) {
    return memoized(factsMu_, tables_, tableId, [&] { return readTableFacts(tableId); });
}

std::optional<flowFacts> lintCrossRef::readFlowFacts(std::int64_t flowId) {
    auto body = workingBody("flow", flowId);
    if (!body) return std::nullopt;
    return flowFactsFrom(*body);
}

std::optional<tableFacts> lintCrossRef::readTableFacts(std::int64_t tableId) {
    std::string path;
    auto body = workingBody("table", tableId, &path);
    if (!body) return std::nullopt;
    tableFacts t;
    t.name = memberText(*body, "nome");
    t.tableType = memberText(*body, "table_type");
    t.keyType = memberText(*body, "key_type");
    t.path = path;
    if (const json::Value* cols = json::member(*body, "key_columns"); cols && cols->is_array()) {
        for (const auto& c : *cols) {
            // memberText reads members of an object, so each list element is wrapped in one to
            // reuse its conversion. Null and blank entries do not count: a list of "id", "" and
            // null gives one key column.
            json::Value holder = {{"c", c}};
            if (!text::trimSpace(memberText(holder, "c")).empty()) ++t.keyColumns;
        }
    }
    return t;
}

// Reads the load type from the workspace's saved state, not from the WORKING file, so the two can
// be compared. An empty result stands for no positive id, no workspace, no saved entry or no
// load_type.
std::string lintCrossRef::serverLoadType(std::int64_t flowId) {
    if (flowId <= 0 || !load()) return "";
    auto entry = ws_->LoadState("flow", flowId);
    if (!entry || !entry->payload.body.is_object()) return "";
    return memberText(entry->payload.body, "load_type");
}

std::vector<Issue> incrementalKeyIssues(const flowFacts& f, std::int64_t flowId, const std::string& serverLoadType,
                                        const std::optional<tableFacts>& table) {
    // Only a move to Incremental is reported. A flow whose saved state is Incremental already
    // passes, while one without saved state is treated as a move.
    if (f.effectiveLoadType() != "Incremental" || serverLoadType == "Incremental") return {};
    // Without table facts nothing can be said about the key, and tables of another type are not
    // held to this rule.
    if (!table || table->tableType != "table" || table->hasUniqueKey()) return {};
    return {Issue{"/body/load_type",
                  fmt::format("{} passa a load_type=Incremental, mas a tabela de destino {} não tem chave única: cada "
                              "registro alterado entraria como linha nova em vez de substituir a anterior. Marque "
                              "key_type: unique com key_columns na tabela, ou use load_type Total ou Temporal.",
                              f.label(flowId), table->label()),
                  Severity::Error}};
}

// Returns at most one issue, the first that applies. The order runs from the load type over the
// target table to the sweep's own fields, so a later test can rely on the earlier ones having
// passed.
std::vector<Issue> keySweepConfigIssues(const flowFacts& f, std::int64_t flowId,
                                        const std::optional<tableFacts>& table, bool incrementalIssued) {
    if (!f.keySweepConfigured) return {};
    auto issue = [](std::string path, std::string message) {
        return std::vector<Issue>{Issue{std::move(path), std::move(message), Severity::Error}};
    };
    if (f.effectiveLoadType() != "Incremental") {
        return issue("/body/key_sweep",
                     fmt::format("{} tem key_sweep configurado mas load_type={}. A sincronização de exclusões só "
                                 "existe em carga Incremental: Total e Temporal apagam o destino antes de inserir, "
                                 "então a exclusão na origem já é refletida sem varredura.",
                                 f.label(flowId), f.effectiveLoadType()));
    }
    if (!f.hasTable) {
        return issue("/body/key_sweep",
                     fmt::format("{} tem key_sweep configurado mas nenhuma tabela de destino, e a sincronização de "
                                 "exclusões apaga registros: sem saber onde, não dá para permitir. Defina o destino "
                                 "no nó InsertDatawarehouse.",
                                 f.label(flowId)));
    }
    // The flow names a table, but the workspace has no facts about it; this differs from having no
    // target, which is an issue of its own above.
    if (!table) return {};
    if (table->tableType != "table") {
        return issue("/body/key_sweep",
                     fmt::format("a tabela de destino {} é do tipo {}, que não vive no banco analítico e não tem "
                                 "chave. A sincronização de exclusões não se aplica: nesse tipo, o controle do "
                                 "diferencial está nas opções do próprio nó InsertDatawarehouse.",
                                 table->label(), text::quote(table->tableType)));
    }
    if (!table->hasUniqueKey()) {
        // incrementalKeyIssues has already reported the same missing key, so it is not repeated.
        // When that check was silent because the saved state is Incremental already, the issue is
        // raised here.
        if (incrementalIssued) return {};
        return issue("/body/key_sweep",
                     fmt::format("a tabela de destino {} não tem chave única, e sem ela a marcação de exclusão não "
                                 "substitui o registro vivo — só acrescenta um registro morto ao lado. Marque "
                                 "key_type: unique com key_columns na tabela antes de configurar a sincronização de "
                                 "exclusões.",
                                 table->label()));
    }
    if (f.keySweepQuery.empty()) {
        return issue("/body/key_sweep/sql",
                     fmt::format("{} tem key_sweep sem a consulta de chaves. Informe o SELECT que devolve apenas as "
                                 "colunas de chave do destino.",
                                 f.label(flowId)));
    }
    // Reached only when the query is present, so a flow that lacks the credential gets this issue
    // alone.
    if (!f.keySweepCredentialIsInt || f.keySweepCredentialId <= 0) {
        return issue("/body/key_sweep/credentialId",
                     fmt::format("{} tem key_sweep sem credencial. Escolha a credencial que a consulta de chaves vai "
                                 "usar.",
                                 f.label(flowId)));
    }
    return {};
}

// An unreadable file becomes empty text here, so this path does not report a read failure;
// lintOneFile does that for the files it lints.
std::vector<Issue> lintCrossRef::flowIssues(const std::string& path) { return flowIssuesIn(fileText(path)); }

std::vector<Issue> lintCrossRef::flowIssuesIn(std::string_view bytes) {
    if (!load()) return {};  // outside a workspace no cross-reference check runs
    auto doc = documentIn(bytes);
    return doc ? flowIssuesOf(*doc) : std::vector<Issue>{};
}

std::vector<Issue> lintCrossRef::flowIssuesOf(const json::Value& document) {
    // Repeated here because lintOneFile calls this method directly, without going through
    // flowIssuesIn.
    if (!load()) return {};
    const json::Value& body = bodyOf(document);
    if (emptyBody(body)) return {};
    flowFacts f = flowFactsFrom(body);
    // A header without a usable id gives 0, for which serverLoadType returns an empty string; the
    // flow is then judged like one without saved state.
    std::int64_t flowId = memberInt(headerOf(document), "id").value_or(0);
    std::optional<tableFacts> table;
    if (f.hasTable) table = tableFactsOf(f.tableId);
    auto issues = incrementalKeyIssues(f, flowId, serverLoadType(flowId), table);
    // The last argument is evaluated once, before the loop appends anything, so it tells only
    // whether the incremental check found an issue.
    for (auto& i : keySweepConfigIssues(f, flowId, table, !issues.empty())) issues.push_back(std::move(i));
    return issues;
}

namespace {

// Matches the bare word or the word followed by a colon: "Temporal:Days:7" is windowed,
// "TemporalX" is not.
bool windowed(const std::string& context) { return context == "Temporal" || context.starts_with("Temporal:"); }

}  // namespace

// Judges one schedule entry by its context and the flow's effective load type, and returns the
// first conflict. The position is the zero-based index in the list of flows, so the third entry
// gives /body/flows/2/context.
std::optional<Issue> keySweepContextIssues(const std::string& context, const flowFacts& f, std::int64_t flowId,
                                           size_t position) {
    std::string path = fmt::format("/body/flows/{}/context", position);
    std::string lt = f.effectiveLoadType();
    std::string label = f.label(flowId);
    auto issue = [&](std::string message) { return Issue{path, std::move(message), Severity::Error}; };
    if (context == "KeySweep" && lt != "Incremental") {
        return issue(fmt::format("context={} mas {} tem load_type={}. A sincronização de exclusões só existe em carga "
                                 "Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão na "
                                 "origem já é refletida sem varredura.",
                                 text::quote("KeySweep"), label, lt));
    }
    // The load type fits here, so what remains is the query: a key_sweep that holds only a
    // credentialId ends up in this branch.
    if (context == "KeySweep" && lt == "Incremental" && f.keySweepPresent && f.keySweepQuery.empty()) {
        return issue(fmt::format("context={} mas {} está sem key_sweep configurado, então não há consulta de chaves "
                                 "para o agente rodar. Preencha key_sweep no flow antes de agendar com este contexto.",
                                 text::quote("KeySweep"), label));
    }
    // Uses the effective load type, so a flow without load_type is caught by this rule as well.
    if (windowed(context) && lt == "Total") {
        return issue(fmt::format("context={} mas {} tem load_type=Total. A extração seria janelada e o DELETE do "
                                 "datawarehouse ficaria em \"1=1\": a tabela inteira é apagada e só a janela "
                                 "reinserida. Use context: Total, ou mude o flow para load_type=Temporal com "
                                 "load_type_column.",
                                 text::quote(context), label));
    }
    if (windowed(context) && lt == "Incremental") {
        return issue(fmt::format("context={} mas {} tem load_type=Incremental. Use context: Incremental ou Total.",
                                 text::quote(context), label));
    }
    if (context == "Incremental" && lt == "Temporal") {
        return issue(fmt::format("context=Incremental mas {} tem load_type=Temporal. Use context: Temporal:Days:N ou "
                                 "Total.",
                                 label));
    }
    // The load type agrees with the context here, and only the column is missing. A column name
    // made of blanks counts as missing.
    if (windowed(context) && lt == "Temporal" && text::trimSpace(f.windowColumn).empty()) {
        return issue(fmt::format("context={} mas {} está sem load_type_column. Sem a coluna de data da janela o "
                                 "DELETE do datawarehouse fica em \"1=1\" e apaga a tabela inteira.",
                                 text::quote(context), label));
    }
    // Any other pairing passes. The context Total is accepted with every load type, and a context
    // that none of the tests recognises is not reported here.
    return std::nullopt;
}

std::vector<Issue> lintCrossRef::scheduleContextIssues(const std::string& path) {
    return scheduleContextIssuesIn(fileText(path));
}

std::vector<Issue> lintCrossRef::scheduleContextIssuesIn(std::string_view bytes) {
    if (!load()) return {};
    auto doc = documentIn(bytes);
    return doc ? scheduleContextIssuesOf(*doc) : std::vector<Issue>{};
}

// Takes each entry on its own and adds at most one issue for it. Entries that are not objects,
// have no context or no integer flow_etl_id, or name a flow the workspace does not hold are passed
// over.
std::vector<Issue> lintCrossRef::scheduleContextIssuesOf(const json::Value& document) {
    std::vector<Issue> issues;
    if (!load()) return issues;
    const json::Value& body = bodyOf(document);
    if (emptyBody(body)) return issues;
    const json::Value* flows = json::member(body, "flows");
    if (!flows || !flows->is_array()) return issues;
    // The index counts the skipped entries too, so the reported path points at the right place in
    // the document.
    for (size_t i = 0; i < flows->size(); ++i) {
        const json::Value& entry = (*flows)[i];
        if (!entry.is_object()) continue;
        // Trimmed before the comparison, as the rules match the context exactly: " KeySweep " is
        // judged as "KeySweep".
        std::string context = text::trimSpace(memberText(entry, "context"));
        if (context.empty()) continue;
        auto flowId = memberInt(entry, "flow_etl_id");
        if (!flowId) continue;
        // Goes through the memo, so schedules that name the same flow share one stored answer.
        auto facts = flowFactsOf(*flowId);
        if (!facts) continue;
        if (auto issue = keySweepContextIssues(context, *facts, *flowId, i)) issues.push_back(std::move(*issue));
    }
    return issues;
}

}  // namespace kivo::cli
