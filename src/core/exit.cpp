#include "core/exit.hpp"

namespace kivo {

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

Error newOwnExit(int code, std::string text) {
    Error e(std::move(text));
    e.withExit(ExitBlock{.code = code, .ownText = true});
    return e;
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

int exitCodeOf(const Error& err) {
    const ExitBlock* b = err.exitBlock();
    return b ? b->code : ExitGeneral;
}

}  // namespace kivo
