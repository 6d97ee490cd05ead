// kivo app publish: predicts whether the server merges the app into its
// original (REPLACE) or adds it as a new app, asks before a REPLACE, and
// sends the publish through the imperative write path.
#include <memory>

#include "commands/app/app.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

namespace {

// Predicts what a publish will do to the apps on the server, lets that prediction gate the run,
// and then sends the write. The handler checks the arguments, hands the prediction a fetcher bound
// to its own client, prints the explanation it gets back, and stops, asks or goes on according to
// the mode. The prediction reads only through that fetcher and returns a mode with its text, never
// an error. When it cannot tell, the write is still sent and the server decides.
const char* const kPublishLongHelp =
    "Publish an app to a desk (drift-protected via If-Match).\n"
    "\n"
    "--desk is an application-desk (bi-desk) id. The request carries If-Match\n"
    "with the STATE hash, so an app changed on the server since your last fetch\n"
    "is refused (exit status 9): run `kivo fetch` and look again.\n"
    "\n"
    "REPLACE mode (default): when the app is a clone and its original already\n"
    "sits on the target desk, the original absorbs this app's content and this\n"
    "app is soft-deleted. Locally its file is removed from the workspace and the\n"
    "original's file is refreshed.\n"
    "\n"
    "NEW mode (--new): the app becomes a new entry on the desk, beside any\n"
    "original; nothing is deleted.\n"
    "\n"
    "\"cloned_from\" lives on the server's record of the app, never in the\n"
    "request. Before the call the command announces the mode it expects and\n"
    "asks for confirmation only when it predicts a REPLACE (--force, --yes or\n"
    "-y skip the question; required with --no-input). The server refuses to\n"
    "publish an app that uses unpublished tables.\n"
    "\n"
    "Examples:\n"
    "  kivo app publish app:18499 --desk 802\n"
    "  kivo app publish app:18499 --desk 802 --new";

struct PublishOptions {
    // Zero stands for a missing option, so an explicit `--desk 0` is refused in the same way.
    std::int64_t desk = 0;
    bool asNew = false;
    bool force = false;
    bool yes = false;
};

// The info body of an app: the "body" member of the answer's data when that
// is an object, else the data itself.
Result<json::Value> fetchAppInfoBody(const api::Client& client, std::int64_t id) {
    json::Value answer;
    auto sent = client.Send({}, {.method = "GET", .path = fmt::format("/app/{}/info", id), .dest = &answer});
    if (!sent) return fail(sent.error());
    const json::Value* data = json::member(answer, "data");
    // This must stay an error. If an answer about the original without usable data were taken as
    // an empty body, its desk would read as 0, the prediction would be NEW, and a real REPLACE
    // would go out without a question.
    if (!data || !data->is_object()) return fail(errorf("decode app {} info: data is not an object", id));
    const json::Value* body = json::member(*data, "body");
    if (body && body->is_object()) return *body;
    return *data;
}

// Both argument checks come before the client is made, so a missing --desk fails before the
// prediction or the write sends a request.
Status runAppPublish(Invocation& inv, const PublishOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "publish");
    if (!ref) return fail(ref.error());
    if (o.desk == 0) return fail(newExitf(ExitUsage, "--desk is required"));
    // From here on only this merged value counts; --yes and -y have no effect of their own.
    bool force = o.force || o.yes;

    // The one client of the run: the prediction's reads and the write share it.
    auto client = inv.client();
    if (!client) return fail(client.error());
    // The fetcher captures the client by reference, which holds because the prediction calls it
    // before returning and does not keep it.
    PublishVerdict verdict = predictAppPublish(ref->ID, o.desk, o.asNew, [&](std::int64_t id) {
        return fetchAppInfoBody(**client, id);
    });
    // Printed for every mode and ahead of all the exits below, so the user has read it before the
    // question appears.
    inv.out().note("{}\n", verdict.explanation);

    // --force does not get past this stop, since it only answers the REPLACE question. With --new
    // it is never reached: the prediction returns before it looks at the app's desk.
    if (verdict.mode == PublishMode::AlreadyPublished) {
        return fail(newExitf(ExitUsage, "aborted: {} is already published; the server would reject this call",
                             ref->String()));
    }
    // New and Unknown both fall through to the write unasked, with or without a terminal.
    if (verdict.mode == PublishMode::Replace && !force) {
        // The question needs a person at a terminal; no answer at all (the
        // terminal closed) is a refusal.
        if (inv.cannotPrompt()) {
            return fail(newExitf(ExitUsage,
                                 "--force (or --yes / -y) is required in non-interactive mode when publish will "
                                 "REPLACE an existing app"));
        }
        auto yes = inv.confirm("Type 'yes' to confirm: ");
        if (!yes) return fail(yes.error());
        // Declining is a normal end: nothing is sent and the status is success, unlike a failure
        // to ask, which is returned as an error.
        if (!*yes) {
            inv.out().noteText("aborted\n");
            return {};
        }
    }

