#include "cli/errors.hpp"

#include "cli/funnel.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// Error texts carry what servers and files said (messages, names, bytes that
// did not decode): every line printed escapes their control characters, so
// that no error can move the cursor, clear the screen or forge a line.
std::string formatError(const OutputError& e, int code) {
    std::string out = fmt::format("Error: {}\n", text::escapeControls(e.message));
    if (code != 0) {
        out += fmt::format("  Code: {}", code);
        if (!e.code.empty()) out += fmt::format(" / {}", text::escapeControls(e.code));
        out += '\n';
    }
    if (!e.detail.empty()) out += fmt::format("  Detail: {}\n", text::escapeControls(e.detail));
    if (!e.fix.empty()) out += fmt::format("  Fix: {}\n", text::escapeControls(e.fix));
    return out;
}

std::string errorReport(const Error& err) {
    const Error* ee = err.exitError();
    if (!ee) return fmt::format("Error: {}\n", text::escapeControls(err.text()));
    const ExitBlock* b = ee->exitBlock();
    if (b->silent) return {};
    if (b->detail) return formatError(*b->detail, b->code);
    if (b->hasErr && b->ownText) return fmt::format("Error: {}\n", escapedLines(ee->text()));
    if (b->hasErr) return fmt::format("Error: {}\n", text::escapeControls(ee->text()));
    return {};
}

}  // namespace kivo::cli
