// kivo deck: slide decks on the public kiosk link, exported as documents,
// smoke-checked against live data and opened in the editor.
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "commands/app/app.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Registers the deck command group and runs its seven subcommands against the server's /deck/<id>
// endpoints. A handler first turns argument 0 into a deck reference and returns at the first error
// it meets. The url and check commands share fetchDeckURL, which reads the link without changing
// it, while publish and unpublish go through sendImperative. Option values live in shared objects
// that registerDeckCommands binds to the parser and the handlers read when the command runs.
// Publish, url and preview also look at the output mode, because their plain text must not mix
// with JSON.
const char* const kDeckLongHelp =
    "Presentation deck operations.\n"
    "\n"
    "  publish    put a deck on the kiosk and print its public /p/<sqid> URL\n"
    "  unpublish  take the deck's public kiosk URL offline\n"
    "  url        print the public kiosk URL and publish state (read-only)\n"
    "  check      verify the public kiosk link resolves (a gate for automation)\n"
    "  export     render the deck as PDF or PNG and save it\n"
    "  preview    smoke-check every chart element against real data\n"
    "  open       open the deck editor in the browser\n"
    "\n"
    "On the server a kiosk is always a presentation: publishing a deck creates\n"
    "or reuses a presentation holding only that deck, which is therefore listed\n"
    "among presentations.\n"
    "\n"
    "Examples:\n"
    "  kivo deck preview deck:4001\n"
    "  kivo deck publish deck:4001 --seconds 12";

// The 1..3600 range and the rule for an omitted --seconds must agree with the check in
// runDeckPublish and with the option text in registerDeckCommands.
const char* const kPublishLongHelp =
    "Put a deck on the kiosk and print its public /p/<sqid> URL.\n"
    "\n"
    "No If-Match is sent: publish state is not a body field that push or pull\n"
    "track. Re-publishing re-confirms the same link. --seconds is how long each\n"
    "slide stays on screen (not the deck's total); omitted, the server decides\n"
    "(default 5, clamped to 1..3600).\n"
    "\n"
    "Examples:\n"
    "  kivo deck publish deck:4001 --seconds 12";

const char* const kUnpublishLongHelp =
    "Take a deck's public kiosk URL offline: the inverse of `kivo deck publish`,\n"
    "also without If-Match.\n"
    "\n"
    "Examples:\n"
    "  kivo deck unpublish deck:4001";

const char* const kURLLongHelp =
    "Print a deck's public kiosk URL and publish state (read-only).\n"
    "\n"
    "It never publishes, so it needs no publish permission and never rewrites\n"
    "the publication audit fields. An unpublished deck is a state, not an error\n"
    "(exit status 0); `kivo deck check` is the failing gate.\n"
    "\n"
    "Examples:\n"
    "  kivo deck url deck:4001\n"
    "  kivo deck url deck:4001 --format json";

const char* const kCheckLongHelp =
    "Verify a deck's public kiosk link resolves.\n"
    "\n"
    "Read-only like `kivo deck url`: it reads the publish state and link, then\n"
    "fetches the link with a plain HTTP GET. It exits non-zero when the deck is\n"
    "not published or the link does not answer 2xx, with the same contract as\n"
    "`kivo presentation check`.\n"
    "\n"
    "Examples:\n"
    "  kivo deck check deck:4001";

// The defaults named here are the initial values in ExportOptions, so change both together. Slides
// count from 0: --slide 2 in the last example is the third slide.
const char* const kExportLongHelp =
    "Export a deck as PDF/PNG.\n"
    "\n"
    "  --format   pdf (default) or png; png makes sense for one slide, with\n"
    "             --range current\n"
    "  --range    all (default) or current (the slide given by --slide, 0-based)\n"
    "  --count    slides per page for handout layouts (1-3)\n"
    "  --margin   page margins around each rendered slide\n"
    "\n"
    "Examples:\n"
    "  kivo deck export deck:4001\n"
    "  kivo deck export deck:4001 --format png --range current --slide 2";

// The && in the last example works because runDeckPreview returns an error as soon as one element
// is not ok, so the publish after it does not start.
const char* const kPreviewLongHelp =
    "Smoke-check every chart element in the deck against real data.\n"
    "\n"
    "Every talix-widget element on every slide is resolved against the live BI\n"
    "engine without a render, one line per element. The command fails when any\n"
    "element reports not ok, so it serves as a gate before publishing or\n"
    "exporting.\n"
    "\n"
    "Examples:\n"
    "  kivo deck preview deck:4001\n"
    "  kivo deck preview deck:4001 && kivo deck publish deck:4001";

