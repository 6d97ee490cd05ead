#pragma once
// Exit statuses and the errors that carry them. Commands and the engine return
// these; only the entry prints them and ends the process.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo {

enum ExitCode : int {
    ExitOK = 0,
    ExitGeneral = 1,
    ExitUsage = 2,
    ExitDrift = 3,
    ExitConflict = 4,
    ExitNotFound = 5,
    ExitAuth = 6,
    ExitNetwork = 7,
    ExitLint = 8,
    ExitRejected = 9,
    ExitServer = 10,
    ExitWorkspaceConflict = 11,
    ExitNoWorkspace = 12,
    ExitDependents = 13,
    ExitPrecondition = 14,
    ExitUpdatePrivilege = 20,
    ExitUpdateFailed = 21,
};

// One row of the exit-status table: a status and what it means.
struct ExitStatusInfo {
    int code;
    std::string_view meaning;
};

// Every status the program ends with, in order (the manual's EXIT STATUS).
std::span<const ExitStatusInfo> exitStatusTable();

// An exitError wrapping err. (An absent error is success: see the Status form.)
Error newExit(int code, Error err);
Status newExit(int code, Status st);

template <class... Args>
Error newExitf(int code, fmt::format_string<Args...> f, Args&&... args) {
    return newExit(code, Error(fmt::format(f, std::forward<Args>(args)...)));
}

// An exit status with a message of several lines that is kivo's own (no
// server or user text in it), shown with its line feeds.
Error newOwnExit(int code, std::string text);
// An exit status with nothing printed.
Error newSilentExit(int code);

// An exit status with a structured error block (printed by formatError).
Error newDetailExit(int code, OutputError detail, std::optional<Error> err = std::nullopt);

// The exit status an error ends the process with (1 when it carries none).
int exitCodeOf(const Error& err);

}  // namespace kivo
