// The push pipeline: the targets of a push, a few pushes of one resource at a
// time, and one exit status folded from their outcomes.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/exit.hpp"
#include "core/interrupt.hpp"
#include "core/progress.hpp"
#include "sync/fetch.hpp"
#include "sync/push.hpp"
#include "sync/scan.hpp"

namespace kivo::sync {

namespace {

// Builds the list of resources to push and runs pushOne on each in a thread of its own, with a
// semaphore limiting how many run at once. pushTargets takes the refs named in the arguments, or
// finds the edited files by comparing WORKING hashes with STATE. pushAll writes each outcome at
// the index of its target, so results keep target order whatever order the pushes finish in.
// aggregateExit and countFailed then reduce that vector by exit code, not by status. The constant
// is also the semaphore's compile-time maximum, so the worker count must be clamped to it.
constexpr int kMaxWorkers = 256;

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a text;
// the final return covers a value outside the enum.
std::string_view pushStatusText(PushStatus s) {
    switch (s) {
        case PushStatus::Success: return "success";
        case PushStatus::Warning: return "warning";
        case PushStatus::DryRun: return "dry-run";
        case PushStatus::Skipped: return "skipped";
        case PushStatus::Error: return "error";
    }
    return "error";
}

// Empty message and hashes are left out rather than written as empty strings, so a reader of the
// JSON must accept their absence.
json::Record pushResult::toJSON() const {
    json::Record o;
    o["resource"] = refJSON(Resource);
    o["path"] = Path;
    o["status"] = std::string(pushStatusText(Status));
    o["exitCode"] = ExitCode;
    if (!Message.empty()) o["message"] = Message;
    if (!HashBefore.empty()) o["hashBefore"] = HashBefore;
    if (!HashAfter.empty()) o["hashAfter"] = HashAfter;
    if (FieldDiff) o["fieldDiff"] = FieldDiff->toJSON();
    return o;
}

// Severity is ranked here because the numeric codes do not follow it. An unlisted code ranks 10:
// above success, below every listed failure.
int exitRank(int code) {
    switch (code) {
        case ExitPrecondition: return 100;
        case ExitRejected: return 90;
        case ExitServer: return 80;
        case ExitNetwork: return 70;
        case ExitConflict: return 60;
        case ExitDrift: return 50;
        case ExitLint: return 45;
        case ExitAuth: return 40;
        case ExitNoWorkspace: return 35;
        case ExitGeneral: return 20;
        case ExitOK: return 0;
        default: return 10;
    }
}

// The comparison is strict, so of codes with equal rank the first in target order wins. With drift
// (50), rejected (90) and lint (45), the result is ExitRejected.
int aggregateExit(const std::vector<pushResult>& results) {
    if (results.empty()) return 0;
    int best = results.front().ExitCode;
    for (const auto& r : results) {
        if (exitRank(r.ExitCode) > exitRank(best)) best = r.ExitCode;
    }
    return best;
}

int countFailed(const std::vector<pushResult>& results) {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const pushResult& r) {
        return r.ExitCode != 0;
    }));
}

std::string statusFromExit(int code) { return code == 0 ? "success" : "error"; }

Result<std::vector<resourceRef>> pushTargets(const workspace::Workspace& ws, const std::vector<std::string>& args) {
    if (!args.empty()) {
        // A resource named twice (as kind:id and by its path, say) is pushed
        // once: two pushes of it at the same time would race each other.
        auto named = resolveTargets(ws, args);
        if (!named) return named;
        std::vector<resourceRef> once;
        for (auto& r : *named) {
            if (std::find(once.begin(), once.end(), r) == once.end()) once.push_back(std::move(r));
        }
        return once;
    }
    // Edited: the file differs from the server copy it was written from (a
    // file equal to a STATE a fetch refreshed since differs from it too). A
    // file deleted locally is no target: status reports it.
    std::vector<resourceRef> targets;
    Status scanned = scanWorking(ws, {}, [&](const workspace::StateEntry& e, WorkingCondition cond) {
        if (cond == WorkingCondition::Edited || (cond == WorkingCondition::Clean && e.hash != e.base())) {
            targets.push_back({e.kind, e.id});
        }
    });
    if (!scanned) return fail(scanned.error());
    sortRefs(targets);
    return targets;
}

std::vector<pushResult> pushAll(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                const std::vector<resourceRef>& targets, const runPushOpts& opts) {
    std::vector<pushResult> results(targets.size());
    std::mutex mu;
    std::atomic<bool> stop{false};
    // Zero or a negative value means 8 workers; 1000 is cut to 256.
    int workers = std::clamp(opts.parallel > 0 ? opts.parallel : 8, 1, kMaxWorkers);
    std::counting_semaphore<kMaxWorkers> slots(workers);
    interrupt::Graceful graceful;  // Ctrl-C: no new push starts; those running finish
    progress::Task task("push", targets.size());
    {
        // Leaving this block destroys the jthreads, which joins them. Without the inner scope, the
        // return value would be formed while pushes could still be writing to results.
        std::vector<std::jthread> started;
        for (size_t i = 0; i < targets.size(); ++i) {
            if (stop.load() || interrupt::requested()) {
                std::lock_guard lock(mu);
                results[i] = pushResult{.Resource = targets[i],
                                        .Status = PushStatus::Skipped,
                                        .ExitCode = 0,
                                        .Message = stop.load() ? "skipped after earlier failure" : "skipped: interrupted"};
                continue;
            }
            // Blocks the calling thread until a running push gives its slot back.
            slots.acquire();
            // i is copied because the loop goes on changing it; the other captures are references
            // to objects that outlive the join.
            started.emplace_back([&, i] {
                pushResult r = pushOne(ctx, client, ws, ws.Root, targets[i].Kind, targets[i].ID, opts);
                bool failedHere = r.ExitCode != 0;
                {
                    std::lock_guard lock(mu);
                    results[i] = std::move(r);
                }
                if (failedHere && !opts.continueOnError) stop.store(true);
                progress::advance();
                slots.release();
            });
        }
    }  // joins every started push
    return results;
}

}  // namespace kivo::sync