const char* const kOpenLongHelp =
    "Open the deck editor in the browser (or print the URL).\n"
    "\n"
    "The URL is the deck editor on the tenant's web domain for dashboards; sign\n"
    "in there through the browser's own login, like `kivo app open`.\n"
    "\n"
    "Examples:\n"
    "  kivo deck open deck:4001\n"
    "  kivo deck open deck:4001 --no-browser";

// Resolves argument 0 as a reference of kind deck; what is the subcommand's name. The commands
// that call this are registered with minArgs 1, which is what makes reading arg(0) reasonable.
Result<sync::resourceRef> deckArg(const Invocation& inv, const std::string& what) {
    return inv.ref(inv.arg(0), "deck", what);
}

// What the url endpoint reports, already checked by fetchDeckURL: published with an empty url
// cannot come out of it.
struct DeckURL {
    std::int64_t id = 0;
    std::string url;
    bool published = false;
    // Stays unset when the server sends no number, so that the caller can tell "not reported" from
    // a real value.
    std::optional<std::int64_t> secondsPerSlide;
};

// Reads the publish state with a GET, so calling it never publishes. An unpublished deck is a
// successful result here; the caller decides whether that is a failure, as check does and url does
// not.
Result<DeckURL> fetchDeckURL(Invocation& inv, const sync::resourceRef& ref) {
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto sent = (*client)->Send({}, {.method = "GET", .path = fmt::format("/deck/{}/url", ref.ID), .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "deck url " + ref.String()));
    const json::Value* data = json::member(answer, "data");
    // Anything but an object under data becomes an empty object, so the lookups below need no
    // further type test on d itself.
    json::Value d = data && data->is_object() ? *data : json::Value::object();
    DeckURL out;
    out.id = numberOrZero(json::member(d, "deck_id"));
    out.url = json::stringMember(d, "url");
    const json::Value* pub = json::member(d, "publicado");
    // Requires the JSON boolean true. A missing key, a null or the text "true" reads as not
    // published, and the type test must come before get<bool>.
    out.published = pub && pub->is_boolean() && pub->get<bool>();
    const json::Value* sps = json::member(d, "secondsPerSlide");
    if (sps && sps->is_number()) out.secondsPerSlide = numberOrZero(sps);
    // An empty url is normal for an unpublished deck, so it is an error only together with
    // published. Without this test runDeckURL would print a blank line as the link.
    if (out.published && out.url.empty()) {
        return fail(errorf("deck url {}: server reported the deck as published but returned an empty url",
                           ref.String()));
    }
    return out;
}

// Publishes the deck and prints its link. secondsGiven tells whether the option was typed, because
// the value 0 alone could mean either an omitted option or an explicit --seconds 0.
Status runDeckPublish(Invocation& inv, bool secondsGiven, int seconds) {
    auto ref = deckArg(inv, "publish");
    if (!ref) return fail(ref.error());
    json::Value body = json::Value::object();
    // When the option is omitted the body stays an empty object, which leaves the time per slide
    // to the server.
    if (secondsGiven) {
        // Both ends are allowed: 1 and 3600 pass, 0 and 3601 end with ExitUsage. The test runs
        // before sendImperative, so a bad value changes nothing on the server.
        if (seconds < 1 || seconds > 3600) {
            return fail(newExitf(ExitUsage, "--seconds must be between 1 and 3600 (seconds per slide); got {}", seconds));
        }
        body["secondsPerSlide"] = seconds;
    }
    // Checks the types in the server's data and reduces it to the two keys used for the command's
    // details. Other keys in the answer are dropped.
    auto decode = [](const json::Value& data) -> Result<json::Value> {
        if (!data.is_object()) return fail(errorf("expected an object"));
        const json::Value* url = json::member(data, "url");
        // A missing or null url is let through here and left to the empty-url check after the
        // call; a number or an object is refused at once.
        if (url && !url->is_string() && !url->is_null()) return fail(errorf("url is not a text"));
        const json::Value* sps = json::member(data, "secondsPerSlide");
        if (sps && !sps->is_number() && !sps->is_null()) return fail(errorf("secondsPerSlide is not a number"));
        return json::Value{{"url", json::stringMember(data, "url")}, {"secondsPerSlide", numberOrZero(sps)}};
    };
    auto r = sendImperative(inv, {.kind = "deck",
                                  .id = ref->ID,
                                  .verb = "publish",
                                  .path = fmt::format("/deck/{}/publish", ref->ID),
                                  .body = body,
                                  .decodeData = decode});
    if (!r) return fail(r.error());
    // The type test on details comes first because the lookup by key makes sense only on an
    // object; in the other case url stays empty and the next check fails the command.
    std::string url = r->details.is_object() ? json::stringMember(r->details, "url") : std::string();
    // By this point the server has already answered the publish request, and the error does not
    // undo it.
    if (url.empty()) return fail(errorf("publish {}: server returned an empty url", ref->String()));
    // In JSON mode a bare link line would break output that a script parses, so it is left out.
    if (!inv.out().json()) inv.out().print("{}\n", url);
    return {};
}

