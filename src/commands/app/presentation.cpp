// kivo presentation: kiosk playlists published on their public link,
// checked through it, and opened in the editor.
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "commands/app/app.hpp"

namespace kivo::cli {

namespace {

// Registers the presentation command group: publish, unpublish, check and open for a kiosk
// playlist. Handlers resolve argument 0 as a presentation reference and pass on the first error.
// Publish and unpublish change the state through sendImperative, whereas check reads it with
// fetchPresentationURL and lets runKioskCheck judge the link. The structure follows the deck
// commands, but publishing takes no options and there is no separate url command.
const char* const kPresentationLongHelp =
    "Presentation (kiosk) operations.\n"
    "\n"
    "  publish    publish the kiosk to its public /p/<sqid> URL\n"
    "  unpublish  take the kiosk's public URL offline\n"
    "  check      verify the public link resolves (a gate for automation)\n"
    "  open       open the presentation editor in the browser\n"
    "\n"
    "Examples:\n"
    "  kivo presentation publish presentation:4501\n"
    "  kivo presentation check presentation:4501";

// The handler matches this text: it sends neither a body nor an If-Match, and prints the link the
// server returns.
const char* const kPublishLongHelp =
    "Publish a presentation kiosk to its public /p/<sqid> URL.\n"
    "\n"
    "The server flips the kiosk to published and returns its public link. No\n"
    "If-Match is sent: publish state is not a body field that push or pull\n"
    "track (those are nome, dark_mode, mode, base_width and items).\n"
    "Re-publishing re-confirms the same link.\n"
    "\n"
    "Examples:\n"
    "  kivo presentation publish presentation:4501";

const char* const kUnpublishLongHelp =
    "Take a presentation kiosk's public URL offline: the inverse of\n"
    "`kivo presentation publish`, also without If-Match.\n"
    "\n"
    "Examples:\n"
    "  kivo presentation unpublish presentation:4501";

// The promise that check never publishes rests on fetchPresentationURL using GET; reading the link
// through the publish call would break it for read-only identities.
const char* const kCheckLongHelp =
    "Verify a presentation kiosk's public link resolves.\n"
    "\n"
    "It reads the publish state and link with GET /presentation/:id/url and\n"
    "never publishes, so a read-only identity can run it and the publication\n"
    "audit fields are never rewritten by the gate. It then fetches the link\n"
    "with a plain HTTP GET. It fails with a clear message when the presentation\n"
    "was never published (instead of publishing it) and exits non-zero when the\n"
    "link does not resolve.\n"
    "\n"
    "Examples:\n"
    "  kivo presentation check presentation:4501";

const char* const kOpenLongHelp =
    "Open the presentation editor in the browser (or print the URL).\n"
    "\n"
    "The URL is the authenticated editor (/presentation/edit/<id> on the\n"
    "tenant's web domain for dashboards), not the public kiosk link; it is\n"
    "opened like `kivo deck open` and `kivo app open`.\n"
    "\n"
    "Examples:\n"
    "  kivo presentation open presentation:4501\n"
    "  kivo presentation open presentation:4501 --no-browser";

// Resolves argument 0 as a reference of kind presentation, with what as the subcommand's name. A
// reference of this kind is what the /presentation/<id> paths below are built from.
Result<sync::resourceRef> presentationArg(const Invocation& inv, const std::string& what) {
    return inv.ref(inv.arg(0), "presentation", what);
}

// Reads link and publish state in one GET and returns them as the KioskLink that runKioskCheck
// takes. Errors from the request are classified with the reference in their text.
Result<KioskLink> fetchPresentationURL(Invocation& inv, const sync::resourceRef& ref) {
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto sent = (*client)->Send(
        {}, {.method = "GET", .path = fmt::format("/presentation/{}/url", ref.ID), .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "presentation url " + ref.String()));
    const json::Value* data = json::member(answer, "data");
    // Falls back to an empty object when data is missing or is not an object; the empty-url check
    // at the end then reports the unusable answer.
    json::Value d = data && data->is_object() ? *data : json::Value::object();
    // Starts as not published and is raised only by an explicit boolean true, so an unclear answer
    // cannot pass as published.
    KioskLink link{json::stringMember(d, "url"), false};
    const json::Value* pub = json::member(d, "publicado");
    link.published = pub && pub->is_boolean() && pub->get<bool>();
    // Stricter than fetchDeckURL: here an empty url is an error whatever the publish state, so a
    // caller that gets a link always has a url in it.
    if (link.url.empty()) return fail(errorf("presentation url {}: server returned an empty url", ref.String()));
    return link;
}

// Publishes and prints the link. No option goes into the request, so the reference is the whole
// input.
Status runPresentationPublish(Invocation& inv) {
    auto ref = presentationArg(inv, "publish");
    if (!ref) return fail(ref.error());
    // Keeps just the url from the server's data, which is all that the details need. It fails on
    // data that is not an object before looking up any key.
    auto decode = [](const json::Value& data) -> Result<json::Value> {
        if (!data.is_object()) return fail(errorf("expected an object"));
        const json::Value* url = json::member(data, "url");
        // Refuses a url of the wrong type, while a missing or null one is left to the empty-url
        // check after the call.
        if (url && !url->is_string() && !url->is_null()) return fail(errorf("url is not a text"));
        return json::Value{{"url", json::stringMember(data, "url")}};
    };
    auto r = sendImperative(inv, {.kind = "presentation",
                                  .id = ref->ID,
                                  .verb = "publish",
                                  .path = fmt::format("/presentation/{}/publish", ref->ID),
                                  .decodeData = decode});
    if (!r) return fail(r.error());
    // Reads back what the decoder produced; details that are not an object give an empty url and
    // so the error on the next line.
    std::string url = r->details.is_object() ? json::stringMember(r->details, "url") : std::string();
    // Success means a usable link, so an answer without one fails the command although the server
    // has already handled the request.
    if (url.empty()) return fail(errorf("publish {}: server returned an empty url", ref->String()));
    // The bare link is for people and simple shell use; in JSON mode it would spoil the output.
    if (!inv.out().json()) inv.out().print("{}\n", url);
    return {};
}

// The counterpart of publish. The answer is not read, so no decoder is passed and success prints
// nothing from here.
Status runPresentationUnpublish(Invocation& inv) {
    auto ref = presentationArg(inv, "unpublish");
    if (!ref) return fail(ref.error());
    auto r = sendImperative(inv, {.kind = "presentation",
                                  .id = ref->ID,
                                  .verb = "unpublish",
                                  .path = fmt::format("/presentation/{}/unpublish", ref->ID)});
    if (!r) return fail(r.error());
    return {};
}

// A gate for scripts: an error from reading the state and a failed link check both become the
// command's error.
Status runPresentationCheck(Invocation& inv) {
    auto ref = presentationArg(inv, "check");
    if (!ref) return fail(ref.error());
    auto link = fetchPresentationURL(inv, *ref);
    if (!link) return fail(link.error());
    // The whole link is passed on, published or not, together with the message for the unpublished
    // case, so that decision stays in one place for decks and presentations.
    return runKioskCheck(inv.out(), *ref, *link,
                         {"presentation check", "apresentação não está publicada — rode `kivo presentation publish` primeiro"});
}

}  // namespace

// Adds the group and its four subcommands to root. Publish and unpublish set writesWorkspace
// because they change the kiosk's state; check and open do not.
void registerPresentationCommands(Command& root) {
    Command& group = addCommand(root, {.use = "presentation",
                                       .shortHelp = "Presentation (kiosk) operations: publish, unpublish, check, open",
                                       .longHelp = kPresentationLongHelp});
    addCommand(group,
               {.use = "publish <presentation:id>",
                .shortHelp = "Publish a presentation kiosk to its public /p/<sqid> URL",
                .longHelp = kPublishLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runPresentationPublish(inv); });
    addCommand(group,
               {.use = "unpublish <presentation:id>",
                .shortHelp = "Take a presentation kiosk's public URL offline",
                .longHelp = kUnpublishLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runPresentationUnpublish(inv); });
    // Takes one reference and no options, so its handler captures nothing.
    addCommand(group,
               {.use = "check <presentation:id>",
                .shortHelp = "Verify a presentation kiosk's public link resolves",
                .longHelp = kCheckLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runPresentationCheck(inv); });
    // Held by a shared pointer because the flag is bound after the handler is created and both are
    // used after this function has returned.
    auto noBrowser = std::make_shared<bool>(false);
    Command& open = addCommand(group,
                               {.use = "open <presentation:id>",
                                .shortHelp = "Open the presentation editor in the browser (or print the URL)",
                                .longHelp = kOpenLongHelp,
                                .minArgs = 1,
                                .maxArgs = 1},
                               [noBrowser](Invocation& inv) -> Status {
                                   auto ref = presentationArg(inv, "open");
                                   if (!ref) return fail(ref.error());
                                   // This path yields the editor's address, not the public kiosk
                                   // link that publish prints, so open does not depend on the
                                   // publish state here.
                                   return runOpenURL(inv, *ref, fmt::format("/presentation/{}/open", ref->ID),
                                                     "presentation open", *noBrowser);
                               });
    addNoBrowserFlag(open, *noBrowser);
}

}  // namespace kivo::cli
