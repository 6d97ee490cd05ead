// The release notice after a command and `kivo update --check`.
#include <cstdlib>

#include "config/config.hpp"
#include "core/fsutil.hpp"
#include "core/json.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

// A string_view need not end in a null byte, so each text is printed with an explicit length,
// which "%.*s" takes as an int.
void printNotice(std::FILE* out, std::string_view latest, std::string_view running) {
    std::fprintf(out, "⬆  kivo %.*s disponível (atual: %.*s) — rode: kivo update\n", static_cast<int>(latest.size()),
                 latest.data(), static_cast<int>(running.size()), running.data());
}

}  // namespace

CheckDeps defaultCheckDeps() {
    return CheckDeps{
        .now = [] { return timefmt::now(); },
        .configDir = [] { return config::Dir(); },
        .fetchLatest = [] { return fetchLatest(); },
    };
}

namespace {
// A switch of the environment that is on: set, not empty, and not "0" or
// "false" (CI=false is how some runners say that they are none).
bool switchedOn(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return false;
    std::string_view s(v);
    return s != "0" && s != "false";
}
}  // namespace

// No check in CI, for people who asked not to be tracked, nor after the
// commands a shell or a program runs on its own (completion scripts load at
// every shell start).
bool shouldCheck(std::string_view running, std::string_view command) {
    if (const char* off = std::getenv(kNoNotifierEnv); off && *off) return false;
    if (switchedOn("CI") || switchedOn("DO_NOT_TRACK")) return false;
    for (std::string_view skipped : {"update", "version", "completion", "__complete", "__man"}) {
        if (command == skipped) return false;
    }
    return parseVersion(running).has_value();
}

Result<fs::path> cachePath(const CheckDeps& deps) {
    auto dir = deps.configDir();
    if (!dir) return fail(dir.error());
    return *dir / "version-check.json";
}

CacheEntry readCache(const CheckDeps& deps) {
    auto path = cachePath(deps);
    if (!path) return {};
    auto bytes = fsutil::readFile(*path);
    if (!bytes) return {};
    auto v = json::parse(*bytes);
    if (!v || !v->is_object()) return {};
    // An absent key keeps its default, but a key of the wrong type discards the whole entry,
    // including a "latest" already read.
    CacheEntry e;
    if (const json::Value* latest = json::member(*v, "latest")) {
        if (!latest->is_string()) return {};
        e.latest = latest->get<std::string>();
    }
    if (const json::Value* at = json::member(*v, "checked_at")) {
        if (!at->is_string()) return {};
        auto t = timefmt::parse(at->get<std::string>());
        if (!t) return {};
        // writeCache stores the zero time for an entry without a stamp; here it turns back into no
        // time, so a round trip keeps the meaning.
        if (at->get<std::string>() != timefmt::kZeroTime) e.checkedAt = t->instant;
    }
    return e;
}

Status writeCache(const CheckDeps& deps, const CacheEntry& entry) {
    auto path = cachePath(deps);
    if (!path) return fail(path.error());
    json::Record doc = json::Record::object();
    doc["latest"] = entry.latest;
    doc["checked_at"] = entry.checkedAt ? timefmt::formatNano(*entry.checkedAt) : std::string(timefmt::kZeroTime);
    return fsutil::writeAtomicFixed(*path, json::write(doc, json::pretty()), fs::perms(0644));
}

// Announces from the cache first and asks the host afterwards. Running 1.2.0 with 1.3.0 cached 25
// hours ago prints the notice, then fetches and stores the latest number without printing a second
// line.
void MaybeNotify(std::string_view running, std::string_view command, std::FILE* out, const CheckDeps& deps) {
    if (!shouldCheck(running, command)) return;
    CacheEntry cache = readCache(deps);
    bool printed = false;
    // An empty cache has an empty latest, which does not parse, so isNewer gives false.
    if (isNewer(cache.latest, running)) {
        printNotice(out, cache.latest, running);
        printed = true;
    }
    timefmt::SysTime now = deps.now();
    // A time in the future (a clock that was wrong) counts as no time, so a
    // bad stamp cannot silence the check for good.
    bool due = !cache.checkedAt || now - *cache.checkedAt > kCheckInterval || *cache.checkedAt > now;
    // The interval test is strict: a stamp exactly 24 hours old is not yet due.
    if (!due) return;
    auto latest = deps.fetchLatest();
    // A failed fetch or an answer that is not a release number leaves the cache and its stamp
    // untouched, so the next command that gets this far asks again.
    if (!latest || !parseVersion(*latest)) return;
    (void)writeCache(deps, CacheEntry{.latest = *latest, .checkedAt = now});
    // Reached with printed still false when the cache knew of nothing newer; this lets a new
    // release show on the same run that discovers it.
    if (!printed && isNewer(*latest, running)) printNotice(out, *latest, running);
}

// Uses neither the cache nor shouldCheck. Unlike MaybeNotify, it hands a failed fetch back to the
// caller.
Status PrintCheck(std::FILE* out, std::string_view running, const std::function<Result<std::string>()>& fetch) {
    auto latest = fetch();
    if (!latest) return fail(wrap(latest.error(), "não foi possível verificar a última versão"));
    // The copy supplies the terminating null byte that "%s" needs.
    std::string r(running);
    if (isNewer(*latest, running)) {
        std::fprintf(out, "Nova versão disponível: %s (atual: %s). Rode: kivo update\n", latest->c_str(), r.c_str());
    } else {
        std::fprintf(out, "Você está na última versão (%s).\n", r.c_str());
    }
    return {};
}

}  // namespace kivo::release
