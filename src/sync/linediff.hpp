#pragma once
// Line listings of two texts: every line of both, marked common, added or
// removed along a longest common subsequence.
#include <cstddef>
#include <string>
#include <vector>

namespace kivo::sync {

enum class diffOpKind { Common = 0, Added = 1, Removed = 2 };

struct diffOp {
    diffOpKind kind;
    std::string line;
    bool operator==(const diffOp&) const = default;
};

// Inputs whose table would hold more cells than this are diffed by Myers'
// algorithm in linear memory, in time proportional to the size times the
// number of differences (same listing whenever the longest common subsequence
// is unique).
inline constexpr std::size_t kLcsTableCellLimit = 4'000'000;

// The table walk: on a tie the removal comes first.
std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::size_t cellLimit = kLcsTableCellLimit);

// "  common", "+ added", "- removed", one per line.
std::string unifiedDiff(const std::string& left, const std::string& right);

}  // namespace kivo::sync
