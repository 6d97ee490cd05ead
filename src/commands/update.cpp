// kivo update: replaces the program with the latest release and installs the
// agent skills it carries; --check only reports whether a newer one exists.
#include <memory>

#include "cli/commands.hpp"
#include "cli/invocation.hpp"
#include "core/buildinfo.hpp"
#include "core/exit.hpp"
#include "release/release.hpp"

namespace kivo::cli {

namespace {

const char* const kUpdateLongHelp =
    "Atualiza o kivo para a última versão (binário + skills)\n"
    "\n"
    "Baixa e instala a última versão publicada, substituindo o binário em execução\n"
    "(depois de conferir o checksum SHA-256), atualiza as skills dos agentes de IA\n"
    "encontrados na sua pasta pessoal e remove cópias concorrentes do kivo no PATH.\n"
    "\n"
    "Se a pasta do binário exigir privilégio para escrever, o comando para, diz a\n"
    "ação exata (sudo kivo update) e termina com o status 20.\n"
    "\n"
    "Examples:\n"
    "  kivo update           # atualiza agora\n"
    "  kivo update --check   # só verifica se há nova versão";

// `update --check` for programs: the running and latest releases and
// whether the latest is newer, as one envelope.
Status printCheckJSON(const Output& out) {
    auto latest = release::fetchLatest();
    if (!latest) return fail(wrap(latest.error(), "não foi possível verificar a última versão"));
    json::Record data;
    data["current"] = buildinfo::version;
    data["latest"] = *latest;
    data["updateAvailable"] = release::isNewer(*latest, buildinfo::version);
    out.envelope("update", std::nullopt, data);
    return {};
}

Status runUpdate(const Output& out, const std::vector<std::string>& args, bool check) {
    // The count is checked here: with no positional argument declared the
    // frame would take one for an unknown subcommand.
    if (!args.empty()) return fail(errorf("accepts 0 arg(s), received {}", args.size()));
    if (check && out.json()) return printCheckJSON(out);
    if (check) return release::PrintCheck(out.out(), buildinfo::version);
    auto st = release::RunSelfUpdate(out.out(), out.err(), buildinfo::version);
    if (st) return {};
    if (const auto* u = st.error().payload<release::UpdateError>()) {
        return fail(newDetailExit(u->Code, OutputError{.code = u->ErrCode, .message = u->Msg, .fix = u->Fix},
                                  Error(u->Msg)));
    }
    return st;
}

}  // namespace

void registerUpdateCommand(Command& root) {
    auto check = std::make_shared<bool>(false);
    Command& c = addCommand(root,
                            {.use = "update",
                             .shortHelp = "Atualiza o kivo para a última versão (binário + skills)",
                             .longHelp = kUpdateLongHelp,
                             .maxArgs = -1},
                            [check](Invocation& inv) { return runUpdate(inv.out(), inv.args(), *check); });
    c.completeArgs = [](const std::string&) { return Completion{.mode = Completion::NoFiles}; };
    c.app->addFlag("--check", *check, "só verifica se há nova versão, não instala");
}

}  // namespace kivo::cli
