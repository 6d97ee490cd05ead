// The `scaffold` command: argument handling, subject normalisation and the
// choice between a template, a grouped manual and a schema-derived reference.
#include "commands/scaffold/scaffold.hpp"

#include <memory>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Registers `kivo scaffold` with its `ls` subcommand and decides which text answers a request. The
// handler hands the positionals and the --variant value to runScaffold, which splits a dotted
// subject, normalises the kind, checks it against the top-level catalogue and then tries, in
// order, a named variant, the base template, the grouped manual and the schema-derived reference.
// Text gathers in a local string and is printed after the request has succeeded. The flag's
// storage is shared by the option and the handler, because both are used after registration has
// returned.
const char* const kScaffoldLongHelp =
    "Print embedded YAML reference + examples for any Kivo kind.\n"
    "\n"
    "Three forms:\n"
    "  kivo scaffold                      the menu: every kind and variant with a one-line description\n"
    "  kivo scaffold <kind>               the kind's body template (followed by its variants), its\n"
    "                                     grouped manual (node, widget) or a reference derived from\n"
    "                                     its JSON Schema when no curated template exists\n"
    "  kivo scaffold <kind> <variant>     one named variant (also written <kind>.<variant>)\n"
    "\n"
    "Bodies are full files: a header document, the \"---\" separator and the body. They can be\n"
    "pushed once the ids are filled in. Fragments are partial YAML (list items) to paste under the\n"
    "parent key named in their comment header.\n"
    "\n"
    "Examples:\n"
    "  kivo scaffold                      # the catalogue\n"
    "  kivo scaffold flow                 # minimal flow body + list of flow variants\n"
    "  kivo scaffold flow python          # full ETL with a Python processor\n"
    "  kivo scaffold credential postgres  # PostgreSQL connection body\n"
    "  kivo scaffold node                 # every processor kind, grouped\n"
    "  kivo scaffold widget Kpi           # one KPI widget to paste into a dashboard\n"
    "\n"
    "Files are created server-first: run `kivo new <kind>` and edit the file it writes, using the\n"
    "scaffold as the reference. Never redirect a scaffold into a workspace file: its canonical\n"
    "hash would not match the server and `kivo push` would reject it as drift.";

const char* const kVariantDeprecation =
    "Flag --variant has been deprecated, use the second positional argument instead, e.g. "
    "`kivo scaffold credential postgres`\n";

}  // namespace

// Trimming and lower-casing come first, so " Nodes " becomes "nodes" and then "node". A subject
// that is not one of the four plurals reaches normalizeKind already trimmed and lower-cased.
std::string normalizeScaffoldKind(std::string_view subject) {
    std::string s = text::toLowerASCII(text::trimSpace(subject));
    if (s == "facts") return "fact";
    if (s == "nodes") return "node";
    if (s == "widgets") return "widget";
    if (s == "expressions") return "expression";
    return normalizeKind(s);
}

Status runScaffold(std::string& out, std::string subject, std::string variant) {
    // A dotted subject is split only when no variant was given; with an explicit variant the dot
    // stays in the subject. "credential.postgres" has its first dot at 10 and yields "credential"
    // and "postgres"; "a.b.c" yields "a" and "b.c". A leading dot is left alone, since the kind
    // would be empty.
    if (variant.empty()) {
        auto dot = subject.find('.');
        if (dot != std::string::npos && dot > 0) {
            // The variant must be copied out before resize cuts the subject at the dot.
            variant = subject.substr(dot + 1);
            subject.resize(dot);
        }
    }
    std::string kind = normalizeScaffoldKind(subject);
    // Past this check the kind is one of the top-level catalogue's names, so a mistyped subject
    // ends as a usage error here and does not reach the schema lookup with its different message.
    if (!inTopLevelCatalogue(kind)) {
        return fail(newExitf(ExitUsage, "unknown scaffold subject {}. Run `kivo scaffold` for the catalogue.",
                             text::quote(subject)));
    }
    // A named variant either matches or fails. It does not fall back to the base template, so a
    // typing error cannot pass for a successful lookup.
    if (!variant.empty()) {
        auto bytes = readScaffoldFile(kind, variant);
        if (!bytes) {
            return fail(newExitf(ExitUsage, "no scaffold for {}.{} — run `kivo scaffold {}` to list variants.", kind,
                                 variant, kind));
        }
        out += *bytes;
        return {};
    }
    // A base template takes precedence over the grouped manual, even for node and widget.
    if (auto base = readScaffoldFile(kind, "")) {
        out += *base;
        auto variants = variantsFor(kind);
        if (!variants.empty()) {
            out += fmt::format("\n# ── Variants for `{}` (run `kivo scaffold {} <variant>`): ──\n", kind, kind);
            for (const auto& v : variants) {
                out += fmt::format("#   {}.{} {}\n", kind, text::padRight(v.variant, 20), v.description);
            }
        }
        return {};
    }
    // The grouped check has to come before the schema fallback, which refuses subjects that are
    // not supported resource kinds.
    if (hasGroupedCatalogue(kind)) return printScaffoldKindManual(out, kind);
    return emitSchemaDerived(out, kind);
}

