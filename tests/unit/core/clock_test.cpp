/*
 * Checks that a virtual clock advances by exactly the time slept, and that a steady clock's sleep
 * is cut short when another thread requests a stop.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.hpp"

using namespace kivo::clock;
using namespace std::chrono_literals;

TEST(Clock, VirtualClockMovesOnlyWhenWaitedOn) {
    VirtualClock c;
    auto start = c.now();
    EXPECT_EQ(c.now(), start);
    EXPECT_TRUE(c.sleepFor(3s, {}));
    EXPECT_TRUE(c.sleepFor(90s, {}));
    EXPECT_EQ(c.now() - start, Duration(93s));
    std::stop_source stopped;
    stopped.request_stop();
    // A stop requested beforehand makes the sleep return false and leaves the virtual time where
    // it was.
    EXPECT_FALSE(c.sleepFor(3s, stopped.get_token()));
    EXPECT_EQ(c.now() - start, Duration(93s));
}

TEST(Clock, SteadySleepEndsAtOnceOnStop) {
    SteadyClock c;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // An hour-long wait returns as soon as stop is requested.
    EXPECT_FALSE(c.sleepFor(3600s, stop.get_token()));
    EXPECT_TRUE(c.sleepFor(1ms, {}));
}
