#pragma once
// Build stamp: "dev", "none", "unknown" for an unstamped build.

namespace kivo::buildinfo {
extern const char* const version;
extern const char* const commit;
extern const char* const buildTime;
}  // namespace kivo::buildinfo
