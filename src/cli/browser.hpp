#pragma once
// Handing a URL to the user's browser.
#include <string>

#include "core/error.hpp"

namespace kivo::cli {

// Starts the system's handler for URLs (xdg-open on Linux, open on macOS,
// found on PATH) with the URL as its only argument, without a shell and
// without waiting for it; its standard streams go to /dev/null and it runs
// in its own session. Only http:// and https:// URLs are handed on; any
// other text, and a handler that cannot be started, is an error.
Status openBrowser(const std::string& url);

}  // namespace kivo::cli
