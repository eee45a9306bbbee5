// SPDX-License-Identifier: Apache-2.0
#include "common/Timer_Linux.h"

#include "common/SerialPort_Linux.h"

#include <sys/time.h>

namespace
{
// Largest distance into the past at which a deadline still counts as reached.
constexpr uint16_t kMaxPastMs = 32767;
// Smallest distance into the future that is really a deadline in the past.
constexpr uint16_t kMinWrappedMs = 32768;
} // namespace

Timer::Timer() {}

Timer::~Timer() {}

uint16_t Timer::GetTime()
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0)
    {
        return 0;
    }
    unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                            static_cast<unsigned long long>(now.tv_usec) / 1000ULL;
    return static_cast<uint16_t>(ms);
}

bool Timer::IsTimeExpired(uint16_t deadline)
{
    return HasExpired(GetTime(), deadline);
}

bool Timer::HasExpired(uint16_t now, uint16_t deadline)
{
    if (now >= deadline)
    {
        return static_cast<uint16_t>(now - deadline) <= kMaxPastMs;
    }
    return static_cast<uint16_t>(deadline - now) >= kMinWrappedMs;
}

void Timer::Sleep(unsigned long ms)
{
    System_Sleep(ms);
}
