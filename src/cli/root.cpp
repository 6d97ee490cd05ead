#include "cli/root.hpp"

namespace kivo::cli {
int mainEntry(int, char**) { return 0; }
}  // namespace kivo::cli