// Needs neither a body nor a decoder, since nothing from the answer is used beyond success or
// failure.
Status runDeckUnpublish(Invocation& inv) {
    auto ref = deckArg(inv, "unpublish");
    if (!ref) return fail(ref.error());
    auto r = sendImperative(
        inv, {.kind = "deck", .id = ref->ID, .verb = "unpublish", .path = fmt::format("/deck/{}/unpublish", ref->ID)});
    if (!r) return fail(r.error());
    return {};
}

// Shows the link and state without judging them: published or not, the command succeeds once
// fetchDeckURL does. A script that needs a failure for an unpublished deck uses check.
Status runDeckURL(Invocation& inv) {
    auto ref = deckArg(inv, "url");
    if (!ref) return fail(ref.error());
    auto u = fetchDeckURL(inv, *ref);
    if (!u) return fail(u.error());
    const Output& out = inv.out();
    if (out.json()) {
        // secondsPerSlide starts as null and is replaced when known, so the key is present in
        // either case. The key publicado matches the server's spelling; renaming it would break
        // scripts that read it.
        json::Record data{{"url", u->url}, {"publicado", u->published}, {"secondsPerSlide", nullptr}};
        if (u->secondsPerSlide) data["secondsPerSlide"] = *u->secondsPerSlide;
        out.envelope("deck url", resourceRefOf("deck", ref->ID), data);
        return {};
    }
    // The link goes on a line of its own before the state, so the first line of text output for a
    // published deck is the url alone.
    if (u->published) {
        out.print("{}\n", u->url);
        if (u->secondsPerSlide) {
            out.print("publicado · {}s por slide\n", *u->secondsPerSlide);
        } else {
            out.text("publicado\n");
        }
        return {};
    }
    // Not being published is reported with a hint and still returns success below, as the long
    // help promises.
    out.print("{} deck não está no telão (não publicado) — rode `kivo deck publish {}` para gerar o link público\n",
              ours(glyph("○", "[-]")), ref->String());
    return {};
}

// Turns the state that runDeckURL merely shows into a gate: the link and the published flag go to
// runKioskCheck, the same function presentation check uses, so both commands keep one contract.
Status runDeckCheck(Invocation& inv) {
    auto ref = deckArg(inv, "check");
    if (!ref) return fail(ref.error());
    auto u = fetchDeckURL(inv, *ref);
    if (!u) return fail(u.error());
    // The second text is the message for an unpublished deck; this handler does not test the flag
    // itself.
    return runKioskCheck(inv.out(), *ref, {u->url, u->published},
                         {"deck check", "deck não está publicado — rode `kivo deck publish` primeiro"});
}

// Defaults for export before the parser writes to them. Another ExportOptions exists in
// export.cpp; the unnamed namespaces keep the two types apart, so the files cannot simply be
// merged into one translation unit.
struct ExportOptions {
    std::string format = "pdf";
    std::string range = "all";
    int slide = 0;
    // Zero means not given, and runDeckExport then leaves count out of the request.
    int count = 0;
    bool margin = false;
    std::string output;
};

