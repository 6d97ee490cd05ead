#pragma once
// Progress of long work — items done of a total, rate, elapsed time — kept on
// one line of a terminal. It is off unless the frame turns it on, which it
// does only when the error stream is a terminal and neither --no-input nor
// JSON output is set: pipes, CI logs and programs reading kivo's output never
// see it. Work that ends within a quarter of a second shows nothing.
//
// One task is current at a time (the innermost one); advance() and
// addTotal() count for it from any thread and do nothing when no task is
// current, so engine code can count without knowing whether anyone watches.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kivo::progress {

// Turns progress on (drawn on out) or off (nullptr).
void enable(std::FILE* out);
bool enabled();

class Task {
public:
    // label names the work ("fetch", "push"); total 0 means not known yet.
    explicit Task(std::string label, std::uint64_t total = 0);
    ~Task();  // clears the line
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
};

// Counts n items done, or n more items to do, for the current task.
void advance(std::uint64_t n = 1);
void addTotal(std::uint64_t n);

// Clears the progress line before a line is printed on the error stream; the
// next count draws it again.
void clearLine();

// The text of the line: "fetch 42/120 (35.0/s, 1.2s)"; without a total,
// "fetch 42 (35.0/s, 1.2s)".
std::string formatLine(const std::string& label, std::uint64_t done, std::uint64_t total,
                       std::chrono::milliseconds elapsed);

}  // namespace kivo::progress
