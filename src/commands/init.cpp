// kivo init: bind a folder to a tenant and mirror every resource into it.
#include <atomic>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "config/config.hpp"
#include "core/fsutil.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"
#include "core/workqueue.hpp"
#include "kinds/kinds.hpp"
#include "sync/fetch.hpp"
#include "sync/incomplete.hpp"
#include "sync/listahead.hpp"
#include "sync/persist.hpp"
#include "sync/repair.hpp"
#include "sync/serverdoc.hpp"
#include "sync/working.hpp"
#include "sync/workingbatch.hpp"

namespace kivo::cli {

using namespace sync;

namespace fs = std::filesystem;

namespace {

// The folder init binds: target (the <dir> argument, else --workspace) made
// when missing, else the current folder.
Result<std::string> resolveWorkspaceRoot(const std::string& target) {
    std::error_code ec;
    if (!target.empty()) {
        // Made absolute against the current folder, so the root stays valid as plain text wherever
        // it is later stored or printed.
        fs::path p = fs::absolute(target, ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "resolve --workspace"));
        // A folder that already exists is no error here, so init can be pointed at a folder with
        // content.
        fs::create_directories(p, ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "create --workspace"));
        std::string s = p.lexically_normal().string();
        // Normalizing keeps a trailing slash, so "/w/acme/../bi/" becomes "/w/bi/" and then
        // "/w/bi". The size test keeps the root folder "/" from becoming an empty string.
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), "getwd"));
    return cwd.string();
}

// Looks at the entry itself without following links, so a .kivo that is a dangling symlink still
// counts as present and is not initialized over.
bool hasKivoEntry(const std::string& root) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(root) / ".kivo", ec));
}

// A workspace.json that an interrupted init never wrote, made anew.
Status restoreConfig(const Output& out, const workspace::Workspace& ws, std::int64_t tenant,
                     const std::string& baseURL) {
    // The lost file's lineage cannot be recovered, so a new one is generated; the tenant and
    // server come from the current run. This writes a whole new config, so it may be called only
    // when the file is absent, as openOrInitWorkspace ensures.
    auto lineage = workspace::newUUID();
    if (!lineage) return fail(wrap(lineage.error(), "workspace: generate lineage"));
    workspace::Config cfg;
    cfg.schemaVersion = workspace::kSchemaVersion;
    cfg.tenantId = tenant;
    cfg.lineage = *lineage;
    cfg.baseUrl = baseURL;
    cfg.createdAt = timefmt::nowUTC();
    if (auto st = ws.SaveConfig(cfg); !st) return fail(wrap(st.error(), "restore workspace.json"));
    out.noteText("> Restored the missing .kivo/workspace.json\n");
    return {};
}

// The workspace at root, made the run's (and locked): the existing one under
// --recover, else a new one.
Result<workspace::Workspace*> openOrInitWorkspace(Invocation& inv, const std::string& root, std::int64_t tenant,
                                                  const std::string& baseURL, bool recover) {
    // Both conditions are needed: --recover in a folder without .kivo falls through to a normal
    // first init.
    if (recover && hasKivoEntry(root)) {
        auto adopted = inv.adoptWorkspace(root);
        if (!adopted) return fail(adopted.error());
        const workspace::Workspace& ws = **adopted;
        std::error_code ec;
        // Only a file that is truly absent is restored. One that exists but cannot be read goes to
        // LoadConfig below and is reported, never overwritten.
        if (!fs::exists(fs::symlink_status(ws.ConfigPath(), ec))) {
            if (auto st = restoreConfig(inv.out(), ws, tenant, baseURL); !st) return fail(st.error());
            return *adopted;
        }
        auto cfg = ws.LoadConfig();
        // The message tells the user to move the file away, because the next --recover then takes
        // the restore path above.
        if (!cfg) {
            return fail(newExitf(ExitWorkspaceConflict,
                                 "workspace at {} cannot be opened: {}. Move .kivo/workspace.json away and re-run "
                                 "`kivo init {} --recover`",
                                 root, cfg.error().text(), tenant));
        }
        // Stops a recovery with the wrong tenant id from mixing two tenants' resources in one
        // folder.
        if (cfg->tenantId != tenant) {
            return fail(newExitf(ExitWorkspaceConflict, "workspace at {} is bound to tenant {}, not {}", root,
                                 cfg->tenantId, tenant));
        }
        return *adopted;
    }
    auto made = workspace::Init(root, tenant, baseURL);
    if (!made) {
        // runInit has already looked for .kivo, but the entry may appear between that look and
        // this call; the same exit code is then used as for the early check.
        if (made.error().is(workspace::ErrWorkspaceExists)) return fail(newExit(ExitWorkspaceConflict, made.error()));
        return fail(made.error());
    }
    return inv.adoptWorkspace(root);
}

