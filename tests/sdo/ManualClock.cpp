// SPDX-License-Identifier: Apache-2.0
#include "ManualClock.h"

#include "common/Timer_Linux.h"

// Starts close to the wrap-around so that every test also crosses it.
std::atomic<uint16_t> ManualClock::now(65500);

Timer::Timer() {}

Timer::~Timer() {}

uint16_t Timer::GetTime()
{
    return ManualClock::now;
}

bool Timer::IsTimeExpired(uint16_t deadline)
{
    return HasExpired(ManualClock::now, deadline);
}

// Reached when the deadline lies 0 to 32,767 ms in the past.
bool Timer::HasExpired(uint16_t now, uint16_t deadline)
{
    return static_cast<uint16_t>(now - deadline) < 32768u;
}

void Timer::Sleep(unsigned long) {}
