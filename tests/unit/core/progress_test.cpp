#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace kivo::progress {
namespace {

using std::chrono::milliseconds;

TEST(Progress, LineTable) {
    struct Case {
        std::string label;
        std::uint64_t done, total;
        milliseconds elapsed;
        std::string want;
    } cases[] = {
        {"fetch", 42, 120, milliseconds(1200), "fetch 42/120 (35.0/s, 1.2s)"},
        {"fetch", 42, 0, milliseconds(1200), "fetch 42 (35.0/s, 1.2s)"},  // total not known yet
        {"push", 0, 3, milliseconds(0), "push 0/3 (0.0/s, 0.0s)"},        // no division by zero
        {"init", 5000, 9000, milliseconds(125'000), "init 5000/9000 (40.0/s, 2m05s)"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLine(c.label, c.done, c.total, c.elapsed), c.want);
}

// What the terminal would receive, read back from a temporary file.
std::string drawnBy(const std::function<void()>& work) {
    std::FILE* f = std::tmpfile();
    enable(f);
    work();
    enable(nullptr);
    std::string out;
    std::rewind(f);
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(Progress, DrawsOnlyForLongWorkAndClearsAtTheEnd) {
    // Quick work shows nothing.
    EXPECT_EQ(drawnBy([] {
                  Task t("fetch", 2);
                  advance();
                  advance();
              }),
              "");
    // Longer work draws the line, an inner task counts into the outer one,
    // and the end clears the line.
    std::string out = drawnBy([] {
        Task t("fetch");
        addTotal(2);
        std::this_thread::sleep_for(milliseconds(300));
        {
            Task inner("other");
            advance();
        }
        advance();
    });
    EXPECT_EQ(out.rfind("\r\x1b[Kfetch 1/2 (", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("\r\x1b[K")) << out;
    // Off: counting without a task or without a sink writes nothing.
    advance();
    addTotal(3);
    clearLine();
}

}  // namespace
}  // namespace kivo::progress
