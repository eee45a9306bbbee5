// SPDX-License-Identifier: Apache-2.0
#include "common/MonotonicClock.h"

#include <time.h>

// Seconds are widened to 64 bits before scaling, and nanoseconds round down: 2 s and 1999 ns give
// 2000001.
bool MonotonicMicroseconds(uint64_t* microseconds)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return false;
    }
    *microseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    return true;
}

// Rounds down, so 1999 microseconds give 1; on failure *milliseconds stays untouched.
bool MonotonicMilliseconds(uint64_t* milliseconds)
{
    uint64_t microseconds = 0;
    if (!MonotonicMicroseconds(&microseconds))
    {
        return false;
    }
    *milliseconds = microseconds / 1000u;
    return true;
}
