#include "sync/linediff.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kivo::sync {

namespace {

// Lines are views into the texts compared, which outlive the listing.
using Lines = std::vector<std::string_view>;
// Receives the listing one line at a time.
using Emit = std::function<void(diffOpKind, std::string_view)>;

// Table form: L[i][j] is the LCS length of a[i:] and b[j:].
void tableDiff(const Lines& a, const Lines& b, const Emit& emit) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::uint32_t> L((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> std::uint32_t& { return L[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            emit(diffOpKind::Common, a[i]);
            ++i, ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            emit(diffOpKind::Added, b[j++]);
        } else {
            emit(diffOpKind::Removed, a[i++]);
        }
    }
    for (; i < n; ++i) emit(diffOpKind::Removed, a[i]);
    for (; j < m; ++j) emit(diffOpKind::Added, b[j]);
}

// Myers' O((N+M)·D) algorithm in linear space, over lines interned as
// integers: common ends are matched directly, and the rest is split at the
// middle snake of a shortest edit script until a side is empty.
class MyersMatcher {
public:
    // Receives the matched pairs of lines in order.
    using Match = std::function<void(std::size_t, std::size_t)>;

    MyersMatcher(const Lines& a, const Lines& b, Match match) : match_(std::move(match)) {
        std::unordered_map<std::string_view, int> ids;
        ids.reserve(a.size() + b.size());
        auto intern = [&](const Lines& lines, std::vector<int>& out) {
            out.reserve(lines.size());
            for (const auto& l : lines) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
        };
        intern(a, a_);
        intern(b, b_);
        const std::size_t size = a_.size() + b_.size() + 2;
        forward_.resize(2 * size + 1);
        backward_.resize(2 * size + 1);
    }

    void run() { compare(0, a_.size(), 0, b_.size()); }

private:
    struct Snake {
        std::size_t x0, y0, x1, y1;  // from (x0, y0) to (x1, y1), one diagonal
    };

    void compare(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        while (alo < ahi && blo < bhi && a_[alo] == b_[blo]) match_(alo++, blo++);
        std::size_t tail = 0;
        while (alo < ahi && blo < bhi && a_[ahi - 1] == b_[bhi - 1]) --ahi, --bhi, ++tail;
        if (alo < ahi && blo < bhi) {
            Snake s = middleSnake(alo, ahi, blo, bhi);
            compare(alo, s.x0, blo, s.y0);
            for (std::size_t x = s.x0, y = s.y0; x < s.x1; ++x, ++y) match_(x, y);
            compare(s.x1, ahi, s.y1, bhi);
        }
        for (std::size_t k = 0; k < tail; ++k) match_(ahi + k, bhi + k);
    }

    // The snake in the middle of a shortest edit script of the two ranges,
    // which differ at both ends.
    Snake middleSnake(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        const long n = static_cast<long>(ahi - alo), m = static_cast<long>(bhi - blo);
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        const long maxD = (n + m + 1) / 2;
        const long off = maxD + 1;
        auto f = [&](long k) -> long& { return forward_[static_cast<std::size_t>(k + off)]; };
        auto r = [&](long k) -> long& { return backward_[static_cast<std::size_t>(k + off)]; };
        f(1) = 0;
        r(1) = 0;
        for (long d = 0; d <= maxD; ++d) {
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && f(k - 1) < f(k + 1))) ? f(k + 1) : f(k - 1) + 1;
                long y = x - k;
                const long x0 = x, y0 = y;
                while (x < n && y < m && a_[alo + x] == b_[blo + y]) ++x, ++y;
                f(k) = x;
                const long kr = delta - k;
                if (odd && kr >= -(d - 1) && kr <= d - 1 && f(k) + r(kr) >= n) {
                    return {alo + x0, blo + y0, alo + x, blo + y};
                }
            }
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && r(k - 1) < r(k + 1))) ? r(k + 1) : r(k - 1) + 1;
                long y = x - k;
                const long x0 = x, y0 = y;
                while (x < n && y < m && a_[ahi - 1 - x] == b_[bhi - 1 - y]) ++x, ++y;
                r(k) = x;
                const long kf = delta - k;
                if (!odd && kf >= -d && kf <= d && r(k) + f(kf) >= n) {
                    return {ahi - x, bhi - y, ahi - x0, bhi - y0};
                }
            }
        }
        return {alo, blo, alo, blo};  // unreachable: the two searches always meet
    }

    std::vector<int> a_, b_;
    std::vector<long> forward_, backward_;
    Match match_;
};

void linearDiff(const Lines& a, const Lines& b, const Emit& emit) {
    size_t i = 0, j = 0;
    auto gap = [&](size_t ai, size_t bj) {
        for (; i < ai; ++i) emit(diffOpKind::Removed, a[i]);
        for (; j < bj; ++j) emit(diffOpKind::Added, b[j]);
    };
    MyersMatcher(a, b, [&](size_t mi, size_t mj) {
        gap(mi, mj);
        emit(diffOpKind::Common, a[mi]);
        ++i, ++j;
    }).run();
    gap(a.size(), b.size());
}

void listing(const Lines& a, const Lines& b, std::size_t cellLimit, const Emit& emit) {
    if ((a.size() + 1) * (b.size() + 1) <= cellLimit) return tableDiff(a, b, emit);
    linearDiff(a, b, emit);
}

Lines viewsOf(const std::vector<std::string>& lines) { return Lines(lines.begin(), lines.end()); }

// The lines of s as views into it.
Lines splitViews(std::string_view s) {
    Lines out;
    out.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::size_t cellLimit) {
    std::vector<diffOp> ops;
    listing(viewsOf(a), viewsOf(b), cellLimit,
            [&](diffOpKind kind, std::string_view line) { ops.push_back({kind, std::string(line)}); });
    return ops;
}

std::string unifiedDiff(const std::string& left, const std::string& right) {
    std::string out;
    out.reserve(left.size() + right.size() / 8);
    listing(splitViews(left), splitViews(right), kLcsTableCellLimit, [&](diffOpKind kind, std::string_view line) {
        switch (kind) {
            case diffOpKind::Common: out += "  "; break;
            case diffOpKind::Added: out += "+ "; break;
            case diffOpKind::Removed: out += "- "; break;
        }
        out += line;
        out += '\n';
    });
    return out;
}

}  // namespace kivo::sync
