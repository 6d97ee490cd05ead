#include "sync/linediff.hpp"

#include <algorithm>
#include <cstdint>

namespace kivo::sync {

namespace {

using Lines = std::vector<std::string>;

// Table form: L[i][j] is the LCS length of a[i:] and b[j:].
std::vector<diffOp> tableDiff(const Lines& a, const Lines& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::uint32_t> L((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> std::uint32_t& { return L[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::vector<diffOp> ops;
    size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            ops.push_back({diffOpKind::Common, a[i]});
            ++i, ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ops.push_back({diffOpKind::Added, b[j++]});
        } else {
            ops.push_back({diffOpKind::Removed, a[i++]});
        }
    }
    for (; i < n; ++i) ops.push_back({diffOpKind::Removed, a[i]});
    for (; j < m; ++j) ops.push_back({diffOpKind::Added, b[j]});
    return ops;
}

// LCS lengths of a[alo:ahi] against every prefix of b[blo:bhi] (forward) or
// every suffix (backward), in one row of memory.
std::vector<std::uint32_t> lcsRow(const Lines& a, size_t alo, size_t ahi, const Lines& b, size_t blo, size_t bhi,
                                  bool forward) {
    const size_t m = bhi - blo;
    std::vector<std::uint32_t> prev(m + 1, 0), cur(m + 1, 0);
    for (size_t k = 0; k < ahi - alo; ++k) {
        const std::string& x = forward ? a[alo + k] : a[ahi - 1 - k];
        for (size_t j = 1; j <= m; ++j) {
            const std::string& y = forward ? b[blo + j - 1] : b[bhi - j];
            cur[j] = x == y ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        }
        std::swap(prev, cur);
    }
    return prev;
}

// Hirschberg: appends the matched pairs of one LCS of the two ranges.
void hirschberg(const Lines& a, size_t alo, size_t ahi, const Lines& b, size_t blo, size_t bhi,
                std::vector<std::pair<size_t, size_t>>& matches) {
    if (alo >= ahi || blo >= bhi) return;
    if (ahi - alo == 1) {
        for (size_t j = blo; j < bhi; ++j) {
            if (a[alo] == b[j]) {
                matches.emplace_back(alo, j);
                return;
            }
        }
        return;
    }
    size_t mid = alo + (ahi - alo) / 2;
    auto fwd = lcsRow(a, alo, mid, b, blo, bhi, true);
    auto bwd = lcsRow(a, mid, ahi, b, blo, bhi, false);
    const size_t m = bhi - blo;
    size_t best = 0;
    std::uint32_t bestLen = 0;
    for (size_t k = 0; k <= m; ++k) {
        std::uint32_t len = fwd[k] + bwd[m - k];
        if (len > bestLen || k == 0) {
            bestLen = len;
            best = k;
        }
    }
    hirschberg(a, alo, mid, b, blo, blo + best, matches);
    hirschberg(a, mid, ahi, b, blo + best, bhi, matches);
}

std::vector<diffOp> linearDiff(const Lines& a, const Lines& b) {
    std::vector<std::pair<size_t, size_t>> matches;
    hirschberg(a, 0, a.size(), b, 0, b.size(), matches);
    std::vector<diffOp> ops;
    size_t i = 0, j = 0;
    auto gap = [&](size_t ai, size_t bj) {
        for (; i < ai; ++i) ops.push_back({diffOpKind::Removed, a[i]});
        for (; j < bj; ++j) ops.push_back({diffOpKind::Added, b[j]});
    };
    for (const auto& [mi, mj] : matches) {
        gap(mi, mj);
        ops.push_back({diffOpKind::Common, a[mi]});
        ++i, ++j;
    }
    gap(a.size(), b.size());
    return ops;
}

}  // namespace

std::vector<diffOp> lcsDiff(const Lines& a, const Lines& b, std::size_t cellLimit) {
    if ((a.size() + 1) * (b.size() + 1) <= cellLimit) return tableDiff(a, b);
    return linearDiff(a, b);
}

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string unifiedDiff(const std::string& left, const std::string& right) {
    std::string out;
    for (const auto& op : lcsDiff(splitLines(left), splitLines(right))) {
        switch (op.kind) {
            case diffOpKind::Common: out += "  "; break;
            case diffOpKind::Added: out += "+ "; break;
            case diffOpKind::Removed: out += "- "; break;
        }
        out += op.line;
        out += '\n';
    }
    return out;
}

}  // namespace kivo::sync
