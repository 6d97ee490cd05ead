#pragma once
// Line listings of two texts: every line of both, marked common, added or
// removed along a longest common subsequence.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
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

// A text split into its lines for the listing: made on the thread that made
// the text, so that both sides are split at once. It stays where it was made
// (its lines point into it).
class LinedText {
public:
    explicit LinedText(std::string text);
    LinedText(const LinedText&) = delete;
    LinedText& operator=(const LinedText&) = delete;

    // Line i, without its line feed.
    std::string_view line(size_t i) const {
        if (!wide_.empty()) return wide_[i];
        return {text_.data() + starts_[i], static_cast<size_t>(starts_[i + 1] - starts_[i] - 1)};
    }
    size_t count() const { return wide_.empty() ? starts_.size() - 1 : wide_.size(); }
    size_t size() const { return text_.size(); }

private:
    std::string text_;
    // Where each line starts, then where one after the text would: four
    // bytes a line, a quarter of a view's (a listing has tens of thousands).
    std::vector<std::uint32_t> starts_;
    std::vector<std::string_view> wide_;  // the lines of a text too long for those
};

// "  common", "+ added", "- removed", one per line.
std::string unifiedDiff(const LinedText& left, const LinedText& right);
// The same handed to out a piece of whole lines at a time, never held whole.
void unifiedDiff(const LinedText& left, const LinedText& right, const std::function<void(std::string_view)>& out);
std::string unifiedDiff(const std::string& left, const std::string& right);

}  // namespace kivo::sync