// Builds the request body and leaves rendering, saving and reporting to runRenderedExport. For
// --format png --range current --slide 2 the body holds format "png", range "current", margin
// false and slide 2.
Status runDeckExport(Invocation& inv, const ExportOptions& o) {
    auto ref = deckArg(inv, "export");
    if (!ref) return fail(ref.error());
    json::Value body = {{"format", o.format}, {"range", o.range}, {"margin", o.margin}};
    // The slide index goes out only with range current; with all, a --slide value has no effect.
    if (o.range == "current") body["slide"] = o.slide;
    if (o.count > 0) body["count"] = o.count;
    auto client = inv.client();
    if (!client) return fail(client.error());
    return runRenderedExport(inv.out(), **client, *ref, fmt::format("/deck/{}/export", ref->ID), body, o.output,
                             "deck export");
}

// Prints one line per element in two steps: a common prefix without a line break, then either the
// row count or the error, which ends the line.
void printDeckPreview(const Output& out, const json::Value& elements) {
    // Covers a deck without charts; the caller still prints its summary afterwards, which then
    // reads 0/0.
    if (!elements.is_array() || elements.empty()) {
        out.text("(no chart elements found in this deck)\n");
        return;
    }
    for (const auto& e : elements) {
        const json::Value* okP = json::member(e, "ok");
        // The same strict test as the count in runDeckPreview. Keep the two alike, or the marks on
        // the lines will disagree with the total.
        bool ok = okP && okP->is_boolean() && okP->get<bool>();
        std::string guid = json::stringMember(e, "widgetGuid");
        // The substitute is exactly 15 characters wide, the width the column is padded to below,
        // so a longer text would push the rest of the line out of place.
        if (guid.empty()) guid = "(personalizado)";
        // The columns are 3, 8 and 15 wide. The guid is escaped before it is padded, because
        // escaping can change its length and padding first would then misalign the row.
        out.print("  {} slide {:<3} app:{:<8} widget:{}", ours(ok ? glyph("✓", "[ok]") : glyph("✗", "[!]")),
                  numberOrZero(json::member(e, "slideIndex")), numberOrZero(json::member(e, "appId")),
                  ours(text::padRightWidth(text::escapeControls(guid), 15)));
        if (ok) {
            out.print("  rows={}\n", numberOrZero(json::member(e, "rowCount")));
        } else {
            out.print("  error: {}\n", json::stringMember(e, "error"));
        }
    }
}

// Has the server resolve the deck's chart elements, prints the result and then fails if any was
// not ok. With 7 elements of which 5 are ok it prints 5/7 and returns an error that says 2/7
// failed.
Status runDeckPreview(Invocation& inv) {
    auto ref = deckArg(inv, "preview");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    // A POST with an empty object as its body: the deck id in the path is the whole input.
    auto sent = (*client)->Send({}, {.method = "POST",
                                     .path = fmt::format("/deck/{}/preview", ref->ID),
                                     .body = api::Body(json::Value::object()),
                                     .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "preview " + ref->String()));
    const json::Value* dataP = json::member(answer, "data");
    json::Value data = dataP && dataP->is_object() ? *dataP : json::Value::object();
    const json::Value* elementsP = json::member(data, "elements");
    // A missing or mistyped list becomes an empty array, so the loop, the size and the printing
    // below can rely on an array.
    json::Value elements = elementsP && elementsP->is_array() ? *elementsP : json::Value::array();
    // Counted here and not taken from the server's element_count, which is merely passed on in
    // JSON mode and plays no part in the verdict.
    size_t good = 0;
    for (const auto& e : elements) {
        const json::Value* okP = json::member(e, "ok");
        if (okP && okP->is_boolean() && okP->get<bool>()) ++good;
    }
    const Output& out = inv.out();
    if (out.json()) {
        out.envelope("deck preview", resourceRefOf("deck", ref->ID),
                     json::Record{{"deck_id", numberOrZero(json::member(data, "deck_id"))},
                                  {"element_count", numberOrZero(json::member(data, "element_count"))},
                                  {"elements", elements.empty() ? json::Record() : json::toRecord(elements)}});
    } else {
        printDeckPreview(out, elements);
        out.print("{}/{} elementos OK\n", good, elements.size());
    }
    // Comes after the output, so the user sees which elements failed before the error, in JSON
    // mode too. With no elements 0 < 0 is false and the command succeeds.
    if (good < elements.size()) {
        return fail(newExitf(ExitGeneral, "deck preview {}: {}/{} elemento(s) falharam", ref->String(),
                             elements.size() - good, elements.size()));
    }
    return {};
}

}  // namespace

