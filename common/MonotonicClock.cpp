// SPDX-License-Identifier: Apache-2.0
#include "common/MonotonicClock.h"

#include <time.h>

bool MonotonicMilliseconds(uint64_t* milliseconds)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return false;
    }
    *milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return true;
}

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
