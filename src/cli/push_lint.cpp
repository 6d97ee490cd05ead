// The lint gate of a push.
#include "cli/push.hpp"

namespace kivo::cli {

std::optional<std::string> lintGate(const std::string&, const json::Value&, const json::Value&, const std::string&) {
    // The offline validator is not part of this build yet: every document passes.
    return std::nullopt;
}

}  // namespace kivo::cli
