#include "sync/linediff.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kivo::sync {

namespace {

// Lines are views into the texts compared, which outlive the listing.
using Lines = std::span<const std::string_view>;

// Table form: L[i][j] is the LCS length of a[i:] and b[j:]. The walk keeps a
// common line at once, so a common head is listed before the table is built
// (over the rest only: the rest's cells do not depend on the head).
template <class Emit>
void tableDiff(Lines a, Lines b, Emit& emit) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) emit(diffOpKind::Common, a[head++]);
    a = a.subspan(head), b = b.subspan(head);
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

// Numbers the lines of both sides so that equal lines, and only they, get
// equal numbers (a line's number is where its text first occurs, counting a
// then b): an open-addressing table sized ahead for all of them, keyed by the
// line's hash and confirmed by its text.
void numberLines(Lines a, Lines b, std::vector<std::uint32_t>& aIds, std::vector<std::uint32_t>& bIds) {
    size_t capacity = 16;
    while (capacity < 2 * (a.size() + b.size())) capacity *= 2;
    struct Slot {
        std::uint32_t tag = 0;  // hash bits, to skip most texts that differ
        std::uint32_t id = 0;   // the number plus one; 0 for an empty slot
    };
    std::vector<Slot> slots(capacity);
    auto text = [&](std::uint32_t id) { return id < a.size() ? a[id] : b[id - a.size()]; };
    auto number = [&](std::string_view line, std::uint32_t at) -> std::uint32_t {
        const std::uint64_t h = XXH3_64bits(line.data(), line.size());
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (size_t k = static_cast<size_t>(h) & (capacity - 1);; k = (k + 1) & (capacity - 1)) {
            Slot& s = slots[k];
            if (s.id == 0) {
                s = {tag, at + 1};
                return at;
            }
            if (s.tag == tag && text(s.id - 1) == line) return s.id - 1;
        }
    };
    aIds.resize(a.size());
    bIds.resize(b.size());
    for (size_t i = 0; i < a.size(); ++i) aIds[i] = number(a[i], static_cast<std::uint32_t>(i));
    for (size_t j = 0; j < b.size(); ++j) bIds[j] = number(b[j], static_cast<std::uint32_t>(a.size() + j));
}

// Myers' O((N+M)·D) algorithm in linear space, over numbered lines: common
// ends are matched directly, and the rest is split at the middle snake of a
// shortest edit script until a side is empty. Each matched pair of lines goes
// to match(i, j), in order.
template <class Match>
class MyersMatcher {
public:
    MyersMatcher(Lines a, Lines b, Match& match) : match_(match) {
        numberLines(a, b, a_, b_);
        // Left as they come: a search reads only the diagonals it wrote, and
        // a short script writes few of them (so few pages are touched).
        const std::size_t size = a_.size() + b_.size() + 2;
        forward_ = std::make_unique_for_overwrite<long[]>(2 * size + 1);
        backward_ = std::make_unique_for_overwrite<long[]>(2 * size + 1);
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

    std::vector<std::uint32_t> a_, b_;
    std::unique_ptr<long[]> forward_, backward_;
    Match& match_;
};

// The common head and tail are matched on the texts, before any line is
// numbered: the matcher would match them first, and in the same way.
template <class Emit>
void linearDiff(Lines a, Lines b, Emit& emit) {
    const size_t n = a.size(), m = b.size();
    size_t head = 0;
    while (head < n && head < m && a[head] == b[head]) ++head;
    size_t tail = 0;
    while (head + tail < n && head + tail < m && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;
    size_t i = 0, j = 0;
    auto gap = [&](size_t ai, size_t bj) {
        for (; i < ai; ++i) emit(diffOpKind::Removed, a[i]);
        for (; j < bj; ++j) emit(diffOpKind::Added, b[j]);
    };
    auto common = [&](size_t mi, size_t mj) {
        gap(mi, mj);
        emit(diffOpKind::Common, a[mi]);
        ++i, ++j;
    };
    for (size_t k = 0; k < head; ++k) common(k, k);
    if (head + tail < n && head + tail < m) {
        auto inner = [&](size_t mi, size_t mj) { common(head + mi, head + mj); };
        MyersMatcher<decltype(inner)>(a.subspan(head, n - head - tail), b.subspan(head, m - head - tail), inner).run();
    }
    for (size_t k = tail; k > 0; --k) common(n - k, m - k);
    gap(n, m);
}

template <class Emit>
void listing(Lines a, Lines b, std::size_t cellLimit, Emit&& emit) {
    if ((a.size() + 1) * (b.size() + 1) <= cellLimit) return tableDiff(a, b, emit);
    linearDiff(a, b, emit);
}

// The lines of s as views into it.
std::vector<std::string_view> splitViews(std::string_view s) {
    std::vector<std::string_view> out;
    out.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
    for (const char *p = s.data(), *end = p + s.size();;) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl) {
            out.emplace_back(p, static_cast<size_t>(end - p));
            return out;
        }
        out.emplace_back(p, static_cast<size_t>(nl - p));
        p = nl + 1;
    }
}

}  // namespace

std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::size_t cellLimit) {
    std::vector<diffOp> ops;
    const std::vector<std::string_view> av(a.begin(), a.end()), bv(b.begin(), b.end());
    listing(av, bv, cellLimit, [&](diffOpKind kind, std::string_view line) { ops.push_back({kind, std::string(line)}); });
    return ops;
}

std::string unifiedDiff(const std::string& left, const std::string& right) {
    const auto a = splitViews(left), b = splitViews(right);
    // No line is listed twice: both texts, with a mark and a newline per
    // line, bound the listing.
    const size_t bound = left.size() + right.size() + 3 * (a.size() + b.size());
    std::string out;
    out.resize_and_overwrite(bound, [&](char* buf, size_t) {
        char* p = buf;
        listing(a, b, kLcsTableCellLimit, [&](diffOpKind kind, std::string_view line) {
            p[0] = kind == diffOpKind::Added ? '+' : kind == diffOpKind::Removed ? '-' : ' ';
            p[1] = ' ';
            std::memcpy(p + 2, line.data(), line.size());
            p += 2 + line.size();
            *p++ = '\n';
        });
        return static_cast<size_t>(p - buf);
    });
    return out;
}

}  // namespace kivo::sync
