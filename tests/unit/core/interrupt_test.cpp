// The process-wide Ctrl-C flag: raised only inside a graceful scope, and the
// status a stopped run ends with.
#include <gtest/gtest.h>

#include <csignal>

#include "core/exit.hpp"
#include "core/interrupt.hpp"

using namespace kivo;

TEST(Interrupt, FirstSigintInsideAScopeOnlyRaisesTheFlag) {
    interrupt::install();
    interrupt::reset();
    EXPECT_FALSE(interrupt::requested());
    {
        interrupt::Graceful scope;
        std::raise(SIGINT);  // handled: the process goes on
        EXPECT_TRUE(interrupt::requested());
    }
    interrupt::reset();
    EXPECT_FALSE(interrupt::requested());
    Error e = interrupt::interruptedError();
    EXPECT_EQ(exitCodeOf(e), 130);
    EXPECT_EQ(e.text(), "interrupted");
}

TEST(InterruptDeathTest, SigintOutsideAScopeOrASecondOneEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            interrupt::install();
            std::raise(SIGINT);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(
        {
            interrupt::install();
            interrupt::Graceful scope;
            std::raise(SIGINT);
            std::raise(SIGINT);
        },
        ::testing::KilledBySignal(SIGINT), "");
}
