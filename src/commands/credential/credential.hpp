#pragma once
// The credential command group, and the pieces of it that are pure.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {


// The error with connection secrets in its text masked, the known ones
// included (see api::redactConnectionSecrets); its exit status is kept.
Error redactError(const Error& err, const std::vector<std::string>& known = {});

}  // namespace kivo::cli
