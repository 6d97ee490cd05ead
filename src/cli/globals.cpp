/*
 * Holds the process's one Globals object, reached read-only or for writing.
 */
#include "cli/globals.hpp"

namespace kivo::cli {

namespace {
Globals g;
}

const Globals& globals() { return g; }
Globals& mutableGlobals() { return g; }

}  // namespace kivo::cli
