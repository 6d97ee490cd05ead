#pragma once
// Process-wide values of the global options, set once by the parser before
// any command runs.
#include <string>

namespace kivo::cli {

struct Globals {
    bool debug = false;
    bool noColor = false;
    bool noInput = false;
    std::string format;
    std::string workspace;
    std::string server;
    std::string jq;  // --jq: the expression that filters the JSON output
};

const Globals& globals();
Globals& mutableGlobals();  // the parser (and init, for --workspace) only

}  // namespace kivo::cli