// The id of a summary list row.
Result<std::int64_t> listRowID(const std::string& kind, const json::Value& row) {
    auto doc = decodeResourceDoc(row);
    if (!doc) return fail(wrap(doc.error(), fmt::format("decode {} list row", kind)));
    auto idOr = payloadID(doc->Header);
    if (!idOr) return fail(wrap(idOr.error(), fmt::format("decode {} list row", kind)));
    if (*idOr == 0) return fail(errorf("decode {} list row: missing or zero id", kind));
    return *idOr;
}

Result<json::Value> fetchDetailRaw(const api::Client& client, const std::string& kind, std::int64_t id) {
    auto detail = fetchDetail({}, client, kind, id);
    if (!detail) {
        if (detail.error().is(ErrDecodeAnswer)) return fail(detail.error());
        return fail(classifyAPIErr(detail.error(), fmt::format("get {}/{}", kind, id)));
    }
    return json::Value{{"header", detail->Header}, {"body", detail->Body}};
}

// What storing one resource leaves for the index. A resource not started
// (after an error or Ctrl-C) stays empty.
struct Stored {
    std::int64_t id = 0;
    std::string linkPath;
};
struct StoredRow {
    std::optional<Result<Stored>> stored;
    std::optional<Error> unplaced;  // its WORKING file did not reach its path
};
using StoredRows = std::deque<StoredRow>;  // a row stays where it is as rows are added

// Stores one resource; its WORKING file goes into files, which puts it in
// place later.
void storeOne(const workspace::Workspace& ws, WorkingBatch& files, const std::string& kind, const json::Value& raw,
              bool fetchOnly, StoredRow& row, std::atomic<bool>& failed) {
    workspace::Index scratch;  // the index is recorded by the caller, in row order
    auto unplaced = [&row, &failed](const Error& e) {
        row.unplaced = e;
        failed = true;
    };
    auto stored = persistResource(ws, scratch, kind, raw, fetchOnly, {&files, unplaced});
    if (!stored) {
        row.stored = fail(std::move(stored.error()));
        failed = true;
        return;
    }
    row.stored = Stored{stored->id, std::move(stored->linkPath)};
}

// The index learns every stored resource in row order (once its WORKING
// file is in place); the first failing row (lowest index) gives the error.
Status recordStored(workspace::Index& idx, const std::string& kind, const StoredRows& done, int& count) {
    const Error* firstError = nullptr;
    for (const auto& row : done) {
        if (!row.stored) continue;
        const Result<Stored>& r = *row.stored;
        const Error* error = !r ? &r.error() : row.unplaced ? &*row.unplaced : nullptr;
        if (error) {
            if (!firstError) firstError = error;
            continue;
        }
        recordIndexPath(idx, kind, r->id, r->linkPath);
        ++count;
    }
    if (firstError) return fail(*firstError);
    return {};
}

// Every row of a whole list, a batch of rows stored a few at a time while
// the WORKING files of the last are put in place. A failing row stops it
// after its batch, Ctrl-C between resources (count holds what was stored).
Status storeRows(const workspace::Workspace& ws, workspace::Index& idx, const std::string& kind, bool fetchOnly,
                 const ListText& list, int& count) {
    StoredRows done;
    std::atomic<bool> failed{false};
    WorkingBatch files;
    auto read = list.forEachBatch(kListBatch, [&](std::vector<json::Value>& rows) {
        size_t first = done.size();
        done.resize(first + rows.size());
        parallel::forEach(rows.size(), kDefaultFetchWorkers, [&](size_t i) {
            if (failed.load() || interrupt::requested()) return;
            progress::advance();
            storeOne(ws, files, kind, rows[i], fetchOnly, done[first + i], failed);
        });
        return !failed.load() && !interrupt::requested();
    });
    files.place();
    // The rows read before a failed read of the answer are kept, as a failed row's batch is.
    auto recorded = recordStored(idx, kind, done, count);
    if (!read) return read;
    return recorded;
}

