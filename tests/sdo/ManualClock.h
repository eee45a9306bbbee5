// SPDX-License-Identifier: Apache-2.0
// The SDO engines read time only through Timer. The unit tests link this
// stand-in instead of the wall clock, so that time-outs and pacing are
// stepped by the test rather than waited for.
#ifndef VORA_TESTS_SDO_MANUALCLOCK_H
#define VORA_TESTS_SDO_MANUALCLOCK_H

#include <stdint.h>

#include <atomic>

namespace ManualClock
{
// Current time in milliseconds, modulo 65,536 as Timer gives it. Atomic, so
// that a test may step it from the thread that plays the device.
extern std::atomic<uint16_t> now;

inline void Advance(unsigned ms)
{
    now.fetch_add(static_cast<uint16_t>(ms));
}
} // namespace ManualClock

#endif
