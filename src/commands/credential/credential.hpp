#pragma once
// The credential command group, and the pieces of it that are pure.
#include <chrono>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {


// The error with connection secrets in its text masked (see
// api::redactConnectionSecrets); its exit status is kept.
Error redactError(const Error& err);

}  // namespace kivo::cli