// Every resource of a kind listed by id, each asked for on the fetch pool in
// one run (no pause between batches). Its files are written behind its
// request, on writer threads of their own, so that a worker asks for its
// next resource while the last one is written; the WORKING files are put in
// place a batch at a time. Ctrl-C stops it between resources, letting
// started writes finish.
Status storeDetailed(const api::Client& client, const workspace::Workspace& ws, workspace::Index& idx,
                     const std::string& kind, bool fetchOnly, const std::vector<std::int64_t>& ids, int& count) {
    StoredRows done(ids.size());
    std::atomic<bool> failed{false};
    WorkingBatch files;
    {
        parallel::WorkQueue writes(2 * kDefaultFetchWorkers, kDefaultFetchWorkers);
        parallel::forEach(ids.size(), kDefaultFetchWorkers, [&](size_t i) {
            if (failed.load() || interrupt::requested()) return;
            progress::advance();
            auto d = fetchDetailRaw(client, kind, ids[i]);
            if (!d) {
                failed = true;
                done[i].stored = fail(d.error());
                return;
            }
            writes.submit([&, i, raw = std::move(*d)] { storeOne(ws, files, kind, raw, fetchOnly, done[i], failed); });
        });
        writes.drain();
    }
    files.place();
    return recordStored(idx, kind, done, count);
}

// Stores every resource of one kind from its list answer; gives how many.
Status fetchAndPersistKind(const api::Client& client, const workspace::Workspace& ws, workspace::Index& idx,
                           const std::string& kind, Result<ListText> list, bool fetchOnly, int& count) {
    if (!list) return fail(list.error());
    bool detail = list->partial || kinds::info(kind).alwaysDetailed;
    progress::addTotal(list->size());
    if (!detail) return storeRows(ws, idx, kind, fetchOnly, *list, count);
    // The ids up to the first row that does not decode; the rows before it
    // are stored before its error is given.
    std::vector<std::int64_t> ids;
    std::optional<Error> rowError;
    auto read = list->forEachBatch(kListBatch, [&](std::vector<json::Value>& rows) {
        for (const auto& row : rows) {
            auto id = listRowID(kind, row);
            if (!id) {
                rowError = id.error();
                return false;
            }
            ids.push_back(*id);
        }
        return true;
    });
    if (auto st = storeDetailed(client, ws, idx, kind, fetchOnly, ids, count); !st) return st;
    if (!read) return read;
    if (rowError) return fail(*rowError);
    return {};
}

// What an init stopped by Ctrl-C tells: what it stored and how to finish.
Status stopInterrupted(const Output& out, const workspace::Workspace& ws, const workspace::Index& idx,
                       std::int64_t tenant, int total) {
    // Saved first, so that the resources already written can be found again. The incomplete mark
    // stays, because this path never reaches clearIncomplete, and the function ends in an error
    // even when saving works.
    if (auto st = ws.SaveIndex(idx); !st) return fail(wrap(st.error(), "save index"));
    progress::clearLine();
    out.note("> Interrupted: {} resources cached; the workspace is incomplete.\n"
             "> Run `kivo init {} --recover` in it to finish.\n",
             total, tenant);
    return fail(interrupt::interruptedError());
}

// The e-mail of the session the client was built with (it may have been
// refreshed and saved meanwhile), for the greeting.
std::string sessionEmail() {
    auto loaded = config::LoadAuth();
    // Two cases give an empty text: the session could not be loaded, or there is none. The address
    // is only for display, so neither one stops init.
    if (!loaded || !*loaded) return {};
    return (*loaded)->user.email;
}

