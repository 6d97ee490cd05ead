/*
 * Keeps one status line on a terminal up to date as work is counted. One ProgressLine, shared by
 * all threads behind its mutex, holds the counts; a Task starts and ends it, and advance() and
 * addTotal() change it and redraw. No timer runs, so the line moves just when something is
 * counted. Nested tasks share the outermost one's line, and their own label and total are dropped.
 */
#include "core/progress.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace kivo::progress {

namespace {

using Clock = std::chrono::steady_clock;
// Redraws are at least this far apart, so that counting stays cheap.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Work that ends sooner than this shows no progress at all.
constexpr auto kFirstDrawAfter = std::chrono::milliseconds(250);

struct ProgressLine {
    std::mutex mu;
    std::FILE* out = nullptr;
    std::string label;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    Clock::time_point start{};
    Clock::time_point lastDraw{};
    bool active = false;
    bool drawn = false;
    int depth = 0;
};

ProgressLine& state() {
    static ProgressLine s;
    return s;
}

// Read without the lock, so that counting costs one atomic load while progress is off.
std::atomic<bool> gOn{false};

// Called with the lock held.
void draw(ProgressLine& s) {
    if (!s.out || !s.active) return;
    auto now = Clock::now();
    if (now - s.start < kFirstDrawAfter) return;
    // clear() resets drawn, so the first count after a cleared line draws at once and does not
    // wait out the interval.
    if (s.drawn && now - s.lastDraw < kRedrawInterval) return;
    s.lastDraw = now;
    s.drawn = true;
    std::string line = "\r\x1b[K" +
                       formatLine(s.label, s.done, s.total,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(now - s.start));
    std::fputs(line.c_str(), s.out);
    std::fflush(s.out);
}

// Needs the lock held too. When nothing was drawn it writes nothing, so short work puts no escape
// codes on the terminal.
void clear(ProgressLine& s) {
    if (!s.out || !s.drawn) return;
    std::fputs("\r\x1b[K", s.out);
    std::fflush(s.out);
    s.drawn = false;
}

std::string elapsedText(std::chrono::milliseconds ms) {
    auto seconds = ms.count() / 1000.0;
    if (seconds < 60) return fmt::format("{:.1f}s", seconds);
    // 75300 ms gives 75 whole seconds, so 1m15s.
    auto whole = ms.count() / 1000;
    return fmt::format("{}m{:02}s", whole / 60, whole % 60);
}

}  // namespace

void enable(std::FILE* out) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.out = out;
    gOn = out != nullptr;
}

bool enabled() { return gOn; }

Task::Task(std::string label, std::uint64_t total) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.depth++ > 0) return;  // an inner task counts into the outer one
    s.label = std::move(label);
    s.done = 0;
    s.total = total;
    s.start = Clock::now();
    s.active = true;
    s.drawn = false;
}

Task::~Task() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    // The last task to go ends the line, whichever was made first.
    if (--s.depth > 0) return;
    clear(s);
    s.active = false;
}

void advance(std::uint64_t n) {
    if (!gOn) return;
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.active) return;
    s.done += n;
    draw(s);
}

void addTotal(std::uint64_t n) {
    if (!gOn) return;
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.active) return;
    s.total += n;
    draw(s);
}

void clearLine() {
    if (!gOn) return;
    auto& s = state();
    std::lock_guard lock(s.mu);
    clear(s);
}

std::string formatLine(const std::string& label, std::uint64_t done, std::uint64_t total,
                       std::chrono::milliseconds elapsed) {
    double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    // The average since the task began, not the current speed; zero elapsed time gives 0 and
    // avoids the division.
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string count = total > 0 ? fmt::format("{}/{}", done, total) : fmt::format("{}", done);
    return fmt::format("{} {} ({:.1f}/s, {})", label, count, rate, elapsedText(elapsed));
}

}  // namespace kivo::progress