    json::Value body = {{"deskId", o.desk}};
    // The member is left out rather than sent as false: desk 802 gives {"deskId":802}, and with
    // --new {"deskId":802,"new":true}.
    if (o.asNew) body["new"] = true;
    auto r = sendImperative(inv, {.kind = "app",
                                  .id = ref->ID,
                                  .verb = "publish",
                                  .path = fmt::format("/app/{}/publish", ref->ID),
                                  .body = body,
                                  .requireState = true});
    // sendImperative has already printed the success, so a good result needs no output here.
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

// Rules out one case after another and returns at the first that fits. It calls the fetcher not at
// all for --new, once for an app that is no clone, and twice for a clone. For app:18499 and desk
// 802, a cloned_from of 18421 gives REPLACE if app:18421 reports deskId 802, and NEW if it reports
// 900.
PublishVerdict predictAppPublish(std::int64_t appID, std::int64_t desk, bool asNew, const AppInfoFetcher& info) {
    std::string self = fmt::format("app:{}", appID);
    if (asNew) {
        return {PublishMode::New, fmt::format("app publish {} --new -> NEW app on desk {}, side by side with any existing "
                                   "original. Nothing is merged or removed.",
                                   self, desk)};
    }
    auto body = info(appID);
    // A failed read becomes part of the explanation instead of an error, so the caller can still
    // go on to publish.
    if (!body) {
        return {PublishMode::Unknown, fmt::format("app publish {} -> could not confirm REPLACE or NEW ({}). The server decides "
                                       "from its own record either way.",
                                       self, body.error().text())};
    }
    const json::Value* deskID = json::member(*body, "deskId");
    // A deskId that is absent or no whole number reads as 0, which counts as unpublished.
    if (std::int64_t current = numberOrZero(deskID); current != 0) {
        return {PublishMode::AlreadyPublished,
                fmt::format("app publish {} -> {} already has a desk (id {}). The server only publishes a personal, "
                            "unpublished app and will reject this call.",
                            self, self, current)};
    }
    const json::Value* clonedFrom = json::member(*body, "cloned_from");
    // Absence is tested on the pointer, before numberOrZero would turn it into 0. A missing member
    // means the server did not say; one that is present without a usable id means the app is no
    // clone.
    if (!clonedFrom) {
        return {PublishMode::Unknown, fmt::format("app publish {} -> could not confirm REPLACE or NEW: the server did not report "
                                       "cloned_from (older backend). The server decides from its own record either "
                                       "way.",
                                       self)};
    }
    std::int64_t originalID = numberOrZero(clonedFrom);
    if (originalID == 0) {
        return {PublishMode::New, fmt::format("app publish {} -> NEW app on desk {} ({} is not a clone).", self, desk, self)};
    }
    std::string original = fmt::format("app:{}", originalID);
    auto originalBody = info(originalID);
    if (!originalBody) {
        return {PublishMode::Unknown, fmt::format("app publish {} -> {} is a clone of {}, but could not confirm {}'s current desk "
                                       "({}). The server decides from its own record either way.",
                                       self, self, original, original, originalBody.error().text())};
    }
    // Relies on desk not being 0, which the handler refuses beforehand: an original without a desk
    // also reads as 0 and would match.
    if (numberOrZero(json::member(*originalBody, "deskId")) == desk) {
        return {PublishMode::Replace, fmt::format("app publish {} -> REPLACE {} ({} is a clone of {}, already on desk {}; {} is "
                                       "updated in place and {} is removed).",
                                       self, original, self, original, desk, original, self)};
    }
    return {PublishMode::New, fmt::format("app publish {} -> NEW app on desk {} ({} is a clone of {}, but {} is not on desk {}; "
                               "the original is left untouched).",
                               self, desk, self, original, original, desk)};
}

void registerAppPublishCommand(Command& app) {
    // The options are filled in when the command line is parsed, after this function has returned.
    // The handler's copy of the pointer keeps them alive until it runs.
    auto o = std::make_shared<PublishOptions>();
    Command& c = addCommand(app,
                            {.use = "publish <app:id>",
                             .shortHelp = "Publish an app to a desk (drift-protected via If-Match)",
                             .longHelp = kPublishLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [o](Invocation& inv) { return runAppPublish(inv, *o); });
    c.app->addOption("--desk", o->desk, "target bi-desk id (required; use 'kivo list bi-desk' to discover)");
    c.app->addFlag("--new", o->asNew,
                    "publish as a NEW app on the desk side-by-side; default merges clone into its original (REPLACE "
                    "mode)");
    c.app->addFlag("--force", o->force,
                    "skip the REPLACE confirmation prompt (required with --no-input when REPLACE is predicted)");
    c.app->addFlag("-y,--yes", o->yes, "alias for --force");
}

}  // namespace kivo::cli
