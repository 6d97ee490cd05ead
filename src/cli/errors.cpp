#include "cli/errors.hpp"

namespace kivo::cli {

Error newExit(int code, Error err) {
    Error e(err.text());
    e.withCause(std::move(err));
    e.withExit(ExitBlock{.code = code});
    return e;
}

Status newExit(int code, Status st) {
    if (st) return {};
    return fail(newExit(code, std::move(st.error())));
}

Error newSilentExit(int code) {
    Error e(fmt::format("exit {}", code));
    e.withExit(ExitBlock{.code = code, .silent = true, .hasErr = false});
    return e;
}

Error newDetailExit(int code, OutputError detail, std::optional<Error> err) {
    Error e(err ? err->text() : detail.message);
    if (err) e.withCause(std::move(*err));
    e.withExit(ExitBlock{.code = code, .hasErr = err.has_value(), .detail = std::move(detail)});
    return e;
}

std::string formatError(const OutputError& e, int code) {
    std::string out = fmt::format("Error: {}\n", e.message);
    if (code != 0) {
        out += fmt::format("  Code: {}", code);
        if (!e.code.empty()) out += fmt::format(" / {}", e.code);
        out += '\n';
    }
    if (!e.detail.empty()) out += fmt::format("  Detail: {}\n", e.detail);
    if (!e.fix.empty()) out += fmt::format("  Fix: {}\n", e.fix);
    return out;
}

int exitCodeOf(const Error& err) {
    const ExitBlock* b = err.exitBlock();
    return b ? b->code : ExitGeneral;
}

std::string errorReport(const Error& err) {
    const Error* ee = err.exitError();
    if (!ee) return fmt::format("Error: {}\n", err.text());
    const ExitBlock* b = ee->exitBlock();
    if (b->silent) return {};
    if (b->detail) return formatError(*b->detail, b->code);
    if (b->hasErr) return fmt::format("Error: {}\n", ee->text());
    return {};
}

}  // namespace kivo::cli
