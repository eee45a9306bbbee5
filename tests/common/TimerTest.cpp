// SPDX-License-Identifier: Apache-2.0
#include "common/SerialPort_Linux.h"
#include "common/Timer_Linux.h"

#include <gtest/gtest.h>
#include <sys/time.h>

namespace
{
struct Expiry
{
    uint16_t now;
    uint16_t deadline;
    bool expired;
};

TEST(TimerExpiry, WrapAroundCases)
{
    const Expiry cases[] = {
        {1000, 1000, true},    // reached exactly
        {1000, 1001, false},   // 1 ms ahead
        {1001, 1000, true},    // 1 ms past
        {100, 65500, true},    // set before the wrap, now after it
        {65500, 100, false},   // ahead, beyond the wrap
        {0, 65535, true},      // 1 ms past across the wrap
        {65535, 0, false},     // 1 ms ahead across the wrap
        {0, 32767, false},     // the longest allowed duration
        {40000, 14464, true},  // now + 40000, too far: counts as past
        {32767, 0, true},      // 32,767 ms past: still reached
        {32768, 0, false},     // 32,768 ms past: taken for the future
        {0, 32768, true},      // 32,768 ms ahead: taken for the past
        {65535, 32767, false}, // 32,768 ms past across the wrap
    };
    for (const Expiry& c : cases)
        EXPECT_EQ(Timer::HasExpired(c.now, c.deadline), c.expired)
            << "now " << c.now << " deadline " << c.deadline;
}

TEST(TimerClock, FollowsTheWallClockModulo65536)
{
    Timer timer;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint16_t expected = static_cast<uint16_t>(tv.tv_sec * 1000ULL + tv.tv_usec / 1000);
    uint16_t now = timer.GetTime();
    EXPECT_LE(static_cast<uint16_t>(now - expected), 50);
    EXPECT_TRUE(timer.IsTimeExpired(now));
    EXPECT_FALSE(timer.IsTimeExpired(static_cast<uint16_t>(timer.GetTime() + 5000)));
    EXPECT_TRUE(timer.IsTimeExpired(static_cast<uint16_t>(timer.GetTime() + 40000)));
}

TEST(TimerClock, DeadlineIsReachedAfterSleepingPastIt)
{
    Timer timer;
    uint16_t deadline = static_cast<uint16_t>(timer.GetTime() + 30);
    EXPECT_FALSE(timer.IsTimeExpired(deadline));
    Timer::Sleep(40);
    EXPECT_TRUE(timer.IsTimeExpired(deadline));
}

// Whole seconds and the rest in nanoseconds: a sleep over one second must
// last at least that long.
TEST(SystemSleep, SleepsSecondsAndMilliseconds)
{
    struct timeval start, end;
    gettimeofday(&start, nullptr);
    System_Sleep(1020);
    gettimeofday(&end, nullptr);
    double elapsed = (end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6;
    EXPECT_GE(elapsed, 1.02);
}
} // namespace
