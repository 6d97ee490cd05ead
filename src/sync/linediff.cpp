#include "sync/linediff.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/linefeeds.hpp"

namespace kivo::sync {

namespace {

// The lines compared, a range of them: a LinedText's, or views into texts
// that outlive the listing.
class Lines {
public:
    Lines(const LinedText& text) : text_(&text), size_(text.count()) {}
    Lines(std::span<const std::string_view> views) : views_(views.data()), size_(views.size()) {}

    std::string_view operator[](size_t i) const { return text_ ? text_->line(begin_ + i) : views_[begin_ + i]; }
    size_t size() const { return size_; }
    Lines subspan(size_t at, size_t n) const {
        Lines part = *this;
        part.begin_ += at;
        part.size_ = n;
        return part;
    }
    Lines subspan(size_t at) const { return subspan(at, size_ - at); }

private:
    const LinedText* text_ = nullptr;
    const std::string_view* views_ = nullptr;
    size_t begin_ = 0;
    size_t size_;
};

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

// Myers' O((N+M)·D) algorithm in linear space, over lines compared by their
// text (a length first, most often): common ends are matched directly, and
// the rest is split at the middle snake of a shortest edit script until a
// side is empty. Each matched pair of lines goes to match(i, j), in order.
template <class Match>
class MyersMatcher {
public:
    MyersMatcher(Lines a, Lines b, Match& match) : a_(a), b_(b), match_(match) {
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
        while (alo < ahi && blo < bhi && same(alo, blo)) match_(alo++, blo++);
        std::size_t tail = 0;
        while (alo < ahi && blo < bhi && same(ahi - 1, bhi - 1)) --ahi, --bhi, ++tail;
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
                while (x < n && y < m && same(alo + x, blo + y)) ++x, ++y;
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
                while (x < n && y < m && same(ahi - 1 - x, bhi - 1 - y)) ++x, ++y;
                r(k) = x;
                const long kf = delta - k;
                if (!odd && kf >= -d && kf <= d && r(k) + f(kf) >= n) {
                    return {ahi - x, bhi - y, ahi - x0, bhi - y0};
                }
            }
        }
        return {alo, blo, alo, blo};  // unreachable: the two searches always meet
    }

    bool same(std::size_t i, std::size_t j) const { return a_[i] == b_[j]; }

    Lines a_, b_;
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

}  // namespace

LinedText::LinedText(std::string text) : text_(std::move(text)) {
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        wide_ = text::lineViews(text_);
        return;
    }
    starts_.reserve(text_.size() / 8 + 16);  // room never used costs no memory
    starts_.push_back(0);
    text::forEachLineFeed(text_, [&](size_t feed) { starts_.push_back(static_cast<std::uint32_t>(feed + 1)); });
    starts_.push_back(static_cast<std::uint32_t>(text_.size() + 1));
}

std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::size_t cellLimit) {
    std::vector<diffOp> ops;
    const std::vector<std::string_view> av(a.begin(), a.end()), bv(b.begin(), b.end());
    listing(Lines(av), Lines(bv), cellLimit,
            [&](diffOpKind kind, std::string_view line) { ops.push_back({kind, std::string(line)}); });
    return ops;
}

namespace {

// Marks each line of a listing and hands the listing on in pieces.
class ListingOut {
public:
    explicit ListingOut(const std::function<void(std::string_view)>& out) : out_(out) { buf_.reserve(kPiece); }
    ~ListingOut() { flush(); }

    void line(diffOpKind kind, std::string_view text) {
        if (buf_.size() + text.size() + 3 > kPiece) flush();
        buf_ += kind == diffOpKind::Added ? '+' : kind == diffOpKind::Removed ? '-' : ' ';
        buf_ += ' ';
        buf_ += text;
        buf_ += '\n';
    }

private:
    static constexpr size_t kPiece = 64 * 1024;
    void flush() {
        if (!buf_.empty()) out_(buf_);
        buf_.clear();
    }
    const std::function<void(std::string_view)>& out_;
    std::string buf_;
};

}  // namespace

void unifiedDiff(const LinedText& left, const LinedText& right, const std::function<void(std::string_view)>& out) {
    ListingOut listed(out);
    listing(Lines(left), Lines(right), kLcsTableCellLimit,
            [&](diffOpKind kind, std::string_view line) { listed.line(kind, line); });
}

std::string unifiedDiff(const LinedText& left, const LinedText& right) {
    std::string out;
    out.reserve(left.size() + right.size());
    unifiedDiff(left, right, [&](std::string_view piece) { out += piece; });
    return out;
}

std::string unifiedDiff(const std::string& left, const std::string& right) {
    return unifiedDiff(LinedText(left), LinedText(right));
}

}  // namespace kivo::sync
