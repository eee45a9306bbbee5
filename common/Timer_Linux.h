// SPDX-License-Identifier: Apache-2.0
// Millisecond clock with 16-bit wrap-around time values.
//
// A deadline is GetTime() plus a duration below 32,768 ms, kept modulo
// 65,536; IsTimeExpired counts it as reached once it lies at most 32,767 ms
// in the past.
#ifndef VORA_COMMON_TIMER_LINUX_H
#define VORA_COMMON_TIMER_LINUX_H

#include <stdint.h>

class Timer
{
public:
    Timer();
    ~Timer();

    // Wall clock in milliseconds modulo 65,536; 0 when the clock cannot be read.
    uint16_t GetTime();

    bool IsTimeExpired(uint16_t deadline);

    // The expiry test for a given current time.
    static bool HasExpired(uint16_t now, uint16_t deadline);

    // Same as System_Sleep.
    static void Sleep(unsigned long ms);
};

#endif