// Adds the group and its subcommands to root. The parser and the handlers outlive this function,
// so no option may be bound to a local variable on the stack.
void registerDeckCommands(Command& root) {
    Command& deck = addCommand(root, {.use = "deck",
                                      .shortHelp = "Presentation deck operations: publish, unpublish, url, check, export, "
                                                   "preview, open",
                                      .longHelp = kDeckLongHelp});
    // The parser writes into this int and the handler reads it later; the handler's copy of the
    // shared pointer keeps it alive after this function returns.
    auto seconds = std::make_shared<int>(0);
    // A shared slot for the option's address. The handler must be passed to addCommand before the
    // option can exist, so the slot starts null and is filled right after the option is added.
    auto secondsOpt = std::make_shared<CommandOption*>(nullptr);
    Command& pub = addCommand(deck,
                              {.use = "publish <deck:id>",
                               .shortHelp = "Put a deck on the kiosk and print its public /p/<sqid> URL",
                               .longHelp = kPublishLongHelp,
                               .minArgs = 1,
                               .maxArgs = 1,
                               .writesWorkspace = true},
                              [seconds, secondsOpt](Invocation& inv) {
                                  // count() is the number of times the option was typed, so
                                  // --seconds 0 counts as given and is rejected, while leaving it
                                  // out is not an error.
                                  return runDeckPublish(inv, (*secondsOpt)->count() > 0, *seconds);
                              });
    *secondsOpt = pub.app->addOption(
        "--seconds", *seconds, "seconds each slide stays on screen (secondsPerSlide; server default 5, range 1-3600)");

    // Like publish, it sets writesWorkspace because it changes state on the server; the other
    // subcommands of this group leave that field at its default.
    addCommand(deck,
               {.use = "unpublish <deck:id>",
                .shortHelp = "Take a deck's public kiosk URL offline",
                .longHelp = kUnpublishLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runDeckUnpublish(inv); });
    addCommand(deck,
               {.use = "url <deck:id>",
                .shortHelp = "Print a deck's public kiosk URL and publish state (read-only)",
                .longHelp = kURLLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runDeckURL(inv); });
    addCommand(deck,
               {.use = "check <deck:id>",
                .shortHelp = "Verify a deck's public kiosk link resolves",
                .longHelp = kCheckLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runDeckCheck(inv); });

    // One object for all export options, shared between the bindings below and the handler, which
    // receives it by reference when the command runs.
    auto o = std::make_shared<ExportOptions>();
    Command& ex = addCommand(deck,
                             {.use = "export <deck:id>",
                              .shortHelp = "Export a deck as PDF/PNG",
                              .longHelp = kExportLongHelp,
                              .minArgs = 1,
                              .maxArgs = 1},
                             [o](Invocation& inv) { return runDeckExport(inv, *o); });
    ex.app->addOption("--format", o->format, "rendered output format: pdf | png (default pdf)");
    ex.app->addOption("--range", o->range, "slide range: all | current (default all)");
    ex.app->addOption("--slide", o->slide, "0-based slide index (used with --range current)");
    ex.app->addOption("--count", o->count, "slides per page for handout-style PDF layout (1-3)");
    ex.app->addFlag("--margin", o->margin, "add page margins around each rendered slide");
    ex.app->addOption("--output", o->output, "output path (default: ./<filename-suggested-by-server>)");

    // Sends a POST but is not marked with writesWorkspace, since it is meant as a check of the
    // deck and not as a change to it.
    addCommand(deck,
               {.use = "preview <deck:id>",
                .shortHelp = "Smoke-check every chart element in the deck against real data",
                .longHelp = kPreviewLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runDeckPreview(inv); });

    // Bound by addNoBrowserFlag below and read through the handler's copy, with the same lifetime
    // rule as the other options.
    auto noBrowser = std::make_shared<bool>(false);
    Command& open = addCommand(deck,
                               {.use = "open <deck:id>",
                                .shortHelp = "Open the deck editor in the browser (or print the URL)",
                                .longHelp = kOpenLongHelp,
                                .minArgs = 1,
                                .maxArgs = 1},
                               [noBrowser](Invocation& inv) -> Status {
                                   auto ref = deckArg(inv, "open");
                                   if (!ref) return fail(ref.error());
                                   return runOpenURL(inv, *ref, fmt::format("/deck/{}/open", ref->ID), "deck open",
                                                     *noBrowser);
                               });
    addNoBrowserFlag(open, *noBrowser);
}

}  // namespace kivo::cli
