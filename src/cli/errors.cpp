#include "cli/errors.hpp"

namespace kivo::cli {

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