Status runInit(Invocation& inv, const std::string& target, std::int64_t tenant, bool recover, bool fetchOnly) {
    const Output& out = inv.out();
    auto root = resolveWorkspaceRoot(target);
    if (!root) return fail(root.error());
    std::string baseURL = resolveBaseURL("");
    // The session for that server; a legacy session bound to another tenant
    // is refused before anything is written.
    auto client = inv.client({.workspace = false, .baseURL = baseURL, .tenantID = tenant});
    if (!client) return fail(client.error());
    if (!recover && hasKivoEntry(*root)) {
        return fail(newExitf(ExitWorkspaceConflict, "workspace already initialized at {}. Re-run with --recover to re-fetch.",
                             *root));
    }
    interrupt::Graceful graceful;
    auto wsOr = openOrInitWorkspace(inv, *root, tenant, baseURL, recover);
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    if (recover) {
        auto repaired = repairMetadata(ws);
        if (!repaired) return fail(repaired.error());
        for (const auto& line : *repaired) out.note("> Repaired: {}\n", line);
    }
    // Until every kind is stored the workspace says it is incomplete.
    if (auto st = markIncomplete(ws, tenant); !st) return fail(wrap(st.error(), "mark workspace incomplete"));
    const api::Client& api = **client;
    out.note("> Connecting to {}\n> Authenticated as {}; workspace tenant {}\n", baseURL, sessionEmail(), tenant);
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "load index"));
    progress::Task task("init");
    int total = 0;
    json::Record counts = json::Record::object();
    ListAhead lists(api, syncKinds());
    for (size_t k = 0; k < lists.kinds().size(); ++k) {
        const std::string& kind = lists.kinds()[k];
        int n = 0;
        auto st = fetchAndPersistKind(api, ws, *idx, kind, lists.take(k), fetchOnly, n);
        total += n;
        counts[kindFolder(kind)] = n;
        if (!st) {
            // What was stored so far stays, and the index says so.
            (void)ws.SaveIndex(*idx);
            return fail(st.error());
        }
        if (interrupt::requested()) return stopInterrupted(out, ws, *idx, tenant, total);
        progress::clearLine();
        out.note("  {} {} {}\n", ours(glyph("✓", "[ok]")), n, kindFolder(kind));
    }
    auto vars = fetchVariablesDoc({}, api, tenant);
    if (!vars) {
        (void)ws.SaveIndex(*idx);
        return fail(vars.error());
    }
    if (auto e = persistVariablesDoc(ws, *idx, vars->header, vars->body, fetchOnly, EditedWorking::Keep); !e) {
        (void)ws.SaveIndex(*idx);
        return fail(e.error());
    }
    progress::clearLine();
    out.note("  {} 1 variables\n", ours(glyph("✓", "[ok]")));
    if (auto st = ws.SaveIndex(*idx); !st) return fail(wrap(st.error(), "save index"));
    if (auto st = writeKivoGitignore(*root); !st) {
        out.note("warning: could not write .kivo/.gitignore: {}\n", st.error().text());
    }
    if (auto st = ignoreLocalSession(*root); !st) {
        out.note("warning: could not list .kivo-session in .gitignore: {}\n", st.error().text());
    }
    if (auto st = clearIncomplete(ws); !st) return fail(wrap(st.error(), "mark workspace complete"));
    out.note("> Workspace initialized: {}\n> {} resources cached\n> Run `kivo status` to see workspace overview.\n",
             *root, total + 1);
    if (out.json()) {
        counts["variables"] = 1;
        json::Record data;
        data["workspace"] = *root;
        data["tenantId"] = tenant;
        data["baseUrl"] = baseURL;
        data["resources"] = total + 1;
        data["counts"] = counts;
        data["fetchOnly"] = fetchOnly;
        out.envelope("init", std::nullopt, data);
    }
    return {};
}

}  // namespace

void registerInitCommand(Command& root) {
    struct Opts {
        bool recover = false;
        bool fetchOnly = false;
    };
    auto o = std::make_shared<Opts>();
    Command& c = addCommand(
        root,
        {.use = "init <tenant-id> [<dir>]",
         .shortHelp = "Bootstrap a workspace for a Talix BI tenant",
         .longHelp = "Bootstrap a workspace for a Talix BI tenant.\n\n"
                     "init binds the folder (the current one, or <dir>) to the tenant and mirrors\n"
                     "every resource into it:\n\n"
                     "  .kivo/workspace.json   the binding (tenant, server, lineage)\n"
                     "  .kivo/index.json       WORKING paths <-> resources\n"
                     "  .kivo/state/           what the server last returned, per resource\n"
                     "  .kivo/sync.log         audit log of writes\n"
                     "  flows/ tables/ apps/ credentials/ schedules/ agents/ dw-desks/ bi-desks/\n"
                     "  decks/ presentations/ variables/   one editable YAML file per resource\n\n"
                     "Examples:\n"
                     "  kivo init 4242\n"
                     "  kivo init 4242 ./acme-bi\n"
                     "  kivo init 4242 --recover        # re-fetch on top of an existing workspace\n"
                     "  kivo init 4242 --fetch-only     # STATE only, no WORKING files",
         .minArgs = 1,
         .maxArgs = 2},
        [o](Invocation& inv) -> Status {
            const std::vector<std::string>& args = inv.args();
            auto tenant = text::parseInt64(args[0]);
            if (!tenant) {
                return fail(newExitf(ExitUsage, "tenant-id must be an integer: invalid number {}", text::quote(args[0])));
            }
            std::string target = inv.globals().workspace;
            if (args.size() == 2) {
                std::error_code ec;
                fs::path dir = fs::absolute(args[1], ec);
                if (ec) return fail(newExitf(ExitUsage, "resolve target directory: {}", fsutil::fsError(ec).text()));
                fs::create_directories(dir, ec);
                if (ec) return fail(newExitf(ExitUsage, "create target directory: {}", fsutil::fsError(ec).text()));
                target = dir.string();
            }
            return runInit(inv, target, *tenant, o->recover, o->fetchOnly);
        });
    c.spec.writesWorkspace = true;
    c.app->addFlag("--recover", o->recover,
                    "tolerate an existing .kivo/ in this directory and re-fetch on top of it (otherwise exit on conflict)");
    c.app->addFlag("--fetch-only", o->fetchOnly,
                    "populate STATE cache but skip writing WORKING YAML files (useful for read-only tenants)");
}

}  // namespace kivo::cli