void registerScaffoldCommand(Command& root) {
    // Held by shared_ptr because the handler runs long after this function's locals are gone; its
    // captured copy keeps the string alive.
    auto variantOpt = std::make_shared<std::string>();
    // One more level of indirection: the handler is built before the option exists, so it captures
    // this slot, which is filled once addOption has returned.
    auto variantUsed = std::make_shared<CommandOption*>(nullptr);
    Command& cmd = addCommand(
        root,
        {.use = "scaffold [<kind> [<variant>]]",
         .shortHelp = "Print embedded YAML reference + examples for any Kivo kind",
         .longHelp = kScaffoldLongHelp,
         .minArgs = 0,
         .maxArgs = 2},
        [variantOpt, variantUsed](Invocation& inv) -> Status {
            const std::vector<std::string>& args = inv.args();
            if (*variantUsed && (*variantUsed)->count() > 0) inv.out().noteText(kVariantDeprecation);
            std::string out;
            Status st;
            if (args.empty()) {
                printScaffoldMenu(out);
            } else if (args.size() == 1) {
                st = runScaffold(out, args[0], *variantOpt);
            } else {
                // Giving the variant twice is accepted when both spellings are identical. The
                // comparison is exact, so "Postgres" against "postgres" counts as a conflict.
                if (!variantOpt->empty() && *variantOpt != args[1]) {
                    return fail(newExitf(ExitUsage, "conflicting variant: positional {} vs --variant {}",
                                         text::quote(args[1]), text::quote(*variantOpt)));
                }
                st = runScaffold(out, args[0], args[1]);
            }
            // Leaving here drops whatever was collected, so a failed request prints no partial
            // scaffold.
            if (!st) return st;
            inv.out().text(out);
            return {};
        });
    *variantUsed = cmd.app->addOption("--variant", *variantOpt,
                                       "named template variant (deprecated alias for the second positional)");
    // A callback rather than a ready string: the catalogue is walked when the footer is requested,
    // not each time the commands are registered.
    cmd.helpFooter = [] {
        std::string out = "\nAvailable scaffolds (auto-discovered):\n";
        printScaffoldCatalogue(out, "  ");
        return out;
    };

    // Attached to cmd, not root, which makes it `kivo scaffold ls`.
    addCommand(cmd,
               {.use = "ls",
                .shortHelp = "Flat list of every embedded scaffold (kind.variant — tagline)",
                .longHelp = "Flat list of every embedded scaffold: one row per kind[.variant] with the tagline\n"
                            "taken from the first comment line of its file. Designed for grep.\n\n"
                            "Examples:\n"
                            "  kivo scaffold ls\n"
                            "  kivo scaffold ls | grep -i postgres"},
               [](Invocation& inv) -> Status {
                   std::string out;
                   if (auto st = printScaffoldFlatList(out); !st) return st;
                   inv.out().text(out);
                   return {};
               })
        .app->alias("list");
}

}  // namespace kivo::cli
